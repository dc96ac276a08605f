/*
 * Sends one-shot web requests, keeps a wrapper for each in one list and polls that list from the
 * core's update callback, so handlers run there and not where a transfer ends. A finished entry is
 * moved out of the list, handed to its response handler and then disposed, and the emptied slots
 * are swept after the walk. Quitting the application drops the list without calling the handlers.
 */
#include "http/HttpManager.h"

#include "core/VexaCore.h"
#include "engine/Log.h"
#include "engine/Runtime.h"

namespace vexa::http {

namespace {

struct HttpManagerStatics : engine::RuntimeState {
  std::unique_ptr<HttpManager> _instance;
};

const char* Flag(bool b) {
  return b ? "True" : "False";
}

}  // namespace

void IHttpRequest::LogFailure() const {
  engine::Log::Info("_request.responseCode : " + std::to_string(_request->responseCode()) +
                    " isHttpError: " + Flag(_request->isHttpError()) + " isNetworkError\xEF\xBC\x9A " +
                    Flag(_request->isNetworkError()) + " _request.error" + _request->error());
}

void Head_HttpRequest::DoResponseHandler() {
  if (_request->isHttpError() || _request->isNetworkError()) {
    // nullopt headers mark a failure, while a successful answer without headers still carries a
    // map, if an empty one.
    if (_handler) _handler(false, _request->error(), static_cast<int32_t>(_request->responseCode()), std::nullopt);
    LogFailure();
    return;
  }
  std::optional<HeaderMap> headers = _request->GetResponseHeaders();
  if (_handler) _handler(true, std::string(), static_cast<int32_t>(_request->responseCode()), headers);
}

void Request_HttpRequest::DoResponseHandler() {
  // Logged before the handler runs, because the handler owns the request from then on and may
  // release it. Failed requests reach the handler too, so it has to check for errors itself.
  if (_request->isHttpError() || _request->isNetworkError()) LogFailure();
  if (_handler) _handler(_request);
}

HttpManager& HttpManager::Instance() {
  auto& statics = engine::Runtime::Current().State<HttpManagerStatics>();
  if (!statics._instance) statics._instance = std::make_unique<HttpManager>();
  return *statics._instance;
}

HttpManager::HttpManager() {
  auto& core = core::VexaCore::Instance();
  core.RegisterUpdate(core::Action::Bind(this, &HttpManager::m_Update));
  core.RegisterOnApplicationQuit(core::Action::Bind(this, &HttpManager::m_OnApplicationQuit));
  registered_ = true;
}

HttpManager::~HttpManager() = default;

void HttpManager::Head(const std::string& url, int32_t timeout, Head_HttpRequest::Handler callBack) {
  auto req = engine::WebRequest::Head(url);
  req->set_timeout(timeout);
  auto wrapper = std::make_unique<Head_HttpRequest>(req, std::move(callBack));
  wrapper->SendWebRequest();
  _requestList.push_back(std::move(wrapper));
}

void HttpManager::Get(const std::string& url, int32_t timeout, Request_HttpRequest::Handler callBack) {
  auto req = engine::WebRequest::Get(url);
  req->set_timeout(timeout);
  auto wrapper = std::make_unique<Request_HttpRequest>(req, std::move(callBack));
  wrapper->SendWebRequest();
  _requestList.push_back(std::move(wrapper));
}

void HttpManager::m_Update() {
  m_CheckRequest();
}

void HttpManager::m_OnApplicationQuit() {
  _requestList.clear();
}

void HttpManager::m_CheckRequest() {
  // Handlers may start requests: they join the list and are looked at in this same walk.
  for (size_t i = 0; i < _requestList.size(); ++i) {
    IHttpRequest* req = _requestList[i].get();
    if (!req || !req->IsDone()) continue;
    // Moved out before the call because a handler may start a request, and that push_back can
    // reallocate the list. The empty slot left behind is skipped by the null check above.
    std::unique_ptr<IHttpRequest> done = std::move(_requestList[i]);
    done->DoResponseHandler();
    done->Dispose();
  }
  // Erasing after the walk keeps the index valid while handlers append.
  std::erase_if(_requestList, [](const std::unique_ptr<IHttpRequest>& r) { return !r; });
}

}  // namespace vexa::http
