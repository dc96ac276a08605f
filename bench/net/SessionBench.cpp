// Round trips through LuaByteSession against `vexa echo` on loopback, beside a minimal
// blocking-socket client speaking the same framing, in the same run.
//
//   *_Throughput: messages per second one way, a fixed window of messages in flight; the
//                 session's main loop ticks as fast as it can.
//   *_RoundTrip:  one message at a time; p50/p99 round trip in microseconds (and, for the
//                 session, in frames of the free-running loop).
//   LuaByteSession_RoundTripAt60Fps: the same with the loop paced at 60 frames per second,
//                 p99 in frames: how many frames a reply takes to reach the script.
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <semaphore>
#include <string>
#include <thread>
#include <vector>

#include "core/VexaCore.h"
#include "engine/Runtime.h"
#include "net/EchoServer.h"
#include "net/LuaByteSession.h"
#include "support/ScopedRuntime.h"
#include "support/Tool.h"

namespace {

using Clock = std::chrono::steady_clock;
using vexa::net::ByteBuffer;
using vexa::net::LuaByteSession;

// `vexa echo` as a child process when the tool is built in this tree, else the same server
// code in-process.
class Echo {
 public:
  Echo() {
    const auto tool = vexa::test::VexaToolPath();
    if (!tool.empty() && SpawnTool(tool.string())) return;
    inProcess_ = std::make_unique<vexa::net::EchoServer>();
    inProcess_->Start();
    port_ = inProcess_->Port();
    label_ = "in-process echo";
  }
  ~Echo() {
    if (tool_) tool_->Kill(SIGTERM);
  }
  int port() const { return port_; }
  const std::string& label() const { return label_; }

 private:
  bool SpawnTool(const std::string& tool) {
    tool_ = std::make_unique<vexa::test::ChildProcess>(
        std::vector<std::string>{tool, "echo", "--port", "0", "--host", "127.0.0.1"}, "", "", true);
    if (!tool_->started()) return false;
    // The first line names the address it listens on.
    const std::string line = tool_->ReadLine();
    tool_->CloseOutput();
    const auto colon = line.rfind(':');
    if (colon == std::string::npos) {
      tool_->Kill(SIGTERM);
      tool_.reset();
      return false;
    }
    port_ = std::stoi(line.substr(colon + 1));
    label_ = "vexa echo";
    return true;
  }

  std::unique_ptr<vexa::test::ChildProcess> tool_;
  int port_ = 0;
  std::string label_;
  std::unique_ptr<vexa::net::EchoServer> inProcess_;
};

Echo& SharedEcho() {
  static Echo echo;
  return echo;
}

// Messages in flight at most, the same for both clients.
int64_t WindowFor(int64_t bodySize) {
  return bodySize <= 1024 ? 1024 : 32;
}
int64_t MessagesFor(int64_t bodySize) {
  return bodySize <= 1024 ? 50000 : 3000;
}

double Percentile(std::vector<double> v, double p) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  const size_t i = std::min(v.size() - 1, static_cast<size_t>(p * static_cast<double>(v.size() - 1) + 0.5));
  return v[i];
}

// A runtime on the real clock with the dispatcher up, so the network manager ticks sessions.
class LiveRuntime {
 public:
  LiveRuntime() : runtime_(Options()) { vexa::core::VexaCore::Instance(); }
  // One frame with the real time since the previous one.
  void Tick() { runtime_.TickRealTime(); }
  template <class Pred>
  bool TickUntil(Pred pred, double seconds = 10) {
    return runtime_.TickRealTimeUntil(pred, seconds);
  }

 private:
  static vexa::test::ScopedRuntimeOptions Options() {
    vexa::test::ScopedRuntimeOptions options;
    options.virtualClock = false;
    return options;
  }
  vexa::test::ScopedRuntime runtime_;
};

struct ScriptClient {
  explicit ScriptClient(LiveRuntime& rt, int port) {
    session.LuaByteReceiver().Listen([this](int32_t, const ByteBuffer& body) {
      ++received;
      receivedBytes += body.length;
    });
    bool done = false, ok = false;
    session.Connect("127.0.0.1", port, [&](bool r) {
      done = true;
      ok = r;
    });
    if (!rt.TickUntil([&] { return done; }) || !ok) throw std::runtime_error("session did not connect");
  }
  LuaByteSession session;
  int64_t received = 0;
  int64_t receivedBytes = 0;
};

// The baseline: a blocking socket; header and body written together; replies read exactly
// (round trips) or in bulk with the frames counted (throughput), a writer and a reader thread.
struct BlockingClient {
  explicit BlockingClient(int port) {
    fd = ::socket(AF_INET, SOCK_STREAM, 0);
    const int on = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) throw std::runtime_error("connect failed");
  }
  ~BlockingClient() { ::close(fd); }
  void Write(const std::vector<uint8_t>& body) {
    const uint32_t n = htonl(static_cast<uint32_t>(body.size()));
    iovec iov[2] = {{const_cast<uint32_t*>(&n), 4}, {const_cast<uint8_t*>(body.data()), body.size()}};
    size_t left = 4 + body.size();
    while (left > 0) {
      const ssize_t w = ::writev(fd, iov, 2);
      if (w <= 0) throw std::runtime_error("write failed");
      left -= static_cast<size_t>(w);
      size_t skip = static_cast<size_t>(w);
      for (auto& v : iov) {
        const size_t s = std::min(skip, v.iov_len);
        v.iov_base = static_cast<uint8_t*>(v.iov_base) + s;
        v.iov_len -= s;
        skip -= s;
      }
    }
  }
  void ReadExact(uint8_t* p, size_t n) {
    while (n > 0) {
      const ssize_t r = ::recv(fd, p, n, 0);
      if (r <= 0) throw std::runtime_error("read failed");
      p += r;
      n -= static_cast<size_t>(r);
    }
  }
  size_t Read(std::vector<uint8_t>& body) {
    uint8_t h[4];
    ReadExact(h, 4);
    const size_t n = (size_t{h[0]} << 24) | (size_t{h[1]} << 16) | (size_t{h[2]} << 8) | h[3];
    if (body.size() < n) body.resize(n);
    ReadExact(body.data(), n);
    return n;
  }
  // Reads what has arrived (blocking for at least one byte) and counts the complete frames.
  int64_t ReadFrames() {
    if (in.empty()) in.resize(1 << 20);
    for (;;) {
      if (held == in.size()) in.resize(in.size() * 2);
      const ssize_t r = ::recv(fd, in.data() + held, in.size() - held, 0);
      if (r <= 0) throw std::runtime_error("read failed");
      held += static_cast<size_t>(r);
      int64_t frames = 0;
      size_t at = 0;
      while (held - at >= 4) {
        const size_t n = (size_t{in[at]} << 24) | (size_t{in[at + 1]} << 16) | (size_t{in[at + 2]} << 8) | in[at + 3];
        if (held - at - 4 < n) break;
        at += 4 + n;
        ++frames;
      }
      std::memmove(in.data(), in.data() + at, held - at);
      held -= at;
      if (frames > 0) return frames;
    }
  }
  std::vector<uint8_t> in;
  size_t held = 0;
  int fd = -1;
};

void BM_LuaByteSession_Throughput(benchmark::State& state) {
  const int64_t size = state.range(0), window = WindowFor(size), total = MessagesFor(size);
  LiveRuntime rt;
  ScriptClient client(rt, SharedEcho().port());
  const std::string body(static_cast<size_t>(size), 'm');
  int64_t frames = 0;
  for (auto _ : state) {
    const int64_t start = client.received;
    int64_t sent = 0;
    while (client.received - start < total) {
      while (sent - (client.received - start) < window && sent < total) {
        client.session.LuaByteSender().Send(1, static_cast<int32_t>(size), body.data());
        ++sent;
      }
      rt.Tick();
      ++frames;
    }
  }
  state.SetItemsProcessed(state.iterations() * total);
  state.counters["msgs/s"] =
      benchmark::Counter(static_cast<double>(state.iterations() * total), benchmark::Counter::kIsRate);
  state.counters["frames"] = static_cast<double>(frames) / static_cast<double>(state.iterations());
  state.SetLabel(SharedEcho().label());
  client.session.Disconnect();
}

void BM_BlockingClient_Throughput(benchmark::State& state) {
  const int64_t size = state.range(0), window = WindowFor(size), total = MessagesFor(size);
  BlockingClient client(SharedEcho().port());
  const std::vector<uint8_t> body(static_cast<size_t>(size), 'm');
  for (auto _ : state) {
    std::counting_semaphore<1 << 20> credits(window);
    std::thread writer([&] {
      for (int64_t i = 0; i < total; ++i) {
        credits.acquire();
        client.Write(body);
      }
    });
    for (int64_t got = 0; got < total;) {
      const int64_t k = client.ReadFrames();
      got += k;
      credits.release(static_cast<ptrdiff_t>(k));
    }
    writer.join();
  }
  state.SetItemsProcessed(state.iterations() * total);
  state.counters["msgs/s"] =
      benchmark::Counter(static_cast<double>(state.iterations() * total), benchmark::Counter::kIsRate);
  state.SetLabel(SharedEcho().label());
}

// The same client with the writer coalescing every message it may send into one write: the
// fastest a blocking client gets without a send thread of its own per message.
void BM_BlockingClientBatched_Throughput(benchmark::State& state) {
  const int64_t size = state.range(0), window = WindowFor(size), total = MessagesFor(size);
  BlockingClient client(SharedEcho().port());
  std::vector<uint8_t> frame(4 + static_cast<size_t>(size), 'm');
  const uint32_t n = htonl(static_cast<uint32_t>(size));
  std::memcpy(frame.data(), &n, 4);
  for (auto _ : state) {
    std::counting_semaphore<1 << 20> credits(window);
    std::thread writer([&] {
      std::vector<uint8_t> batch;
      for (int64_t i = 0; i < total;) {
        credits.acquire();
        int64_t k = 1;
        while (i + k < total && credits.try_acquire()) ++k;
        batch.clear();
        for (int64_t j = 0; j < k; ++j) batch.insert(batch.end(), frame.begin(), frame.end());
        for (size_t at = 0; at < batch.size();) {
          const ssize_t w = ::send(client.fd, batch.data() + at, batch.size() - at, MSG_NOSIGNAL);
          if (w <= 0) throw std::runtime_error("write failed");
          at += static_cast<size_t>(w);
        }
        i += k;
      }
    });
    for (int64_t got = 0; got < total;) {
      const int64_t k = client.ReadFrames();
      got += k;
      credits.release(static_cast<ptrdiff_t>(k));
    }
    writer.join();
  }
  state.SetItemsProcessed(state.iterations() * total);
  state.counters["msgs/s"] =
      benchmark::Counter(static_cast<double>(state.iterations() * total), benchmark::Counter::kIsRate);
  state.SetLabel(SharedEcho().label());
}

void BM_LuaByteSession_RoundTrip(benchmark::State& state) {
  const int64_t size = state.range(0);
  LiveRuntime rt;
  ScriptClient client(rt, SharedEcho().port());
  const std::string body(static_cast<size_t>(size), 'r');
  std::vector<double> micros, frames;
  for (auto _ : state) {
    const int64_t before = client.received;
    const auto t0 = Clock::now();
    client.session.LuaByteSender().Send(1, static_cast<int32_t>(size), body.data());
    int64_t ticks = 0;
    while (client.received == before) {
      rt.Tick();
      ++ticks;
    }
    micros.push_back(std::chrono::duration<double, std::micro>(Clock::now() - t0).count());
    frames.push_back(static_cast<double>(ticks));
  }
  state.counters["p50_us"] = Percentile(micros, 0.5);
  state.counters["p99_us"] = Percentile(micros, 0.99);
  state.counters["p99_frames"] = Percentile(frames, 0.99);
  state.SetLabel(SharedEcho().label());
  client.session.Disconnect();
}

void BM_BlockingClient_RoundTrip(benchmark::State& state) {
  const int64_t size = state.range(0);
  BlockingClient client(SharedEcho().port());
  const std::vector<uint8_t> body(static_cast<size_t>(size), 'r');
  std::vector<uint8_t> reply;
  std::vector<double> micros;
  for (auto _ : state) {
    const auto t0 = Clock::now();
    client.Write(body);
    client.Read(reply);
    micros.push_back(std::chrono::duration<double, std::micro>(Clock::now() - t0).count());
  }
  state.counters["p50_us"] = Percentile(micros, 0.5);
  state.counters["p99_us"] = Percentile(micros, 0.99);
  state.SetLabel(SharedEcho().label());
}

// A game frame loop at 60 frames per second: a message sent during a frame should reach the
// script's listener in the next frame.
void BM_LuaByteSession_RoundTripAt60Fps(benchmark::State& state) {
  const int64_t size = state.range(0);
  LiveRuntime rt;
  ScriptClient client(rt, SharedEcho().port());
  const std::string body(static_cast<size_t>(size), 'f');
  const auto frame = std::chrono::microseconds(16667);
  std::vector<double> frames;
  auto next = Clock::now();
  for (auto _ : state) {
    const int64_t before = client.received;
    client.session.LuaByteSender().Send(1, static_cast<int32_t>(size), body.data());
    int64_t ticks = 0;
    while (client.received == before) {
      next += frame;
      std::this_thread::sleep_until(next);
      rt.Tick();
      ++ticks;
    }
    frames.push_back(static_cast<double>(ticks));
  }
  state.counters["p50_frames"] = Percentile(frames, 0.5);
  state.counters["p99_frames"] = Percentile(frames, 0.99);
  state.SetLabel(SharedEcho().label());
  client.session.Disconnect();
}

}  // namespace

BENCHMARK(BM_LuaByteSession_Throughput)->Arg(100)->Arg(64 << 10)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_BlockingClient_Throughput)->Arg(100)->Arg(64 << 10)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_BlockingClientBatched_Throughput)->Arg(100)->Arg(64 << 10)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_LuaByteSession_RoundTrip)
    ->Arg(100)
    ->Arg(64 << 10)
    ->Iterations(5000)
    ->Unit(benchmark::kMicrosecond)
    ->UseRealTime();
BENCHMARK(BM_BlockingClient_RoundTrip)
    ->Arg(100)
    ->Arg(64 << 10)
    ->Iterations(5000)
    ->Unit(benchmark::kMicrosecond)
    ->UseRealTime();
BENCHMARK(BM_LuaByteSession_RoundTripAt60Fps)
    ->Arg(100)
    ->Arg(64 << 10)
    ->Iterations(120)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
