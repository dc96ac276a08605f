/*
 * A TCP server that sends back each length-prefixed frame it receives, with options to delay,
 * corrupt or cut off the replies. Start binds and launches a thread running AcceptLoop, which
 * gives every accepted connection its own thread in Serve. The connection list is guarded by
 * mutex_, and threads blocked in poll are woken through eventfds. Stop ends the accept thread
 * first and then the connections, while ResetConnections drops the current clients and keeps
 * listening.
 */
#include "net/EchoServer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <vector>

#include "net/Session.h"

namespace vexa::net {

namespace {

// Loops because send may take only part of the data. MSG_NOSIGNAL turns a closed peer into an
// error return instead of a SIGPIPE that would end the process.
bool SendAll(int fd, const uint8_t* data, size_t size) {
  while (size > 0) {
    const ssize_t w = ::send(fd, data, size, MSG_NOSIGNAL);
    if (w < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data += w;
    size -= static_cast<size_t>(w);
  }
  return true;
}

// Big-endian: 00 00 01 2C is 300. A set top bit gives a negative length, which Serve refuses.
int32_t ReadLength(const uint8_t* p) {
  return static_cast<int32_t>((uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3]);
}

}  // namespace

EchoServer::EchoServer(EchoOptions options) : options_(std::move(options)) {}

EchoServer::~EchoServer() {
  // The threads use this object and must be joined before its members go away.
  Stop();
}

std::string EchoServer::Address() const {
  return options_.host + ":" + std::to_string(port_);
}

void EchoServer::Start() {
  if (listenFd_ >= 0) return;
  if (options_.port < 0 || options_.port > 65535)
    throw vexa::ArgumentOutOfRangeException("port", "A port is 0 to 65535, not " + std::to_string(options_.port) + ".");
  sockaddr_storage addr{};
  socklen_t len = 0;
  auto* v4 = reinterpret_cast<sockaddr_in*>(&addr);
  auto* v6 = reinterpret_cast<sockaddr_in6*>(&addr);
  // Only numeric IPv4 or IPv6 addresses are accepted; no name lookup takes place.
  if (inet_pton(AF_INET, options_.host.c_str(), &v4->sin_addr) == 1) {
    v4->sin_family = AF_INET;
    v4->sin_port = htons(static_cast<uint16_t>(options_.port));
    len = sizeof *v4;
  } else if (inet_pton(AF_INET6, options_.host.c_str(), &v6->sin6_addr) == 1) {
    v6->sin6_family = AF_INET6;
    v6->sin6_port = htons(static_cast<uint16_t>(options_.port));
    len = sizeof *v6;
  } else {
    throw SocketException(EINVAL, "not a numeric address: " + options_.host);
  }
  // Non-blocking so that AcceptOne can drain the backlog and return false instead of waiting.
  const int fd = ::socket(addr.ss_family, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, IPPROTO_TCP);
  if (fd < 0) throw SocketException(errno);
  const int on = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), len) != 0 || ::listen(fd, options_.backlog) != 0) {
    // Saved at once, because close may overwrite errno.
    const int err = errno;
    ::close(fd);
    throw SocketException(
        err, std::string(std::strerror(err)) + " (" + options_.host + ":" + std::to_string(options_.port) + ")");
  }
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  // With port 0 the kernel picks a free port, and this is where the real one becomes known.
  port_ = ntohs(addr.ss_family == AF_INET ? v4->sin_port : v6->sin6_port);
  listenFd_ = fd;
  // Must exist before the thread starts, since AcceptLoop copies both descriptors on entry.
  stopFd_ = ::eventfd(0, EFD_CLOEXEC);
  acceptThread_ = std::thread([this] { AcceptLoop(); });
}

void EchoServer::Stop() {
  if (listenFd_ < 0) return;
  const uint64_t one = 1;
  [[maybe_unused]] ssize_t n = ::write(stopFd_, &one, sizeof one);
  if (acceptThread_.joinable()) acceptThread_.join();
  std::list<std::unique_ptr<Connection>> all;
  {
    std::lock_guard lock(mutex_);
    // The list is taken out under the lock, so the joins below run without holding it.
    all.swap(connections_);
  }
  // All connections are woken before the first join, so they shut down side by side rather than
  // one after another.
  for (auto& c : all) Wake(*c, 1);
  for (auto& c : all) {
    if (c->thread.joinable()) c->thread.join();
    ::close(c->wakeFd);
  }
  ::close(listenFd_);
  ::close(stopFd_);
  listenFd_ = stopFd_ = -1;
}

void EchoServer::Wake(Connection& c, int command) {
  // Stored before the eventfd write, so Serve finds the command once it wakes. 2 asks for a reset;
  // other values close in an orderly way.
  c.command.store(command);
  const uint64_t one = 1;
  [[maybe_unused]] ssize_t n = ::write(c.wakeFd, &one, sizeof one);
}

void EchoServer::ResetConnections() {
  std::lock_guard lock(mutex_);
  // A client counts as connected once the kernel completed the handshake, which may be before
  // the accept loop took the connection: take those from the backlog first, so every
  // connection a client sees is reset.
  while (AcceptOne()) {
  }
  for (auto& c : connections_)
    if (!c->done.load()) Wake(*c, 2);
}

void EchoServer::ReapFinished() {
  std::lock_guard lock(mutex_);
  for (auto it = connections_.begin(); it != connections_.end();) {
    // Serve sets done as its last step, so the join here is short.
    if ((*it)->done.load()) {
      (*it)->thread.join();
      ::close((*it)->wakeFd);
      it = connections_.erase(it);
    } else {
      ++it;
    }
  }
}

void EchoServer::AcceptLoop() {
  pollfd fds[2] = {{listenFd_, POLLIN, 0}, {stopFd_, POLLIN, 0}};
  for (;;) {
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    if (fds[1].revents) return;
    if (!(fds[0].revents & POLLIN)) continue;
    // Takes mutex_ itself, so it runs before the lock below.
    ReapFinished();
    std::lock_guard lock(mutex_);
    // The result may be false: ResetConnections can have emptied the backlog since poll returned.
    AcceptOne();
  }
}

// Under mutex_: accepting and registering are one step, so ResetConnections never misses a
// connection that left the backlog. The listener is non-blocking; false when none is waiting.
bool EchoServer::AcceptOne() {
  const int fd = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
  if (fd < 0) return false;
  const int on = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
  auto c = std::make_unique<Connection>();
  c->fd = fd;
  c->wakeFd = ::eventfd(0, EFD_CLOEXEC);
  Connection* raw = c.get();
  accepted_.fetch_add(1);
  connections_.push_back(std::move(c));
  // Started while mutex_ is held, so ReapFinished cannot meet a listed connection whose thread is
  // not yet assigned. The raw pointer stays valid because the list owns the object on the heap.
  raw->thread = std::thread([this, raw] { Serve(*raw); });
  return true;
}

// Reads whatever arrived, echoes every complete frame in one send, keeps the partial rest.
void EchoServer::Serve(Connection& c) {
  std::vector<uint8_t> in(1 << 20);
  size_t held = 0;
  int64_t echoedHere = 0;
  bool answeredGarbage = false;
  pollfd fds[2] = {{c.fd, POLLIN, 0}, {c.wakeFd, POLLIN, 0}};
  for (;;) {
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    if (fds[1].revents) break;
    // recv with no room would return 0 and look like a closed peer.
    if (held == in.size()) in.resize(in.size() * 2);
    const ssize_t r = ::recv(c.fd, in.data() + held, in.size() - held, 0);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) break;
    held += static_cast<size_t>(r);

    size_t frames = 0, end = 0;
    bool bad = false, closeNow = false;
    while (held - end >= 4) {
      const int32_t length = ReadLength(in.data() + end);
      // Checked before the casts to size_t, where a negative length would become huge.
      if (length < 0 || length > kMaxBodyLength) {
        bad = true;
        break;
      }
      if (held - end - 4 < static_cast<size_t>(length)) {
        // Makes room for the whole frame, so the rest can arrive behind the part already held.
        if (in.size() < static_cast<size_t>(length) + 4) in.resize(static_cast<size_t>(length) + 4);
        break;
      }
      end += 4 + static_cast<size_t>(length);
      ++frames;
      // Stops parsing at the limit, so later frames in the buffer are not echoed. With closeAfter
      // 3 and 2 already echoed, the next frame is the last.
      if (options_.closeAfter > 0 && echoedHere + static_cast<int64_t>(frames) >= options_.closeAfter) {
        closeNow = true;
        break;
      }
    }
    if (frames > 0) {
      // Once per batch, not per frame; a wake-up is noticed only after the sleep.
      if (options_.delayMs > 0) std::this_thread::sleep_for(std::chrono::milliseconds(options_.delayMs));
      bool ok;
      if (options_.garbage && !answeredGarbage) {
        // Reads as length -1. It replaces the first batch of replies on a connection, whose frames
        // still count as echoed.
        static const uint8_t kMalformed[4] = {0xFF, 0xFF, 0xFF, 0xFF};
        ok = SendAll(c.fd, kMalformed, sizeof kMalformed);
        answeredGarbage = true;
      } else {
        ok = SendAll(c.fd, in.data(), end);
      }
      if (!ok) break;
      echoedHere += static_cast<int64_t>(frames);
      echoed_.fetch_add(static_cast<int64_t>(frames));
    }
    if (bad || closeNow) break;
    // Moves the partial frame to the front; memmove because the ranges can overlap.
    std::memmove(in.data(), in.data() + end, held - end);
    held -= end;
  }
  if (c.command.load() == 2) {
    linger abort{1, 0};  // close with a reset instead of an orderly end
    ::setsockopt(c.fd, SOL_SOCKET, SO_LINGER, &abort, sizeof abort);
  } else {
    ::shutdown(c.fd, SHUT_RDWR);
  }
  ::close(c.fd);
  c.fd = -1;
  // Has to stay last: from here on ReapFinished may join the thread and destroy the connection.
  c.done.store(true);
}

}  // namespace vexa::net
