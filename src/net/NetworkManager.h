// Drives every session of the runtime: ticks them each frame and disconnects the connected
// ones at quit. Its state is per runtime; at shutdown it stops every session's threads.
#pragma once

#include <memory>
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
  // The last owner of a session lets go of it (a script's handle was collected). The manager
  // keeps it until it is disconnected: a connected one is disconnected on the next update, with
  // its OnDisconnected raised, a pending one once its outcome is known; then it is freed.
  // Safe from anywhere on the main thread, in the middle of the session's own callbacks too.
  static void Release(std::shared_ptr<Session> session);
  size_t ReleasedCount() const noexcept { return released_.size(); }

  size_t SessionCount() const;

  void m_Update();
  void m_OnApplicationQuit();

 private:
  void SettleReleased();

  std::vector<Session*> m_ListSession;
  std::vector<std::shared_ptr<Session>> released_;
  bool walking_ = false;
};

}  // namespace vexa::net
