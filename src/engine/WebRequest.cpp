/*
 * Runs HTTP HEAD and GET requests on one background thread per runtime. A request hands itself to
 * the worker, which queues it in a channel guarded by a mutex. The loop gives queued requests a
 * curl easy handle, lets curl fill them through the header and body callbacks, and writes the
 * outcome before raising the done flag that callers poll. Cancels travel through the same channel,
 * which requests share so that it stays valid after the worker is gone.
 */
#include "engine/WebRequest.h"

#include <curl/curl.h>

#include <algorithm>
#include <cctype>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <unordered_map>

#include "base/Exceptions.h"
#include "base/HeaderText.h"
#include "engine/Runtime.h"

namespace vexa::engine {

void EnsureCurlGlobalInit() {
  static std::once_flag once;
  // Threads that race to be first wait here until the one set-up has finished.
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

namespace {

using base::EqualsIgnoreCase;
std::string Trim(std::string_view s) {
  return base::TrimHeaderText(s);
}

}  // namespace

// What requests and the worker share: requests may outlive the worker (runtime shutdown),
// so a cancel reaches it only while it still runs.
struct WebRequestChannel {
  std::mutex mutex;
  bool stopping = false;
  CURLM* multi = nullptr;
  std::deque<std::shared_ptr<WebRequest>> pending;
  std::deque<std::shared_ptr<WebRequest>> cancelled;

  // Holds its own reference until the loop has dropped the handle. With no loop running, or one
  // that is stopping, there is nothing to reach and the cancel is dropped.
  void Cancel(std::shared_ptr<WebRequest> req) {
    std::lock_guard lock(mutex);
    if (!multi || stopping) return;
    cancelled.push_back(std::move(req));
    curl_multi_wakeup(multi);
  }
};

// Owns the multi handle and the one thread that drives every request of this runtime.
class WebRequestWorker : public RuntimeState {
 public:
  WebRequestWorker() : channel_(std::make_shared<WebRequestChannel>()) {}
  // The order matters: flag and wake-up end the loop, the join makes active_ free to touch from
  // this thread, and the easy handles leave the multi handle before it is cleaned up. Clearing the
  // channel's pointer turns later cancels into no-ops.
  ~WebRequestWorker() override {
    {
      std::lock_guard lock(channel_->mutex);
      channel_->stopping = true;
      if (multi_) curl_multi_wakeup(multi_);
    }
    if (thread_.joinable()) thread_.join();
    for (auto& [easy, req] : active_) {
      curl_multi_remove_handle(multi_, easy);
      curl_easy_cleanup(easy);
      req->easy_ = nullptr;
    }
    active_.clear();
    {
      std::lock_guard lock(channel_->mutex);
      channel_->pending.clear();
      channel_->cancelled.clear();
      channel_->multi = nullptr;
    }
    if (multi_) curl_multi_cleanup(multi_);
  }

  static WebRequestWorker& Get() { return Runtime::Current().State<WebRequestWorker>(); }

  // Returns the channel through which the request may later be cancelled.
  std::shared_ptr<WebRequestChannel> Add(std::shared_ptr<WebRequest> req) {
    std::lock_guard lock(channel_->mutex);
    if (channel_->stopping) return channel_;
    // The thread starts with the first request. It waits for the channel's mutex, held here, so
    // its first pass already finds that request queued.
    if (!multi_) {
      EnsureCurlGlobalInit();
      multi_ = curl_multi_init();
      channel_->multi = multi_;
      thread_ = std::thread([this] { Loop(); });
    }
    channel_->pending.push_back(std::move(req));
    curl_multi_wakeup(multi_);
    return channel_;
  }

 private:
  static size_t OnBody(char* data, size_t size, size_t n, void* user) {
    auto* req = static_cast<WebRequest*>(user);
    req->body_.append(data, size * n);
    return size * n;
  }

  static size_t OnHeader(char* data, size_t size, size_t n, void* user) {
    auto* req = static_cast<WebRequest*>(user);
    std::string_view line(data, size * n);
    if (line.rfind("HTTP/", 0) == 0) {
      // A new response (after a redirect or a 100 Continue) replaces the previous headers.
      req->statusLine_ = Trim(line);
      req->headers_.clear();
    } else if (auto colon = line.find(':'); colon != std::string_view::npos) {
      // Splits at the first colon: "X-Time: 12:30" gives "X-Time" and "12:30". The blank line that
      // ends the headers has no colon and is skipped.
      req->headers_[Trim(line.substr(0, colon))] = Trim(line.substr(colon + 1));
    }
    return size * n;
  }

  void Start(const std::shared_ptr<WebRequest>& req) {
    if (req->disposed_.load()) return;
    CURL* easy = curl_easy_init();
    req->easy_ = easy;
    curl_easy_setopt(easy, CURLOPT_URL, req->url_.c_str());
    // Keeps libcurl from using signals for time-outs, which do not mix with several threads.
    curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(easy, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(easy, CURLOPT_SSL_VERIFYHOST, 2L);
    curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 1L);
    // An eleventh redirect fails the transfer, so Finish reports it as a ConnectionError.
    curl_easy_setopt(easy, CURLOPT_MAXREDIRS, 10L);
    curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, req->errorBuffer_);
    curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, &OnHeader);
    curl_easy_setopt(easy, CURLOPT_HEADERDATA, req.get());
    curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &OnBody);
    curl_easy_setopt(easy, CURLOPT_WRITEDATA, req.get());
    curl_easy_setopt(easy, CURLOPT_ACCEPT_ENCODING, "");
    if (req->method_ == "HEAD") curl_easy_setopt(easy, CURLOPT_NOBODY, 1L);
    if (req->timeout_ > 0) curl_easy_setopt(easy, CURLOPT_TIMEOUT, static_cast<long>(req->timeout_));
    curl_easy_setopt(easy, CURLOPT_PRIVATE, req.get());
    // This reference keeps the request alive while curl holds raw pointers to it and its error
    // buffer.
    active_[easy] = req;
    curl_multi_add_handle(multi_, easy);
  }

  void Finish(CURL* easy, CURLcode code) {
    auto it = active_.find(easy);
    if (it == active_.end()) return;
    // Copied before the erase, which may drop the last other reference while the request is still
    // needed below.
    std::shared_ptr<WebRequest> req = it->second;
    active_.erase(it);
    long status = 0;
    curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &status);
    curl_multi_remove_handle(multi_, easy);
    curl_easy_cleanup(easy);
    req->easy_ = nullptr;
    if (code != CURLE_OK) {
      req->result_ = WebRequest::Result::ConnectionError;
      req->responseCode_ = 0;
      // A transfer that broke halfway leaves no partial headers or body to read.
      req->headers_.clear();
      req->body_.clear();
      switch (code) {
        case CURLE_OPERATION_TIMEDOUT:
          req->error_ = "Request timeout";
          break;
        case CURLE_COULDNT_RESOLVE_HOST:
          req->error_ = "Cannot resolve destination host";
          break;
        case CURLE_COULDNT_CONNECT:
          req->error_ = "Cannot connect to destination host";
          break;
        default:
          req->error_ = req->errorBuffer_[0] ? std::string(req->errorBuffer_) : curl_easy_strerror(code);
      }
    } else {
      req->responseCode_ = status;
      // The transfer worked but the server reported an error. A 404 takes the status line as its
      // error text, or "HTTP/1.1 404" if none was seen; the body is kept.
      if (status >= 400) {
        req->result_ = WebRequest::Result::ProtocolError;
        req->error_ = req->statusLine_.empty() ? "HTTP/1.1 " + std::to_string(status) : req->statusLine_;
      } else {
        req->result_ = WebRequest::Result::Success;
      }
    }
    // Set last: this release store pairs with the acquire load in isDone, so a thread that sees
    // true also sees the results written above.
    req->done_.store(true, std::memory_order_release);
  }

  void Loop() {
    for (;;) {
      std::deque<std::shared_ptr<WebRequest>> pending, cancelled;
      {
        std::lock_guard lock(channel_->mutex);
        if (channel_->stopping) return;
        // Swapping empties the queues in one short lock, so callers do not wait while curl works.
        pending.swap(channel_->pending);
        cancelled.swap(channel_->cancelled);
      }
      for (auto& req : cancelled) {
        CURL* easy = static_cast<CURL*>(req->easy_);
        // A request cancelled before its start has no handle yet; Start then skips it because
        // disposed_ is set.
        if (!easy || !active_.count(easy)) continue;
        active_.erase(easy);
        curl_multi_remove_handle(multi_, easy);
        curl_easy_cleanup(easy);
        req->easy_ = nullptr;
      }
      for (auto& req : pending) Start(req);
      int running = 0;
      curl_multi_perform(multi_, &running);
      int left = 0;
      while (CURLMsg* msg = curl_multi_info_read(multi_, &left)) {
        if (msg->msg == CURLMSG_DONE) Finish(msg->easy_handle, msg->data.result);
      }
      // Sleeps until a socket is ready, a wake-up arrives or a second passes. A wake-up sent
      // before the poll ends it at once, so requests queued during this pass are not held up.
      curl_multi_poll(multi_, nullptr, 0, 1000, nullptr);
    }
  }

  std::shared_ptr<WebRequestChannel> channel_;
  CURLM* multi_ = nullptr;
  std::thread thread_;
  // Worker thread only.
  std::unordered_map<CURL*, std::shared_ptr<WebRequest>> active_;
};

std::shared_ptr<WebRequest> WebRequest::Head(std::string url) {
  return std::shared_ptr<WebRequest>(new WebRequest(std::move(url), "HEAD"));
}

std::shared_ptr<WebRequest> WebRequest::Get(std::string url) {
  return std::shared_ptr<WebRequest>(new WebRequest(std::move(url), "GET"));
}

WebRequest::~WebRequest() = default;

void WebRequest::SendWebRequest() {
  if (sent_) return;
  if (disposed_.load()) throw ObjectDisposedException("WebRequest");
  sent_ = true;
  // The shared pointer lets the request live on in the worker even if the caller drops it.
  channel_ = WebRequestWorker::Get().Add(shared_from_this());
}

std::string WebRequest::GetResponseHeader(const std::string& name) const {
  for (const auto& [k, v] : headers_)
    if (EqualsIgnoreCase(k, name)) return v;
  return {};
}

void WebRequest::Dispose() {
  if (disposed_.exchange(true)) return;
  if (channel_ && !isDone()) channel_->Cancel(shared_from_this());
}

}  // namespace vexa::engine
