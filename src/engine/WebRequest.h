// The engine's web requests: HEAD and GET with a time-out in whole seconds, performed by one
// worker thread on libcurl's multi interface. The main thread starts a request and polls
// isDone(); results are read only after that, so they need no lock.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <string>

namespace vexa::engine {

struct WebRequestChannel;

// libcurl's process-wide set-up, done once for every user of curl in the process (web requests
// and the download service); it is never undone, as other threads may still hold handles.
void EnsureCurlGlobalInit();

class WebRequest : public std::enable_shared_from_this<WebRequest> {
 public:
  enum class Result : int32_t { InProgress = 0, Success = 1, ConnectionError = 2, ProtocolError = 3 };

  static std::shared_ptr<WebRequest> Head(std::string url);
  static std::shared_ptr<WebRequest> Get(std::string url);
  ~WebRequest();

  const std::string& url() const noexcept { return url_; }
  const std::string& method() const noexcept { return method_; }
  // Whole seconds; 0 means no time-out. Takes effect at SendWebRequest.
  int32_t timeout() const noexcept { return timeout_; }
  void set_timeout(int32_t seconds) { timeout_ = seconds; }

  // Hands the request to the worker; a second call does nothing.
  void SendWebRequest();
  bool isDone() const noexcept { return done_.load(std::memory_order_acquire); }

  // Valid once isDone() is true.
  int64_t responseCode() const noexcept { return responseCode_; }
  Result result() const noexcept { return result_; }
  // Status 400 or more.
  bool isHttpError() const noexcept { return result_ == Result::ProtocolError; }
  // The transfer itself failed: no connection, time-out, broken stream.
  bool isNetworkError() const noexcept { return result_ == Result::ConnectionError; }
  // Empty on success.
  const std::string& error() const noexcept { return error_; }
  // Header names as the server sent them; a repeated header keeps its last value.
  const std::map<std::string, std::string>& GetResponseHeaders() const noexcept { return headers_; }
  // Header lookup ignoring case; empty when absent.
  std::string GetResponseHeader(const std::string& name) const;
  // The buffered body (GET only).
  const std::string& text() const noexcept { return body_; }
  uint64_t downloadedBytes() const noexcept { return body_.size(); }

  // Stops a running transfer and releases it; safe to call twice.
  void Dispose();
  bool isDisposed() const noexcept { return disposed_.load(); }

 private:
  friend class WebRequestWorker;
  WebRequest(std::string url, std::string method) : url_(std::move(url)), method_(std::move(method)) {}

  std::string url_;
  std::string method_;
  int32_t timeout_ = 0;
  bool sent_ = false;
  std::shared_ptr<WebRequestChannel> channel_;
  std::atomic<bool> done_{false};
  std::atomic<bool> disposed_{false};

  // Written by the worker before done_ is set.
  int64_t responseCode_ = 0;
  Result result_ = Result::InProgress;
  std::string error_;
  std::string statusLine_;
  std::map<std::string, std::string> headers_;
  std::string body_;
  void* easy_ = nullptr;  // CURL*, owned by the worker
  char errorBuffer_[256] = {};
};

}  // namespace vexa::engine
