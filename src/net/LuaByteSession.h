// The session scripts use: a TCP session whose messages are opaque, length-prefixed bodies.
#pragma once

#include <exception>
#include <functional>

#include "net/LuaByteReceiver.h"
#include "net/LuaByteSender.h"
#include "net/TCPSession.h"

namespace vexa::net {

class LuaByteSession : public TCPSession {
 public:
  LuaByteSession();
  ~LuaByteSession() override;

  // The properties are named after their types, so the types are written qualified here.
  net::LuaByteReceiver& LuaByteReceiver() noexcept { return _receiver; }
  net::LuaByteSender& LuaByteSender() noexcept { return _sender; }
  Sender<>* GetSender() override { return &_sender; }

  void ListenConnected(const core::Delegate<void(bool)>& callback) { OnConnected += callback; }
  void ListenDisconnected(const core::Delegate<void(std::exception_ptr)>& callback) { OnDisconnected += callback; }

 private:
  net::LuaByteReceiver _receiver;
  net::LuaByteSender _sender;
};

}  // namespace vexa::net
