// One-shot HEAD and GET requests whose answers are wanted on the main thread.
#pragma once

#include <algorithm>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "engine/WebRequest.h"

namespace vexa::http {

using WebRequestPtr = std::shared_ptr<engine::WebRequest>;
using HeaderMap = std::map<std::string, std::string>;

class IHttpRequest {
 public:
  explicit IHttpRequest(WebRequestPtr request) : _request(std::move(request)) {}
  virtual ~IHttpRequest() = default;

  void SendWebRequest() { _request->SendWebRequest(); }
  bool IsDone() const { return _request->isDone(); }

  virtual void DoResponseHandler() = 0;
  virtual void Dispose() { _request->Dispose(); }

 protected:
  // "_request.responseCode : ... _request.error..." at information level.
  void LogFailure() const;
  WebRequestPtr _request;
};

class Head_HttpRequest : public IHttpRequest {
 public:
  // success, error text, status code, headers (none on failure)
  using Handler = std::function<void(bool, const std::string&, int32_t, const std::optional<HeaderMap>&)>;
  Head_HttpRequest(WebRequestPtr request, Handler handler)
      : IHttpRequest(std::move(request)), _handler(std::move(handler)) {}
  void DoResponseHandler() override;

 private:
  Handler _handler;
};

class Request_HttpRequest : public IHttpRequest {
 public:
  // Receives the engine request; the handler owns it from then on and releases it.
  using Handler = std::function<void(const WebRequestPtr&)>;
  Request_HttpRequest(WebRequestPtr request, Handler handler)
      : IHttpRequest(std::move(request)), _handler(std::move(handler)) {}
  void DoResponseHandler() override;
  void Dispose() override {}

 private:
  Handler _handler;
};

class HttpManager {
 public:
  static HttpManager& Instance();

  void Head(const std::string& url, int32_t timeout, Head_HttpRequest::Handler callBack);
  void Get(const std::string& url, int32_t timeout, Request_HttpRequest::Handler callBack);

  size_t PendingCount() const { return _requestList.size(); }
  // Pending requests whose transfer has finished; the next frame delivers them.
  size_t FinishedCount() const {
    return static_cast<size_t>(std::count_if(_requestList.begin(), _requestList.end(),
                                             [](const std::unique_ptr<IHttpRequest>& r) { return r && r->IsDone(); }));
  }

  HttpManager();
  ~HttpManager();

 private:
  void m_Update();
  void m_OnApplicationQuit();
  void m_CheckRequest();

  std::vector<std::unique_ptr<IHttpRequest>> _requestList;
  bool registered_ = false;
};

}  // namespace vexa::http
