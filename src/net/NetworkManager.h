// Drives every session of the runtime: ticks them each frame and disconnects the connected
// ones at quit. Its state is per runtime; at shutdown it stops every session's threads.
#pragma once

#include <vector>

#include "engine/Runtime.h"

namespace vexa::net {

class Session;

class NetworkManager : public engine::RuntimeState {
 public:
  NetworkManager();
  ~NetworkManager() override;

  // The current runtime's manager, registered with the dispatcher on first use.
  static NetworkManager& Instance();
  static void RegisterSession(Session* session);
  // Sessions are never dropped while alive; a destroyed one leaves the list.
  void UnregisterSession(Session* session);

  size_t SessionCount() const;

  void m_Update();
  void m_OnApplicationQuit();

 private:
  std::vector<Session*> m_ListSession;
  bool walking_ = false;
};

}  // namespace vexa::net
