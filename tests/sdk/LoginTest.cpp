// Signing in through the store platform: the login steps, their log lines, the cancel rule, and
// every callback on the main thread although the platform answers from a thread of its own.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "SdkFixture.h"
#include "core/VexaCore.h"
#include "sdk/SDKHelper.h"

namespace vexa::test {
namespace {

using sdk::SDKHelper;

// What one login reported. Counters instead of flags reveal a callback that comes twice, and both
// staying at 0 is a valid end: an error other than cancel calls nothing back.
struct Outcome {
  int successes = 0;
  int cancels = 0;
  std::string objectId;
  std::optional<std::string> nickname;
  std::optional<std::string> avatar;
  // Set by |= in both callbacks, so one call on a wrong thread is remembered even if a later one
  // is on the right thread.
  bool offMainThread = false;
};

struct LoginCase {
  const char* name;
  const char* description;
  int successes;
  int cancels;
  // Compared only when a login is expected to succeed; no value means that the callback must
  // receive none.
  std::optional<std::string> nickname;
  std::vector<std::string> logged;
  std::vector<std::string> notLogged;
};

class Login : public SdkTest, public ::testing::WithParamInterface<LoginCase> {
 protected:
  // Runs one login to its end and returns what was recorded. The callbacks write to the local o by
  // reference, so they must have come before this returns. When the platform reports an error
  // other than cancel, neither is called and Await runs to its limit, which is why its result is
  // not asserted.
  Outcome SignIn() {
    Outcome o;
    SDKHelper::Login(
        [&](std::string id, std::optional<std::string> nickname, std::optional<std::string> avatar) {
          ++o.successes;
          o.offMainThread |= !rt().IsMainThread();
          o.objectId = id;
          o.nickname = nickname;
          o.avatar = avatar;
        },
        [&] {
          ++o.cancels;
          o.offMainThread |= !rt().IsMainThread();
        });
    // Long enough for both platform steps and one frame more than needed.
    Await([&] { return o.successes + o.cancels > 0; });
    // The extra frames would let a second callback raise a counter to 2, which the comparison with
    // the case then catches.
    Tick(5);
    return o;
  }
};

TEST_P(Login, EndsAsThePlatformAnswers) {
  const LoginCase& c = GetParam();
  Play(c.description);
  const Outcome o = SignIn();
  EXPECT_EQ(o.successes, c.successes);
  EXPECT_EQ(o.cancels, c.cancels);
  EXPECT_FALSE(o.offMainThread);
  // Without a success the strings were never filled in, so comparing them would say nothing.
  if (c.successes) {
    EXPECT_EQ(o.objectId, "p-42");
    EXPECT_EQ(o.nickname, c.nickname);
    EXPECT_EQ(o.avatar, "https://cdn.example.invalid/p-42.png");
  }
  for (const std::string& line : c.logged) EXPECT_TRUE(Logged(line)) << line;
  for (const std::string& line : c.notLogged) EXPECT_FALSE(Logged(line)) << line;
}

// The user entry without its outer braces, so that a case can place it next to other keys.
// Adjacent string literals are joined by the compiler, which is how "{" USER "}" becomes one JSON
// object.
#define USER R"("user": {"objectId": "p-42", "nickname": "Mayor", "avatar": "https://cdn.example.invalid/p-42.png"})"

// The cases cover the branches of the login. A player already signed in must not see the dialog; a
// nickname that is the number 7 reaches the callback as no value, and the login still succeeds. A
// cancel arrives as code 80002 and runs the cancel callback, whereas 80020 is logged and calls
// nothing.
INSTANTIATE_TEST_SUITE_P(
    , Login,
    ::testing::Values(
        LoginCase{"AlreadySignedInNeedsNoDialog",
                  "{\"signedIn\": true, " USER "}",
                  1,
                  0,
                  "Mayor",
                  {"[DevPlatform] LoginSdk.GetCurrentUser()"},
                  {"[DevPlatform] LoginSdk.LoginWithPlatformAccount()"}},
        LoginCase{
            "SignedOutLogsIn",
            "{" USER "}",
            1,
            0,
            "Mayor",
            {"[DevPlatform] LoginSdk.LoginWithPlatformAccount()",
             R"(login sucess:{"avatar":"https://cdn.example.invalid/p-42.png","nickname":"Mayor","objectId":"p-42"})"},
            {}},
        LoginCase{"NicknameThatIsNoStringIsNone",
                  R"({"user": {"objectId": "p-42", "nickname": 7, "avatar": "https://cdn.example.invalid/p-42.png"}})",
                  1,
                  0,
                  std::nullopt,
                  {},
                  {}},
        LoginCase{"CancelCallsOnCancel",
                  R"({"login": {"result": "cancel", "message": "user closed the dialog"}})",
                  0,
                  1,
                  std::nullopt,
                  {"encounter exception:80002 message:user closed the dialog", "登录取消"},
                  {}},
        LoginCase{"OtherErrorCallsNothingBack",
                  R"({"login": {"result": "error", "code": 80020, "message": "network unreachable"}})",
                  0,
                  0,
                  std::nullopt,
                  {"encounter exception:80020 message:network unreachable"},
                  {"登录取消"}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(SdkTest, LoginInitialisesTheSdkWithTheGamesIdsAndKeepsTheTokenOutOfTheLog) {
  Play("{}");
  int successes = 0;
  // The generic lambda accepts whatever the success callback passes, since only the count matters
  // here. A null cancel callback is allowed as long as the login is not cancelled.
  SDKHelper::Login([&](auto...) { ++successes; }, nullptr);
  ASSERT_TRUE(Await([&] { return successes == 1; }));
  SDKHelper::Login([&](auto...) { ++successes; }, nullptr);
  ASSERT_TRUE(Await([&] { return successes == 2; }));
  // The log gives the token's length in place of its text, so this line can be compared without
  // exposing the token.
  const std::string init =
      "[DevPlatform] LoginSdk.Init(clientId=vexatown0client001, clientToken=(40 characters), "
      "serverUrl=https://login.vexatown.example.invalid, region=0)";
  // Every login initialises the SDK again; the second finds the player signed in by the first.
  const auto lines = log().Lines(engine::LogLevel::Info);
  EXPECT_EQ(std::count(lines.begin(), lines.end(), init), 2);
  EXPECT_EQ(std::count(lines.begin(), lines.end(), "[DevPlatform] LoginSdk.LoginWithPlatformAccount()"), 1);
  // Looks through entries of every level for the token itself, not just the Init line.
  for (const auto& e : log().Entries()) EXPECT_EQ(e.line.find(kClientToken), std::string::npos) << e.line;

  // Signing out asks the platform; the next login shows the dialog again.
  SDKHelper::Logout();
  EXPECT_TRUE(Logged("[DevPlatform] LoginSdk.Logout()"));
  // Gives the platform time to act on the logout before the next login asks who is signed in.
  Tick(3);
  SDKHelper::Login([&](auto...) { ++successes; }, nullptr);
  ASSERT_TRUE(Await([&] { return successes == 3; }));
  // Taken anew, because the earlier list is a snapshot from before the logout. The count of 2 is
  // the first login's dialog plus this one's; the second login needed none.
  const auto after = log().Lines(engine::LogLevel::Info);
  EXPECT_EQ(std::count(after.begin(), after.end(), "[DevPlatform] LoginSdk.LoginWithPlatformAccount()"), 2);
}

// Asks the platform directly, without SDKHelper in between. If it answered on the main thread, the
// offMainThread checks would pass even with no hand-over at all.
TEST_F(SdkTest, ThePlatformAnswersOffTheMainThread) {
  // What makes the main-thread checks above mean something.
  Play("{}");
  std::thread::id answeredOn;
  std::atomic<bool> answered{false};
  platform_->GetCurrentUser([&](std::optional<sdk::StoreUser>, std::exception_ptr) {
    answeredOn = std::this_thread::get_id();
    // The flag is stored after the thread id and read before it, so the main thread sees the id
    // fully written although answeredOn itself is not atomic.
    answered.store(true);
  });
  ASSERT_TRUE(Await([&] { return answered.load(); }));
  EXPECT_NE(answeredOn, rt().mainThreadId());
}

// Quits with a login still unanswered. The platform has to stop without keeping the quit callback
// registered here from running, and the login's own callback must stay silent.
TEST_F(SdkTest, AtQuitThePlatformStopsAndLaterQuitCallbacksStillRun) {
  Play("{}");
  int quits = 0;
  const auto onQuit = core::Action::Unique([&] { ++quits; });
  core::VexaCore::Instance().RegisterOnApplicationQuit(onQuit);
  bool answered = false;
  SDKHelper::Login([&](auto...) { answered = true; }, nullptr);
  rt().RaiseQuit();
  // Checked before a frame runs, so the quit callbacks are run by RaiseQuit itself.
  EXPECT_EQ(quits, 1);
  Tick(5);
  EXPECT_FALSE(answered);  // nothing answers after quit
}

TEST_F(SdkTest, UpdateCheckAsksForTheGamesStorePage) {
  Play("{}");
  SDKHelper::Init();
  EXPECT_TRUE(Logged("[DevPlatform] StoreUpdate.UpdateGameAndFailToWeb(appId=246810)"));
  // Lets the platform's answer to the update request arrive; handling it must not log an
  // exception.
  Tick(3);
  EXPECT_EQ(log().Count(engine::LogLevel::Exception), 0u);
}

// Play is not called here, so no platform is installed. The null callbacks do not matter because
// Login throws before it could use them.
TEST_F(SdkTest, WithoutAPlatformTheCallFailsClearly) {
  try {
    SDKHelper::Login(nullptr, nullptr);
    FAIL() << "no exception";
  } catch (const vexa::InvalidOperationException& e) {
    EXPECT_STREQ(e.what(), "no login SDK is installed on this platform");
  }
}

}  // namespace
}  // namespace vexa::test
