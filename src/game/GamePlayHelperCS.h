// Static helpers the game's scripts and its start-up call for player settings, the player's
// identity and the application.
#pragma once

#include <string>

namespace vexa::game {

class GamePlayHelperCS {
 public:
  // The building-shadow preference: on only when "BuildingShadow" holds 1.
  static constexpr const char* kBuildingShadowKey = "BuildingShadow";
  static constexpr const char* kPlayerNameDisplayKey = "PlayerNameDisplay";
  static constexpr const char* kAudioKey = "Audio";
  static constexpr const char* kPrivacyKey = "Privacy";
  // The optional user name, a text file in the persistent data folder.
  static constexpr const char* kUserNameFile = "user_name";

  static bool GetBuildingShadowSetting();
  // The light of the scene object "Sun" casts hard shadows when enabled and none otherwise; a
  // scene without that object or light is left as it is.
  static void EnableShadows(bool enable);
  // Settings stored as 1 (on) or 2 (off). Name display and audio are on until switched off, and
  // their first read writes the 1; the building shadow is off until switched on.
  static void SetBuildingShadowSetting(bool enable);
  static bool GetPlayerNameDisplaySetting();
  static void SetPlayerNameDisplaySetting(bool enable);
  static bool GetAudioSetting();
  static void SetAudioSetting(bool enable);
  static void AgreePrivacy();
  // True while the privacy notice still has to be shown.
  static bool IsOpenPrivacy();

  // The text of "user_name", or "".
  static std::string GetUserName();
  // The user name; else the device's identifier; else a fresh random identifier in the
  // 36-character hyphenated form.
  static std::string GetUUID();
  // A short system notice on Android phones; a headless runner writes it to the log instead.
  static void ShowAndroidToastMessage(const std::string& message);
  static void ExitGame();
};

}  // namespace vexa::game
