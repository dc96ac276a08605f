// The ids the store and advertising platforms issued for the game, from
// "VexaSetting/VexaSDKSetting.json" (absent keys stay empty). They belong to the game's
// configuration, not to the code, so each build ships its own.
#pragma once

#include <string>
#include <string_view>

#include "sdk/platform/AdSdk.h"

namespace vexa::sdk {

struct SdkSetting {
  static constexpr const char* kFileName = "VexaSDKSetting.json";

  std::string clientId;     // the store platform's client id for the game (18 letters and digits)
  std::string clientToken;  // its client token (40 letters and digits)
  std::string serverUrl;    // the platform's server address for the game
  std::string appId;        // the game's id in the platform's store (6 digits)
  // Advertisement slot ids, one per kind (9 digits each); the rewarded video's is
  // expressRewardAdId.
  std::string expressRewardAdId;
  std::string expressRewardVideoAdId;
  std::string fullScreenVideoAdId;
  std::string expressFullScreenVideoAdId;
  std::string expressBannerAdId;
  std::string expressInterstitialAdId;
  std::string expressFeedAdId;
  std::string nativeBannerAdId;
  std::string nativeInterstitialAdId;
  std::string splashAdId;
  std::string expressSplashAdId;

  // Throws FormatException when the text is not a settings record.
  static SdkSetting Parse(std::string_view json);
  // The current runtime's settings, read through the file system on first use; a missing file
  // is a warning and leaves every id empty.
  static const SdkSetting& Current();
  // Replaces the current runtime's settings (tests and tools).
  static void Set(SdkSetting setting);

  // The slot id of an advertisement kind.
  const std::string& SlotId(AdKind kind) const;
};

}  // namespace vexa::sdk
