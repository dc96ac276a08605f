// The thin layer between the scripts and the store platform: account login, the play-time
// limit service for minors, and the store update check. Every callback reaches the scripts on
// the main thread, whatever thread the platform answers on.
#pragma once

#include <cstdint>
#include <exception>
#include <functional>
#include <optional>
#include <string>

#include "sdk/platform/StoreSdk.h"

namespace vexa::sdk {

// (object id, nickname, avatar): the nickname and avatar are none unless the platform holds
// them as strings.
using LoginSuccessCallback =
    std::function<void(std::string objectId, std::optional<std::string> nickname, std::optional<std::string> avatar)>;
using LoginCancelCallback = std::function<void()>;
using AntiAddictionCallback = std::function<void()>;

class StoreSDKHelper {
 public:
  // The platform's code for a login the player cancelled.
  static constexpr int32_t kLoginCancelledCode = 80002;
  // The play-time kit's code for "the player may play".
  static constexpr int32_t kAntiAddictionAdmitted = 500;

  // The ids the platform issued for the game, from the game's settings.
  static const std::string& CLINET_ID();
  static const std::string& CLINET_TOKEN();
  static const std::string& APP_ID();
  static const std::string& ServerUrl();

  // Play-time kit switches, per runtime.
  static bool& useTimeLimit();
  static bool& usePaymentLimit();
  static bool& showSwitchAccount();
  // The callback waiting for the play-time service to admit the player, or empty.
  static AntiAddictionCallback& OnAntiAddictionSuccess();

  static void Login(LoginSuccessCallback onSuccess, LoginCancelCallback onCancel);
  static void LoginAsync(LoginSuccessCallback onSuccess, LoginCancelCallback onCancel);
  static void Logout();
  static void StartupAntiAddiction(bool useStoreLogin, const std::string& loginID, AntiAddictionCallback onSuccess);
  static void OnReciveAntiAddictionMsg(int32_t code);
  static void OnReciveAntiAddictionMsgException(const std::string& exception);
  static void UpdateGameAndFailToWebInStore();
  static void UpdateGameAndFailToWebInStoreAsync(const std::string& appId);
};

}  // namespace vexa::sdk
