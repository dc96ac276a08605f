// Rewarded videos through the advertising bridge: the outcome fields the scripts poll, the
// status text, disposal, and the callbacks handled on the main thread whichever thread the SDK
// calls back on.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "SdkFixture.h"
#include "engine/GameObject.h"
#include "sdk/AdBridge.h"

namespace vexa::test {
namespace {

using sdk::AdBridge;

// One scripted advertisement and what the scripts should find afterwards. description is the
// platform's JSON, where "{}" takes the defaults; result, errCode and isLoad are compared with the
// bridge's public fields once the show is over, and each line in logged must have appeared.
struct RewardCase {
  const char* name;
  const char* description;
  bool callbackOnMainThread;
  int result;
  const char* errCode;
  int isLoad;
  std::vector<std::string> logged;
};

class RewardedVideo : public SdkTest, public ::testing::WithParamInterface<RewardCase> {
 protected:
  AdBridge& Bridge() {
    // Created on first use, so that a test can call Play before the bridge exists. The game object
    // owns the component; bridge_ merely points to it.
    if (!bridge_) bridge_ = engine::GameObject::Create("AdBridge")->AddComponent<AdBridge>();
    return *bridge_;
  }
  AdBridge* bridge_ = nullptr;
};

// Runs load and show for each case the way a script would: start the bridge, load, wait for an
// answer, clear result, show, and read the fields. A failed load goes through the same steps, so
// ShowRewardAd is also called with nothing loaded.
TEST_P(RewardedVideo, LeavesItsOutcomeForTheScripts) {
  const RewardCase& c = GetParam();
  Play(c.description);
  AdBridge& b = Bridge();
  // Chosen before the first frame starts the component, because the load request carries this
  // setting and the log line below shows it.
  b.OnCallbackThreadChange(c.callbackOnMainThread);
  Tick(3);  // started: the SDK is initialised
  EXPECT_TRUE(Logged("[DevPlatform] AdSdk.Init()"));
  // The SDK reports its initialisation later through a callback, so this needs Await, while the
  // Init call itself is already in the log.
  ASSERT_TRUE(Await([&] { return Logged("AdSDK init success: true message: development advertising SDK ready"); }));

  b.LoadRewardAd();
  EXPECT_TRUE(Logged(std::string("[DevPlatform] AdSdk.Load(kind=rewardVideo, codeId=951000001, supportDeepLink=true, "
                                 "image=1080x1920, userId=123, mediaExtra=media_extra, orientation=horizontal, "
                                 "expressView=0x0, callbackOnMainThread=") +
                     (c.callbackOnMainThread ? "true)" : "false)")));
  // Either answer ends the wait: the case whose load fails logs OnRewardError and would otherwise
  // run into the time limit.
  ASSERT_TRUE(Await([&] {
    return log().ContainsFragment(engine::LogLevel::Info, "rewardVideoAd loaded") ||
           log().ContainsFragment(engine::LogLevel::Info, "OnRewardError");
  }));
  // The reset matters for the failed load, which logs result:-1. After it, a show without an
  // advertisement leaves 0, the value that case expects.
  b.result = 0;  // as the scripts do before showing
  b.ShowRewardAd();
  Tick(60);
  // The return value is ignored on purpose. Skipped, FailedToLoad and RewardInvalid end with
  // result 0, so for them the wait runs out and merely gives late callbacks time to arrive.
  Await([&] { return b.result != 0; });
  EXPECT_EQ(b.result, c.result);
  EXPECT_EQ(b.errCode, c.errCode);
  EXPECT_EQ(b.isLoad, c.isLoad);
  for (const std::string& line : c.logged) EXPECT_TRUE(Logged(line)) << line;
}

// Result becomes 1 only in the two cases where a valid reward arrives: a skipped video and a
// reward marked invalid both leave it at 0 and errCode empty. isLoad ends at -1 in the four cases
// that loaded and at 1 after the failed load. The second case repeats the first with callbacks off
// the main thread and must give the same fields. The lambda takes the test names from the cases,
// so those must be unique and made of letters and digits.
INSTANTIATE_TEST_SUITE_P(
    , RewardedVideo,
    ::testing::Values(
        RewardCase{
            "Completed",
            "{}",
            true,
            1,
            "success",
            -1,
            {"[DevPlatform] Ad.Show(kind=rewardVideo)", "rewardVideoAd show on main thread: true",
             "rewardVideoAd complete on main thread: true", "rewardVideoAd reward arrived: true on main thread: true",
             "rewardVideoAd close on main thread: true", "[DevPlatform] Ad.Dispose(kind=rewardVideo)"}},
        RewardCase{"CompletedWithCallbacksOffTheMainThread",
                   "{}",
                   false,
                   1,
                   "success",
                   -1,
                   {"rewardVideoAd reward arrived: true on main thread: false",
                    "rewardVideoAd close on main thread: false", "[DevPlatform] Ad.Dispose(kind=rewardVideo)"}},
        RewardCase{"Skipped",
                   R"({"ads": {"rewardVideo": {"events": [{"event": "shown"}, {"event": "skipped", "afterFrames": 3},
                                                          {"event": "closed"}]}}})",
                   true,
                   0,
                   "",
                   -1,
                   {"rewardVideoAd skipped on main thread: true", "rewardVideoAd close on main thread: true"}},
        RewardCase{"FailedToLoad",
                   R"({"ads": {"rewardVideo": {"load": {"error": {"code": 40001, "message": "no ad to show"}}}}})",
                   true,
                   0,
                   "",
                   1,
                   {"OnRewardError: no ad to show  on main thread: true result:-1"}},
        RewardCase{"RewardInvalid",
                   R"({"ads": {"rewardVideo": {"events": [{"event": "shown"}, {"event": "completed"},
                                                          {"event": "rewardVerified", "verified": false},
                                                          {"event": "rewardArrived", "valid": false},
                                                          {"event": "closed"}]}}})",
                   true,
                   0,
                   "",
                   -1,
                   {"rewardVideoAd verify: false amount: 1 name: reward on main thread: true",
                    "rewardVideoAd reward arrived: false on main thread: true"}}),
    [](const auto& info) { return std::string(info.param.name); });

// Covers the two ways to have nothing to show: before a load, and after a video was closed. Both
// must log the request to load first as an error.
TEST_F(SdkTest, ShowingWithoutAnAdvertisementAsksToLoadFirst) {
  Play(R"({"ads": {"rewardVideo": {"load": {"error": {"code": 40001, "message": "no ad"}}}}})");
  AdBridge* b = engine::GameObject::Create("AdBridge")->AddComponent<AdBridge>();
  Tick();
  b->ShowRewardAd();
  EXPECT_TRUE(log().Contains(engine::LogLevel::Error, "请先加载广告"));
  // The same text goes into information, where the scripts can read it as the status.
  EXPECT_EQ(b->information, "请先加载广告");

  // A closed video is disposed and forgotten: showing again needs a new load.
  Play("{}");
  b->LoadRewardAd();
  Tick(3);
  b->ShowRewardAd();
  // Disposal follows the close callback, so this line marks the end of the video; the status text
  // must still be the one the close left.
  ASSERT_TRUE(Await([&] { return Logged("[DevPlatform] Ad.Dispose(kind=rewardVideo)"); }));
  EXPECT_EQ(b->information, "rewardVideoAd close");
  // The same error was logged at the start of the test and would satisfy the last check by itself.
  log().Clear();
  b->ShowRewardAd();
  EXPECT_TRUE(log().Contains(engine::LogLevel::Error, "请先加载广告"));
}

TEST_F(SdkTest, DestroyingTheBridgeDisposesItsAdvertisementsAndStopsItsCallbacks) {
  Play("{}");
  auto go = engine::GameObject::Create("AdBridge");
  AdBridge* b = go->AddComponent<AdBridge>();
  // Callbacks are set to run off the main thread, the setting under which a late one could meet a
  // bridge that is being destroyed.
  b->OnCallbackThreadChange(false);
  b->LoadExpressBannerAd();
  b->LoadRewardAd();
  Tick(3);
  ASSERT_TRUE(Await([&] { return Logged("rewardVideoAd loaded on main thread: false"); }));
  // The banner request differs from the rewarded video's in its view size, 600x0 instead of 0x0,
  // and in its empty codeId.
  EXPECT_TRUE(
      Logged("[DevPlatform] AdSdk.Load(kind=expressBanner, codeId=, supportDeepLink=true, image=1080x1920, "
             "userId=123, mediaExtra=media_extra, orientation=horizontal, expressView=600x0, "
             "callbackOnMainThread=false)"));
  b->result = 0;
  b->ShowRewardAd();
  // A single frame after the show leaves the close event still to come when the bridge is
  // destroyed.
  Tick();
  engine::Destroy(go.get());
  // Long enough for the remaining events to have arrived if the bridge were still listening.
  Tick(60);
  EXPECT_TRUE(Logged("[DevPlatform] Ad.Dispose(kind=rewardVideo)"));
  EXPECT_TRUE(Logged("[DevPlatform] Ad.Dispose(kind=expressBanner)"));
  // The text must match what a living bridge would log with this setting, as the case
  // CompletedWithCallbacksOffTheMainThread does. With "true" at the end this check would pass
  // without proving a thing.
  EXPECT_FALSE(Logged("rewardVideoAd close on main thread: false"));
}

TEST_F(SdkTest, DownloadStatusOfAnAdvertisedAppBecomesTheStatusText) {
  // Three states follow one another, and each overwrites the status text. The final text is
  // therefore read from information, while the downloading and paused texts are looked up in the
  // log, which keeps them.
  Play(R"({"ads": {"expressFeed": {"events": [{"event": "downloadActive"}, {"event": "downloadPaused"},
                                               {"event": "installed"}]}}})");
  AdBridge* b = engine::GameObject::Create("AdBridge")->AddComponent<AdBridge>();
  b->LoadExpressFeedAd();
  Tick(3);
  b->ShowExpressFeedAd();
  ASSERT_TRUE(Await([&] { return Logged("expressFeedAd 下载暂停，点击下载区域继续 on main thread: true"); }));
  ASSERT_TRUE(Await([&] { return b->information == "安装完成，点击下载区域打开"; }));
  EXPECT_TRUE(Logged("expressFeedAd 下载中，点击下载区域暂停 on main thread: true"));
}

}  // namespace
}  // namespace vexa::test
