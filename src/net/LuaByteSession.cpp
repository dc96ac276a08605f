#include "net/LuaByteSession.h"

namespace vexa::net {

LuaByteSession::LuaByteSession() {
  SetReceiver(&_receiver);
  SetSendBuffer(&_sender.GetBuffer());
  _sender.Init(this);
}

// The workers use the receiver and the send buffer, which die before the base destructor.
LuaByteSession::~LuaByteSession() {
  Shutdown();
}

}  // namespace vexa::net
