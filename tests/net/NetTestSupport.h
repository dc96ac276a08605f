// Shared helpers of the network tests: loopback servers and a look at the session threads.
#pragma once

#include <dirent.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <string>

#include "support/Poll.h"

namespace vexa::net::test {

// Threads the sessions started that are still running in this process.
inline int SessionThreadCount() {
  int n = 0;
  if (DIR* d = ::opendir("/proc/self/task")) {
    while (dirent* e = ::readdir(d)) {
      if (e->d_name[0] == '.') continue;
      const std::string task = std::string("/proc/self/task/") + e->d_name;
      std::ifstream comm(task + "/comm");
      std::string name;
      std::getline(comm, name);
      if (name != "vexa-net-send" && name != "vexa-net-recv") continue;
      // A joined thread can still be listed for a moment while the kernel reaps it (join
      // returns once it has left user space): only a thread that still runs counts.
      std::ifstream stat(task + "/stat");
      std::string line;
      std::getline(stat, line);
      const size_t paren = line.rfind(')');
      const char state = paren != std::string::npos && paren + 2 < line.size() ? line[paren + 2] : '?';
      n += state != 'Z' && state != 'X';
    }
    ::closedir(d);
  }
  return n;
}

// True once no session thread runs: a joined thread may still be listed for a moment while the
// kernel reaps it, so this waits a little; a thread that really outlived its session does not go.
inline bool SessionThreadsEnded() {
  return vexa::test::WaitUntil([] { return SessionThreadCount() == 0; }, std::chrono::seconds(2));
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
