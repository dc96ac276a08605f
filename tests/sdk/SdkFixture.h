// A fresh runtime with the game's platform ids and a development platform played from a
// description; the platform answers from its own thread, so waits tick until a condition holds.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "sdk/SdkSetting.h"
#include "sdk/platform/DevelopmentPlatform.h"
#include "support/RuntimeFixture.h"

namespace vexa::test {

class SdkTest : public RuntimeFixture {
 protected:
  static constexpr const char* kClientToken = "T0k3nT0k3nT0k3nT0k3nT0k3nT0k3nT0k3nT0k3n";

  void SetUp() override {
    RuntimeFixture::SetUp();
    sdk::SdkSetting ids;
    ids.clientId = "vexatown0client001";
    ids.clientToken = kClientToken;
    ids.serverUrl = "https://login.vexatown.example.invalid";
    ids.appId = "246810";
    ids.expressRewardAdId = "951000001";
    sdk::SdkSetting::Set(ids);
  }
  void TearDown() override {
    platform_.reset();
    RuntimeFixture::TearDown();
  }
  void Play(const std::string& description) {
    platform_ = sdk::DevelopmentPlatform::Install(sdk::DevPlatformConfig::FromJson(description, "test.json"));
  }
  // Frames until pred holds (at most 200); the platform's thread gets real time between them.
  template <class Pred>
  bool Await(Pred pred) {
    return TickUntil(pred, 200, 1);
  }
  bool Logged(const std::string& line) { return log().Contains(engine::LogLevel::Info, line); }

  std::shared_ptr<sdk::DevelopmentPlatform> platform_;
};

}  // namespace vexa::test
