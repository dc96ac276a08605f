// The play-time limit service: only "the player may play" (500) admits, the waiting callback is
// called once on the main thread, and of two starts before admission the last callback wins.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "SdkFixture.h"
#include "sdk/SDKHelper.h"

namespace vexa::test {
namespace {

using sdk::SDKHelper;

// A scripted series of messages from the kit and the expected reaction. enterGameCalls can exceed
// the single callback, because each message with code 500 is answered to the kit even after the
// waiting callback is gone.
struct PlayTimeCase {
  const char* name;
  const char* description;
  int firstFrame;  // no admission before this many frames
  bool admitted;
  int enterGameCalls;
};

class PlayTime : public SdkTest, public ::testing::WithParamInterface<PlayTimeCase> {};

TEST_P(PlayTime, AdmitsOnlyOnCode500AndCallsBackOnce) {
  const PlayTimeCase& c = GetParam();
  Play(c.description);
  int calls = 0;
  bool offMain = false;
  SDKHelper::StartupAntiAddiction("p-42", [&] {
    ++calls;
    offMain |= !rt().IsMainThread();
  });
  EXPECT_TRUE(
      Logged("[DevPlatform] PlayTimeKit.Init(clientId=vexatown0client001, useTimeLimit=true, "
             "usePaymentLimit=true, showSwitchAccount=false)"));
  EXPECT_TRUE(Logged("[DevPlatform] PlayTimeKit.Startup(useStoreLogin=true, loginId=p-42)"));
  // Ticks one frame fewer than firstFrame and checks after each: a value of 30 gives 29 frames
  // without admission, and a value of 1 skips the loop.
  for (int i = 1; i < c.firstFrame; ++i) {
    Tick();
    ASSERT_EQ(calls, 0) << "admitted after " << i << " frames";
  }
  // For the case that is never admitted, Await has to run out and return false, which is the
  // expected value there.
  EXPECT_EQ(Await([&] { return calls > 0; }), c.admitted);
  // Every admission tells the kit the player enters; once the last has, nothing more comes.
  const auto entered = [&] {
    const auto lines = log().Lines(engine::LogLevel::Info);
    return std::count(lines.begin(), lines.end(), "[DevPlatform] PlayTimeKit.EnterGame()");
  };
  // The callback may come before the last admission, as with codes 500 at frames 5 and 9, so the
  // test waits for the expected count and then checks that five more frames add nothing to it.
  EXPECT_TRUE(Await([&] { return entered() == c.enterGameCalls; }));
  Tick(5);
  EXPECT_EQ(entered(), c.enterGameCalls);
  EXPECT_EQ(calls, c.admitted ? 1 : 0);
  EXPECT_FALSE(offMain);
}

// In the three admitted cases firstFrame equals the afterFrames of the earliest message with code
// 500. Codes 1030 and 1050 neither call back nor enter the game, and an error from the kit at
// frame 2 must leave the callback waiting for the admission at frame 12.
INSTANTIATE_TEST_SUITE_P(
    , PlayTime,
    ::testing::Values(
        PlayTimeCase{"AdmittedAfterThirtyFrames", R"({"playTime": {"messages": [{"code": 500, "afterFrames": 30}]}})",
                     30, true, 1},
        PlayTimeCase{
            "OtherCodesAreTheKitsOwnDialogs",
            R"({"playTime": {"messages": [{"code": 1030, "afterFrames": 2}, {"code": 1050, "afterFrames": 4}]}})", 1,
            false, 0},
        PlayTimeCase{"ASecondAdmissionCallsNothingMore",
                     R"({"playTime": {"messages": [{"code": 1030, "afterFrames": 2}, {"code": 500, "afterFrames": 5},
                                                    {"code": 500, "afterFrames": 9}]}})",
                     5, true, 2},
        PlayTimeCase{"KitErrorsKeepTheCallbackWaiting",
                     R"({"playTime": {"messages": [{"code": 500, "afterFrames": 12}],
                                       "errors": [{"text": "kit service unavailable", "afterFrames": 2}]}})",
                     12, true, 1}),
    [](const auto& info) { return std::string(info.param.name); });

// The list of messages is empty, so the error is all that the kit sends.
TEST_F(SdkTest, KitErrorsAreLogged) {
  Play(R"({"playTime": {"messages": [], "errors": [{"text": "kit service unavailable", "afterFrames": 1}]}})");
  SDKHelper::StartupAntiAddiction("p-42", [] {});
  ASSERT_TRUE(Await([&] { return log().Contains(engine::LogLevel::Error, "kit service unavailable"); }));
}

TEST_F(SdkTest, OfTwoStartsBeforeAdmissionOnlyTheLastCallbackIsCalled) {
  Play(R"({"playTime": {"messages": [{"code": 500, "afterFrames": 6}]}})");
  int first = 0, second = 0;
  SDKHelper::StartupAntiAddiction("p-42", [&] { ++first; });
  // Two frames are fewer than the six before admission, so the first callback is still waiting
  // when the second start replaces it.
  Tick(2);
  SDKHelper::StartupAntiAddiction("p-42", [&] { ++second; });
  ASSERT_TRUE(Await([&] { return second > 0; }));
  // Outlasts the answers to both starts. An admission left over from the first start must neither
  // reach the first callback nor call the second one again.
  Tick(20);
  EXPECT_EQ(first, 0);
  EXPECT_EQ(second, 1);
}

}  // namespace
}  // namespace vexa::test
