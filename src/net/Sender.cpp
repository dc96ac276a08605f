/*
 * Wakes a connected session's send worker, and disconnects the session if that wake-up throws.
 */
#include "net/Sender.h"

#include "net/Session.h"

namespace vexa::net {

void Sender<>::DoSend() {
  if (!_session || !_session->IsConnected()) throw SessionDisconnectException();
  try {
    _session->Send();
  } catch (...) {
    _session->Disconnect();
    throw;
  }
}

}  // namespace vexa::net
