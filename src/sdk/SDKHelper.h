// What the scripts call to sign in, start the play-time service and check for an update.
#pragma once

#include <string>

#include "sdk/StoreSDKHelper.h"

namespace vexa::sdk {

class SDKHelper {
 public:
  static void Init() { StoreSDKHelper::UpdateGameAndFailToWebInStore(); }
  static void Login(LoginSuccessCallback onSuccess, LoginCancelCallback onCancel) {
    StoreSDKHelper::Login(std::move(onSuccess), std::move(onCancel));
  }
  static void Logout() { StoreSDKHelper::Logout(); }
  static void StartupAntiAddiction(const std::string& loginID, AntiAddictionCallback onSuccess) {
    StoreSDKHelper::StartupAntiAddiction(true, loginID, std::move(onSuccess));
  }
};

}  // namespace vexa::sdk
