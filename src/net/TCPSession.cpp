/*
 * Opens the close-on-exec TCP socket that Session connects; Session handles a negative result.
 */
#include "net/TCPSession.h"

#include <netinet/in.h>
#include <sys/socket.h>

namespace vexa::net {

int TCPSession::CreateSocket(int addressFamily) {
  return ::socket(addressFamily, SOCK_STREAM | SOCK_CLOEXEC, IPPROTO_TCP);
}

}  // namespace vexa::net
