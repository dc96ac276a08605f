// A development content server for one folder: GET and HEAD with byte ranges (If-Range
// honoured), Date, Last-Modified and strong ETags, plus switches that make it misbehave the
// ways real networks do, for testing clients.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace httplib {
class Server;
}

namespace vexa::http {

struct ContentServerOptions {
  std::string root;
  std::string host = "127.0.0.1";
  int port = 0;               // 0: any free port
  int failFirst = 0;          // the first N requests are answered 503
  int64_t dropAfter = -1;     // every body is cut (connection closed) after this many bytes
  int64_t rate = 0;           // bytes per second per response; 0: unlimited
  bool ignoreRanges = false;  // answer ranges with the whole file
  bool validators = true;     // send ETag and Last-Modified
  int workers = 256;          // requests served at the same time (keep-alive connections hold one each)
  int readTimeoutMs = 2000;   // a client this slow to send its request is dropped
  std::vector<std::pair<std::string, int>> statusRules;  // path prefix -> status code
};

class ContentServer {
 public:
  explicit ContentServer(ContentServerOptions options);
  ~ContentServer();
  ContentServer(const ContentServer&) = delete;
  ContentServer& operator=(const ContentServer&) = delete;

  // Binds and serves on a thread of its own; returns the port. Throws IOException when the
  // address cannot be bound.
  int Start();
  void Stop();
  int port() const { return port_; }
  std::string BaseUrl() const;

  // Fault switches, changeable while serving.
  void SetFailFirst(int n) { failFirst_.store(n); }
  void SetDropAfter(int64_t bytes) { dropAfter_.store(bytes); }
  void SetRate(int64_t bytesPerSecond) { rate_.store(bytesPerSecond); }
  void SetStatus(const std::string& prefix, int code);
  void ClearStatus();
  // Holds each response this long before its headers (time-out tests).
  void SetHeaderDelayMs(int ms) { headerDelayMs_.store(ms); }
  // Answers every request with the whole file, as servers without range support do.
  void SetIgnoreRanges(bool ignore) { ignoreRanges_.store(ignore); }
  // Sends neither ETag nor Last-Modified (and so ignores If-Range), as some servers do.
  void SetValidators(bool send) { validators_.store(send); }

  int64_t BytesServed() const { return bytesServed_.load(); }
  int64_t RequestCount() const { return requests_.load(); }
  // "METHOD path [range]" per request, in arrival order.
  std::vector<std::string> RequestLog() const;
  void ResetCounters();

  // "Tue, 15 Nov 1994 08:12:31 GMT"
  static std::string HttpDate(int64_t unixSeconds);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
  ContentServerOptions options_;
  int port_ = 0;
  std::thread thread_;
  std::atomic<int> failFirst_{0};
  std::atomic<int64_t> dropAfter_{-1};
  std::atomic<int64_t> rate_{0};
  std::atomic<int> headerDelayMs_{0};
  std::atomic<bool> ignoreRanges_{false};
  std::atomic<bool> validators_{true};
  std::atomic<int64_t> bytesServed_{0};
  std::atomic<int64_t> requests_{0};
  mutable std::mutex mutex_;
  std::vector<std::pair<std::string, int>> statusRules_;
  std::vector<std::string> log_;
};

}  // namespace vexa::http
