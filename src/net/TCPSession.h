// The stream-socket session.
#pragma once

#include "net/Session.h"

namespace vexa::net {

class TCPSession : public Session {
 protected:
  int CreateSocket(int addressFamily) override;
};

}  // namespace vexa::net
