/*
 * Starts HEAD and GET requests through the shared HttpManager against the fixture's local server
 * and checks what their handlers receive. Transfers go on in the background, while handlers run on
 * the main thread as a test ticks frames. Handlers write to the test's locals by reference, so a
 * test has to wait for them before it reads the results or returns. A GET handler gets the request
 * object and disposes of it; a HEAD handler gets plain values.
 */
#include "HttpTestSupport.h"
#include "core/VexaCore.h"
#include "http/HttpManager.h"

namespace vexa::test {
namespace {

using http::HeaderMap;
using http::HttpManager;

class HttpManagerTest : public ServerFixture {
 protected:
  // Lets the worker finish `requests` transfers before the next frame runs.
  void Settle(size_t requests) {
    // A failed ASSERT leaves only this helper, so the calling test carries on to its own waits.
    ASSERT_TRUE(WaitUntil([&] { return HttpManager::Instance().FinishedCount() >= requests; }));
  }
};

TEST_F(HttpManagerTest, HeadAndGetDeliverOnTheMainThreadInStartOrder) {
  // These are 7 bytes, which the HEAD answer must report as Content-Length although it carries no
  // body.
  Put("ctl.json", "{\"v\":1}");
  std::vector<std::string> order;
  std::optional<HeaderMap> headers;
  std::string body;
  HttpManager::Instance().Head(Url("ctl.json"), 5,
                               [&](bool ok, const std::string& err, int32_t code, const std::optional<HeaderMap>& h) {
                                 EXPECT_TRUE(rt().IsMainThread());
                                 EXPECT_TRUE(ok);
                                 EXPECT_EQ(err, "");
                                 EXPECT_EQ(code, 200);
                                 headers = h;
                                 order.push_back("head");
                               });
  HttpManager::Instance().Get(Url("ctl.json"), 5, [&](const http::WebRequestPtr& req) {
    EXPECT_TRUE(rt().IsMainThread());
    body = req->text();
    order.push_back("get");
    req->Dispose();
  });
  // With both transfers finished before the first tick, the order seen below comes from the
  // manager's delivery and not from network timing.
  Settle(2);
  ASSERT_TRUE(TickUntil([&] { return order.size() == 2; }));
  ASSERT_EQ(order, (std::vector<std::string>{"head", "get"}));
  EXPECT_EQ(body, "{\"v\":1}");
  ASSERT_TRUE(headers.has_value());
  EXPECT_EQ(headers->at("Content-Length"), "7");
  EXPECT_TRUE(headers->count("ETag"));
  EXPECT_EQ(HttpManager::Instance().PendingCount(), 0u);
}

TEST_F(HttpManagerTest, FailuresReachTheHandlerWithTheLogLine) {
  bool called = false;
  HttpManager::Instance().Head(Url("absent.json"), 5,
                               [&](bool ok, const std::string& err, int32_t code, const std::optional<HeaderMap>& h) {
                                 called = true;
                                 EXPECT_FALSE(ok);
                                 EXPECT_EQ(code, 404);
                                 // The server did answer, yet a failed HEAD hands over no headers.
                                 EXPECT_FALSE(h.has_value());
                                 EXPECT_EQ(err, "HTTP/1.1 404 Not Found");
                               });
  // No status is negative, and a request without an answer reports 0, so -1 can only mean that the
  // handler has not run.
  int64_t getCode = -1;
  HttpManager::Instance().Get(Url("absent.json"), 5, [&](const http::WebRequestPtr& req) {
    getCode = req->responseCode();
    EXPECT_TRUE(req->isHttpError());
    req->Dispose();
  });
  ASSERT_TRUE(TickUntil([&] { return called && getCode != -1; }));
  EXPECT_TRUE(called);
  EXPECT_EQ(getCode, 404);
  const std::string line =
      "_request.responseCode : 404 isHttpError: True isNetworkError\xEF\xBC\x9A False _request.errorHTTP/1.1 404 Not "
      "Found";
  // Compares the whole list: HEAD and GET log the same line once each, and any further Info line
  // would fail the test.
  EXPECT_EQ(log().Lines(engine::LogLevel::Info), (std::vector<std::string>{line, line}));
}

TEST_F(HttpManagerTest, HeadTimeOutReportsStatusZero) {
  Put("slow.json", "{}");
  // The answer comes 300 ms after the one-second time-out given to Head below.
  server_->SetHeaderDelayMs(1300);
  bool called = false;
  HttpManager::Instance().Head(Url("slow.json"), 1,
                               [&](bool ok, const std::string& err, int32_t code, const std::optional<HeaderMap>& h) {
                                 called = true;
                                 EXPECT_FALSE(ok);
                                 EXPECT_EQ(err, "Request timeout");
                                 EXPECT_EQ(code, 0);
                               });
  EXPECT_TRUE(TickUntil([&] { return called; }, 400, 5));
  // A time-out counts as a network error and not as an HTTP error, because no status ever arrived.
  EXPECT_TRUE(log().Contains(engine::LogLevel::Info,
                             "_request.responseCode : 0 isHttpError: False isNetworkError\xEF\xBC\x9A True "
                             "_request.errorRequest timeout"));
}

TEST_F(HttpManagerTest, HandlerMayStartTheNextRequest) {
  Put("second.json", "2");
  std::vector<std::string> seen;
  // The connection to port 1 fails without any HTTP answer, so isNetworkError is true and is
  // recorded as "first:1".
  HttpManager::Instance().Get("http://127.0.0.1:1/first.json", 5, [&](const http::WebRequestPtr& req) {
    seen.push_back("first:" + std::to_string(req->isNetworkError()));
    req->Dispose();
    // Starts a request while the manager is still delivering one, so its bookkeeping must cope
    // with a new entry at that point.
    HttpManager::Instance().Get(Url("second.json"), 5, [&](const http::WebRequestPtr& r2) {
      seen.push_back("second:" + r2->text());
      r2->Dispose();
    });
  });
  ASSERT_TRUE(TickUntil([&] { return !seen.empty(); }));
  EXPECT_EQ(seen, (std::vector<std::string>{"first:1"}));
  // The first request has left the count and the second is in it, still undelivered: a request
  // started in a handler waits for a later tick.
  EXPECT_EQ(HttpManager::Instance().PendingCount(), 1u);
  ASSERT_TRUE(TickUntil([&] { return seen.size() == 2; }));
  EXPECT_EQ(seen, (std::vector<std::string>{"first:1", "second:2"}));
}

TEST_F(HttpManagerTest, QuitDropsPendingRequests) {
  Put("late.json", "x");
  // Holds the answer back so that the request is still pending when quit is raised.
  server_->SetHeaderDelayMs(300);
  bool called = false;
  HttpManager::Instance().Get(Url("late.json"), 5, [&](const http::WebRequestPtr& req) { called = true; });
  rt().RaiseQuit();
  // Checked before any tick, so quitting itself has to empty the queue.
  EXPECT_EQ(HttpManager::Instance().PendingCount(), 0u);
  // Waits past the 300 ms delay, so a late answer would have arrived and the ticks below would
  // expose a handler that was kept.
  std::this_thread::sleep_for(std::chrono::milliseconds(400));
  Tick(3);
  EXPECT_FALSE(called);
}

}  // namespace
}  // namespace vexa::test
