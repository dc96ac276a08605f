// Shared helpers of the network tests: loopback servers and a look at the session threads.
#pragma once

#include <dirent.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fstream>
#include <string>

namespace vexa::net::test {

// Threads the sessions started that are still alive in this process.
inline int SessionThreadCount() {
  int n = 0;
  if (DIR* d = ::opendir("/proc/self/task")) {
    while (dirent* e = ::readdir(d)) {
      if (e->d_name[0] == '.') continue;
      std::ifstream comm(std::string("/proc/self/task/") + e->d_name + "/comm");
      std::string name;
      std::getline(comm, name);
      n += name == "vexa-net-send" || name == "vexa-net-recv";
    }
    ::closedir(d);
  }
  return n;
}

// The numeric form of the first address "localhost" resolves to (127.0.0.1 or ::1).
inline std::string FirstLocalhostAddress() {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_protocol = IPPROTO_TCP;
  addrinfo* res = nullptr;
  if (::getaddrinfo("localhost", nullptr, &hints, &res) != 0 || !res) return "127.0.0.1";
  const std::string first = res->ai_family == AF_INET6 ? "::1" : "127.0.0.1";
  ::freeaddrinfo(res);
  return first;
}

// A listener whose accept queue is full: further connects get no answer at all, so an
// attempt stays pending for as long as the test wants, without leaving this machine.
class SilentListener {
 public:
  SilentListener() {
    listen_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(listen_, reinterpret_cast<sockaddr*>(&a), sizeof a);
    ::listen(listen_, 0);
    socklen_t len = sizeof a;
    ::getsockname(listen_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
    filler_ = ::socket(AF_INET, SOCK_STREAM, 0);
    ::connect(filler_, reinterpret_cast<sockaddr*>(&a), sizeof a);  // takes the only queue slot
  }
  ~SilentListener() {
    ::close(filler_);
    ::close(listen_);
  }
  int port() const { return port_; }

 private:
  int listen_ = -1;
  int filler_ = -1;
  int port_ = 0;
};

}  // namespace vexa::net::test
