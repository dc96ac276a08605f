// A script signs in through SDKHelper, is admitted by the play-time kit and watches a rewarded
// video through AdBridge, on the development platform, with the game's ids from its settings.
#include <gtest/gtest.h>

#include "HostFixture.h"
#include "sdk/platform/DevelopmentPlatform.h"

namespace vexa::test {
namespace {

// Runs the sign-in, play-time and advert calls from Lua on the development platform and checks
// both what the script noted and what the platform logged. In the first test control passes from
// callback to callback: login starts the play-time check, admission creates the advert bridge, and
// from there the script's update function polls the bridge's result. The second test calls bridge
// members directly, without a sign-in.
class SdkBinding : public HostTest {};

TEST_F(SdkBinding, AScriptSignsInIsAdmittedAndWatchesARewardedVideo) {
  Put("VexaSetting/VexaSDKSetting.json",
      R"({"clientId": "vexatown0client001", "clientToken": "secret0token0secret0token0secret0token00",
          "serverUrl": "https://login.vexatown.example.invalid", "appId": "246810",
          "expressRewardAdId": "951000001"})");
  // The update function sets result itself to mark its progress: 0 before showing the video, so a
  // loaded video is shown once, and -2 after noting the reward, so it is noted once and not on
  // each later frame.
  Put("Vexa/Lua/Framework/RequireList.lua", R"(
    events = {}
    local bridge
    local function note(s) events[#events + 1] = s end
    function LuaGameAppStart()
      SDKHelper.Init()
      SDKHelper.Login(function(id, nickname, avatar)
        note("signed in " .. id .. " " .. tostring(nickname) .. " " .. tostring(avatar))
        SDKHelper.StartupAntiAddiction(id, function()
          note("admitted")
          bridge = GameObject.New("AdBridge"):AddComponent("AdBridge")
          bridge:LoadRewardAd()
        end)
      end, function() note("cancelled") end)
    end
    function LuaGameAppUpdate()
      if not bridge then return end
      if bridge.result == -1 and bridge.information == "rewardVideoAd loaded" then
        bridge.result = 0
        bridge:ShowRewardAd()
      elseif bridge.result == 1 then
        note("rewarded: " .. bridge.errCode)
        bridge.result = -2
      end
    end
  )");
  Mount();
  // Installed before the host starts, because the start function calls SDKHelper straight away.
  // The nickname is a number where text is expected, and the script must then receive nil while
  // the avatar still arrives. Two play-time messages are scripted, yet "admitted" is expected
  // once.
  sdk::DevelopmentPlatform::Install(sdk::DevPlatformConfig::FromJson(
      R"({"user": {"objectId": "p-1", "nickname": 12, "avatar": "a.png"},
          "playTime": {"messages": [{"code": 1030, "afterFrames": 1}, {"code": 500, "afterFrames": 5}]}})",
      "test.json"));
  Host().Init();
  Host().Start();
  // The third note is the last step of the chain, so waiting for it covers the whole flow, within
  // 400 ticks.
  ASSERT_TRUE(TickUntil([&] { return Lua("events[3]") != "nil"; }, 400));
  EXPECT_EQ(Lua("table.concat(events, '; ')"), "signed in p-1 nil a.png; admitted; rewarded: success");
  // The client token is logged by its length alone, never by its text. The other values show that
  // the settings file reached the platform.
  EXPECT_TRUE(log().Contains(engine::LogLevel::Info,
                             "[DevPlatform] LoginSdk.Init(clientId=vexatown0client001, clientToken=(40 characters), "
                             "serverUrl=https://login.vexatown.example.invalid, region=0)"));
  EXPECT_TRUE(log().Contains(engine::LogLevel::Info, "[DevPlatform] StoreUpdate.UpdateGameAndFailToWeb(appId=246810)"));
  EXPECT_TRUE(log().ContainsFragment(engine::LogLevel::Info, "AdSdk.Load(kind=rewardVideo, codeId=951000001,"));
  // An error raised in a callback after its note would not change the events, but it would show
  // here.
  EXPECT_EQ(log().Count(engine::LogLevel::Exception), 0u);
}

TEST_F(SdkBinding, TheBridgeMembersScriptsUse) {
  Put("Vexa/Lua/Framework/RequireList.lua", "");
  Boot();
  sdk::DevelopmentPlatform::Install();
  Exec(R"(
    b = GameObject.New("AdBridge"):AddComponent("AdBridge")
    b:OnCallbackThreadChange(false)
  )");
  EXPECT_EQ(Lua("AdBridge.callbackOnMainThread"), "false");
  // The four values are joined without separators, so a change in one of them breaks the match.
  // Lua joins strings and numbers only; a nil or a boolean here would raise an error.
  EXPECT_EQ(Lua("b:GetUserName() .. b:getScreenOrientationConfig() .. b.isPC .. b.isLoad"), "1231-1-1");
  EXPECT_EQ(Lua("b:GetComponent('AdBridge') == b"), "true");
  // No banner has been loaded, so the call must leave a message asking to load the advert first.
  Exec("b:ShowExpressBannerAd()");
  EXPECT_EQ(Lua("b.information"), "请先加载广告");
  EXPECT_TRUE(log().Contains(engine::LogLevel::Info, "callbackOnMainThread = false"));
}

}  // namespace
}  // namespace vexa::test
