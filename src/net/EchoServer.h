// A small stand-in for the game server that speaks the session framing (a 4-byte big-endian
// body length, then the body) and echoes every message back. Used by `vexa echo`, the tests
// and the benchmarks.
#pragma once

#include <atomic>
#include <cstdint>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace vexa::net {

struct EchoOptions {
  std::string host = "127.0.0.1";
  int32_t port = 0;        // 0: an ephemeral port
  int32_t delayMs = 0;     // wait before each reply
  int32_t closeAfter = 0;  // close a connection after echoing this many messages; 0: never
  bool garbage = false;    // answer the first message with a malformed length (FF FF FF FF)
  int32_t backlog = 64;
};

class EchoServer {
 public:
  static constexpr int32_t kMaxBodyLength = 8388608;

  explicit EchoServer(EchoOptions options = {});
  ~EchoServer();
  EchoServer(const EchoServer&) = delete;
  EchoServer& operator=(const EchoServer&) = delete;

  // Binds and starts accepting; throws SocketException when the address cannot be bound.
  void Start();
  // Closes the listener and every connection, and joins all threads.
  void Stop();

  int32_t Port() const noexcept { return port_; }
  std::string Address() const;
  int64_t MessagesEchoed() const noexcept { return echoed_.load(); }
  int32_t ConnectionsAccepted() const noexcept { return accepted_.load(); }
  // Aborts every open connection with a reset, as a crashing server would.
  void ResetConnections();

 private:
  struct Connection {
    int fd = -1;
    int wakeFd = -1;
    std::atomic<int> command{0};  // 1 stop, 2 reset
    std::atomic<bool> done{false};
    std::thread thread;
  };
  void AcceptLoop();
  bool AcceptOne();
  void Serve(Connection& c);
  void Wake(Connection& c, int command);
  void ReapFinished();

  EchoOptions options_;
  int listenFd_ = -1;
  int stopFd_ = -1;
  int32_t port_ = 0;
  std::thread acceptThread_;
  std::mutex mutex_;
  std::list<std::unique_ptr<Connection>> connections_;
  std::atomic<int64_t> echoed_{0};
  std::atomic<int32_t> accepted_{0};
};

}  // namespace vexa::net
