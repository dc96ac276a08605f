// Shared pieces of the HTTP suite: a runtime with a content server over a temporary folder,
// deterministic payloads, and a blocking wait for one download.
#pragma once

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "http/ContentServer.h"
#include "http/Crc32Algorithm.h"
#include "http/CurlDownloader.h"
#include "http/HttpDownloader.h"
#include "support/Poll.h"
#include "support/RuntimeFixture.h"

namespace vexa::test {

// The temporary data files a download keeps beside its destination.
inline std::vector<std::string> TempFiles(const std::string& dest) {
  namespace fs = std::filesystem;
  std::vector<std::string> out;
  if (!fs::exists(fs::path(dest).parent_path())) return out;
  for (auto& e : fs::directory_iterator(fs::path(dest).parent_path()))
    if (e.path().string().find("_temp_") != std::string::npos) out.push_back(e.path().string());
  return out;
}

inline http::CheckAlgorithm Crc(const std::string& data) {
  return http::CheckAlgorithm(http::CheckAlgorithmType::Crc32,
                              static_cast<int32_t>(http::Crc32Algorithm::Update(0, data.data(), data.size())));
}

inline std::string RandomBytes(size_t n, uint32_t seed) {
  std::mt19937 rng(seed);
  std::string s(n, '\0');
  for (size_t i = 0; i < n; i += 4) {
    const uint32_t v = rng();
    for (size_t k = 0; k < 4 && i + k < n; ++k) s[i + k] = static_cast<char>((v >> (8 * k)) & 0xff);
  }
  return s;
}

// A loopback server that answers each request through a handler writing raw bytes, for the
// answers a well-behaved server never gives. handler(fd, request head, stopping) runs on a
// thread per connection; the connection closes when it returns.
class RawServer {
 public:
  using Handler = std::function<void(int fd, const std::string& head, const std::atomic<bool>& stopping)>;
  explicit RawServer(Handler handler) : handler_(std::move(handler)) {
    listen_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(listen_, reinterpret_cast<sockaddr*>(&a), sizeof a);
    ::listen(listen_, 64);
    socklen_t len = sizeof a;
    ::getsockname(listen_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
    accept_ = std::thread([this] {
      for (;;) {
        const int fd = ::accept4(listen_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) return;
        std::lock_guard lock(mutex_);
        if (stopping_.load()) {
          ::close(fd);
          return;
        }
        conns_.emplace_back([this, fd] {
          std::string head;
          char c = 0;
          while (head.find("\r\n\r\n") == std::string::npos && ::recv(fd, &c, 1, 0) == 1) head += c;
          handler_(fd, head, stopping_);
          ::close(fd);
        });
      }
    });
  }
  ~RawServer() {
    stopping_.store(true);
    ::shutdown(listen_, SHUT_RDWR);
    ::close(listen_);
    accept_.join();
    std::lock_guard lock(mutex_);
    for (auto& t : conns_) t.join();
  }
  std::string Url(const std::string& name) const { return "http://127.0.0.1:" + std::to_string(port_) + "/" + name; }
  static void Send(int fd, const std::string& bytes) { (void)::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL); }

 private:
  Handler handler_;
  int listen_ = -1;
  int port_ = 0;
  std::atomic<bool> stopping_{false};
  std::mutex mutex_;
  std::thread accept_;
  std::vector<std::thread> conns_;
};

// Completion of one run, reported from the downloader's thread.
struct FinishWaiter {
  std::mutex mutex;
  std::condition_variable cv;
  int calls = 0;
  bool result = false;

  void Attach(http::DownloadArg& arg) {
    arg.set_callback([this](bool ok) {
      std::lock_guard lock(mutex);
      ++calls;
      result = ok;
      cv.notify_all();
    });
  }
  // Waits for the n-th completion; false on time-out.
  bool Wait(int n = 1, int timeoutMs = 20000) {
    std::unique_lock lock(mutex);
    return cv.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] { return calls >= n; });
  }
};

// The two ways a download stores what it receives: in turn with the receive, or on a writer
// thread (started for every size when the threshold is 1 byte).
inline constexpr std::pair<int64_t, const char*> kWriteModes[] = {{0, "in turn"}, {1, "writer"}};

class ServerFixture : public RuntimeFixture {
 protected:
  void SetUp() override {
    RuntimeFixture::SetUp();
    std::filesystem::create_directories(served_.path());
    http::ContentServerOptions options;
    options.root = served_.str();
    server_ = std::make_unique<http::ContentServer>(options);
    server_->Start();
    auto& t = http::CurlDownloader::Tuning();
    t.connectTimeoutMs = 2000;
    t.stallTimeoutMs = 1500;
    t.retryDelayMs = 20;
    t.minSegmentBytes = 64 * 1024;
    t.bufferBytes = 256 * 1024;
  }
  void TearDown() override {
    RuntimeFixture::TearDown();  // joins every transfer before the server goes away
    server_.reset();
  }

  std::string Put(const std::string& name, const std::string& content) {
    WriteFile(served_ / name, content);
    return content;
  }
  std::string Url(const std::string& name) const { return server_->BaseUrl() + "/" + name; }
  std::string Dest(const std::string& name) const { return (root_ / "out" / name).string(); }

  http::DownloadArgPtr Arg(const std::vector<std::string>& urls, const std::string& dest, int64_t size = -1) {
    auto arg = std::make_shared<http::DownloadArg>(http::DownloadType::WholeFile, "", "");
    arg->sourceUrls = urls;
    arg->destPath = dest;
    arg->targetSize = size;
    return arg;
  }

  // Runs one download to its end; returns its result.
  bool Run(http::HttpDownloader& d) {
    FinishWaiter w;
    w.Attach(*d.Arg());
    d.StartDownLoad();
    EXPECT_TRUE(w.Wait()) << "download did not finish";
    EXPECT_EQ(w.calls, 1);
    return w.result;
  }

  TempDir served_;
  std::unique_ptr<http::ContentServer> server_;
};

}  // namespace vexa::test
