// The development platform's description: what it reads, and the clear message a typo gets.
#include <gtest/gtest.h>

#include <string>

#include "base/Exceptions.h"
#include "sdk/platform/DevelopmentPlatform.h"

namespace vexa::test {
namespace {

using sdk::AdKind;
using sdk::DevPlatformConfig;

// One description sets something in each section, and the checks mix given values with omitted
// ones to pin down the defaults.
TEST(DevPlatformConfig, ReadsEveryPart) {
  const DevPlatformConfig c = DevPlatformConfig::FromJson(R"({
    "signedIn": true,
    "user": {"objectId": "p-9", "nickname": ["not", "a", "string"], "level": 3},
    "login": {"result": "error", "code": 80030, "message": "banned", "delayFrames": 4},
    "playTime": {"messages": [{"code": 1030, "afterFrames": 2}, {"code": 500}]},
    "update": {"opened": false, "delayFrames": 0},
    "adInit": {"success": false, "message": "no config"},
    "ads": {"expressBanner": {"load": {"delayFrames": 3, "error": {"code": 20001, "message": "no fill"}}},
            "rewardVideo": {"events": [{"event": "rewardArrived", "valid": false, "again": true, "afterFrames": 7}]}}
  })",
                                                          "p.json");
  EXPECT_TRUE(c.signedIn);
  EXPECT_EQ(c.user.objectId, "p-9");
  // A nickname of the wrong type does not fail the parse; it reads as absent. Contrast objectId,
  // where a value that is no string is an error.
  EXPECT_FALSE(c.user.StringAttribute("nickname").has_value());
  // Keys of the user that have no field of their own are kept in attributes with their JSON value.
  EXPECT_EQ(c.user.attributes.at("level"), 3);
  EXPECT_EQ(c.loginResult, DevPlatformConfig::LoginResult::Error);
  EXPECT_EQ(c.loginErrorCode, 80030);
  EXPECT_EQ(c.loginErrorMessage, "banned");
  EXPECT_EQ(c.loginDelayFrames, 4);
  ASSERT_EQ(c.playTimeMessages.size(), 2u);
  EXPECT_EQ(c.playTimeMessages[0].code, 1030);
  // The second message gives no afterFrames, so this 1 is the default.
  EXPECT_EQ(c.playTimeMessages[1].afterFrames, 1);
  EXPECT_FALSE(c.updateOpened);
  EXPECT_FALSE(c.adInitSuccess);
  // ads is indexed by the numeric value of AdKind, so each kind has its slot whether or not the
  // description mentions it.
  const auto& banner = c.ads[static_cast<size_t>(AdKind::ExpressBanner)];
  EXPECT_EQ(banner.loadDelayFrames, 3);
  EXPECT_EQ(banner.loadErrorCode, 20001);
  EXPECT_EQ(banner.events.size(), 2u);  // the default: shown, then closed
  const auto& reward = c.ads[static_cast<size_t>(AdKind::RewardVideo)];
  // A list of events replaces the default pair instead of adding to it: one event given, one event
  // kept.
  ASSERT_EQ(reward.events.size(), 1u);
  EXPECT_FALSE(reward.events[0].valid);
  EXPECT_TRUE(reward.events[0].again);
  EXPECT_EQ(reward.events[0].afterFrames, 7);
}

// The expected messages begin with the source name passed to FromJson and give the full path of
// the key, with list positions, as in 'playTime.messages[0].code'. The key 'signedin' shows that
// names are case-sensitive.
TEST(DevPlatformConfig, MalformedDescriptionsNameTheKey) {
  const struct {
    const char* json;
    const char* message;
  } cases[] = {
      {"[1]", "p.json: 'the description' must be an object"},
      {"{\"signedIn\": true", "p.json: not valid JSON"},
      {R"({"signedin": true})", "p.json: unknown key 'signedin'"},
      {R"({"login": {"result": "maybe"}})", "p.json: 'login.result' must be success, cancel or error"},
      {R"({"login": {"delayFrames": -1}})", "p.json: 'login.delayFrames' must be a whole number of 0 or more"},
      {R"({"playTime": {"messages": {"code": 500}}})", "p.json: 'playTime.messages' must be a list"},
      {R"({"playTime": {"messages": [{"code": "500"}]}})", "p.json: 'playTime.messages[0].code' must be an integer"},
      {R"({"ads": {"rewardedVideo": {}}})", "p.json: unknown advertisement kind 'ads.rewardedVideo'"},
      {R"({"ads": {"splash": {"events": [{"event": "watched"}]}}})",
       "p.json: 'ads.splash.events[0].event' must be one of"},
      {R"({"user": {"objectId": 5}})", "p.json: 'user.objectId' must be a string"},
  };
  for (const auto& c : cases) {
    try {
      DevPlatformConfig::FromJson(c.json, "p.json");
      // Not fatal, so the remaining cases still run and one pass shows all that fail.
      ADD_FAILURE() << c.json << ": no error";
    } catch (const vexa::FormatException& e) {
      // rfind with position 0 matches at the start of the text only, which makes this a prefix
      // test. An expected message may thus stop early, as "must be one of" does before the list of
      // event names.
      EXPECT_EQ(std::string(e.what()).rfind(c.message, 0), 0u) << c.json << ": " << e.what();
    }
  }
}

}  // namespace
}  // namespace vexa::test
