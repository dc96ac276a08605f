/*
 * Turns the JSON settings text into a record of platform ids and keeps one record per runtime. The
 * first call to Current reads the file and stores the result in the runtime's state, and later
 * calls answer from there. Set fills the same state, so calling it before the first Current keeps
 * the file from being read at all. SlotId picks the slot id of an advertisement kind out of the
 * record it is called on.
 */
#include "sdk/SdkSetting.h"

#include <nlohmann/json.hpp>
#include <optional>

#include "base/Exceptions.h"
#include "core/JsonSettings.h"
#include "engine/Log.h"
#include "engine/Runtime.h"
#include "vfs/VFileSystem.h"

namespace vexa::sdk {

namespace {

struct SettingState : engine::RuntimeState {
  std::optional<SdkSetting> setting;
};

}  // namespace

SdkSetting SdkSetting::Parse(std::string_view json) {
  std::string error;
  const std::optional<nlohmann::json> j = core::ParseSettingsObject(json, &error);
  if (!j) throw FormatException(std::string(kFileName) + " is not a valid settings record: " + error);
  const core::SettingsReader r(*j, kFileName);
  SdkSetting s;
  r.Read("clientId", s.clientId);
  r.Read("clientToken", s.clientToken);
  r.Read("serverUrl", s.serverUrl);
  r.Read("appId", s.appId);
  r.Read("expressRewardAdId", s.expressRewardAdId);
  r.Read("expressRewardVideoAdId", s.expressRewardVideoAdId);
  r.Read("fullScreenVideoAdId", s.fullScreenVideoAdId);
  r.Read("expressFullScreenVideoAdId", s.expressFullScreenVideoAdId);
  r.Read("expressBannerAdId", s.expressBannerAdId);
  r.Read("expressInterstitialAdId", s.expressInterstitialAdId);
  r.Read("expressFeedAdId", s.expressFeedAdId);
  r.Read("nativeBannerAdId", s.nativeBannerAdId);
  r.Read("nativeInterstitialAdId", s.nativeInterstitialAdId);
  r.Read("splashAdId", s.splashAdId);
  r.Read("expressSplashAdId", s.expressSplashAdId);
  return s;
}

const SdkSetting& SdkSetting::Current() {
  SettingState& st = engine::Runtime::Current().State<SettingState>();
  // A missing or rejected file also leaves a stored, empty record, so the file is tried and the
  // problem logged once per runtime. A file corrected while the game runs goes unnoticed until Set
  // replaces the record.
  if (st.setting) return *st.setting;
  const std::string path = vfs::VFileSystem::GetVexaSettingPath(kFileName);
  if (vfs::VFileSystem::ExistsFile(path)) {
    try {
      st.setting = Parse(vfs::VFileSystem::ReadAllText(path));
    } catch (const std::exception& e) {
      engine::Log::Error(std::string(kFileName) + ": " + e.what() + "; the platform ids stay empty");
      st.setting = SdkSetting{};
    }
  } else {
    engine::Log::Warning("The platform settings " + path + " are missing; the platform ids stay empty");
    st.setting = SdkSetting{};
  }
  return *st.setting;
}

void SdkSetting::Set(SdkSetting setting) {
  // Assigns into the stored record when there is one, so a reference obtained from Current stays
  // bound and shows the new ids.
  engine::Runtime::Current().State<SettingState>().setting = std::move(setting);
}

const std::string& SdkSetting::SlotId(AdKind kind) const {
  switch (kind) {
    case AdKind::RewardVideo:
      return expressRewardAdId;
    case AdKind::ExpressRewardVideo:
      return expressRewardVideoAdId;
    case AdKind::FullScreenVideo:
      return fullScreenVideoAdId;
    case AdKind::ExpressFullScreenVideo:
      return expressFullScreenVideoAdId;
    case AdKind::ExpressBanner:
      return expressBannerAdId;
    case AdKind::ExpressInterstitial:
      return expressInterstitialAdId;
    case AdKind::ExpressFeed:
      return expressFeedAdId;
    case AdKind::NativeBanner:
      return nativeBannerAdId;
    case AdKind::NativeInterstitial:
      return nativeInterstitialAdId;
    case AdKind::Splash:
      return splashAdId;
    case AdKind::ExpressSplash:
      return expressSplashAdId;
  }
  // Reached only by a value outside the enumeration, since the switch returns for each named kind;
  // such a value gets the rewarded video's id.
  return expressRewardAdId;
}

}  // namespace vexa::sdk
