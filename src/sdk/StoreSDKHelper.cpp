/*
 * Carries requests from the scripts to the store platform and brings the answers back through
 * OnMainThread. Login initialises the platform, asks who is signed in and opens the account login
 * when the answer is nobody; both paths end in Succeed or Fail. The play-time service works
 * differently: its callback is parked in the runtime's state until the kit reports that the player
 * may play. Logout and the update check give the scripts no answer, and their errors are just
 * logged.
 */
#include "sdk/StoreSDKHelper.h"

#include <fmt/format.h>

#include <utility>

#include "engine/Log.h"
#include "engine/Runtime.h"
#include "sdk/MainThread.h"
#include "sdk/SdkSetting.h"
#include "sdk/platform/Platform.h"

namespace vexa::sdk {

namespace {

struct HelperState : engine::RuntimeState {
  bool useTimeLimit = true;
  bool usePaymentLimit = true;
  bool showSwitchAccount = false;
  AntiAddictionCallback OnAntiAddictionSuccess;
};

HelperState& State() {
  return engine::Runtime::Current().State<HelperState>();
}

void Succeed(const LoginSuccessCallback& onSuccess, const StoreUser& user) {
  if (!onSuccess) return;
  engine::Log::Guarded(
      [&] { onSuccess(user.objectId, user.StringAttribute("nickname"), user.StringAttribute("avatar")); });
}

// Only the platform's own error is handled: a cancel calls back, any other code is logged and
// the scripts may offer a new attempt. Anything else is a fault, logged as one.
void Fail(std::exception_ptr error, const LoginCancelCallback& onCancel) {
  // An exception_ptr cannot be inspected directly, so the error is rethrown here to sort it by
  // type.
  try {
    std::rethrow_exception(error);
  } catch (const PlatformException& e) {
    engine::Log::Info(fmt::format("encounter exception:{} message:{}", e.code(), e.what()));
    // Code 80002 reaches onCancel. Another platform code, such as 80000, ends with the log line
    // above and the caller hears nothing back.
    if (e.code() == StoreSDKHelper::kLoginCancelledCode) {
      engine::Log::Info("登录取消");
      if (onCancel) engine::Log::Guarded([&] { onCancel(); });
    }
  } catch (...) {
    engine::Log::Exception(std::current_exception());
  }
}

// An answer nobody waits for: only a failure is worth a line.
void LogFailure(const std::exception_ptr& error) {
  if (error) engine::Log::Exception(error);
}

}  // namespace

const std::string& StoreSDKHelper::CLINET_ID() {
  return SdkSetting::Current().clientId;
}
const std::string& StoreSDKHelper::CLINET_TOKEN() {
  return SdkSetting::Current().clientToken;
}
const std::string& StoreSDKHelper::APP_ID() {
  return SdkSetting::Current().appId;
}
const std::string& StoreSDKHelper::ServerUrl() {
  return SdkSetting::Current().serverUrl;
}

// Handed out by reference so that callers can set it. A change counts from the next
// StartupAntiAddiction, which copies the three switches into the kit's configuration.
bool& StoreSDKHelper::useTimeLimit() {
  return State().useTimeLimit;
}
bool& StoreSDKHelper::usePaymentLimit() {
  return State().usePaymentLimit;
}
bool& StoreSDKHelper::showSwitchAccount() {
  return State().showSwitchAccount;
}
AntiAddictionCallback& StoreSDKHelper::OnAntiAddictionSuccess() {
  return State().OnAntiAddictionSuccess;
}

void StoreSDKHelper::Login(LoginSuccessCallback onSuccess, LoginCancelCallback onCancel) {
  LoginAsync(std::move(onSuccess), std::move(onCancel));
}

// Each step continues on the main thread, where the next one is asked for and the callbacks run.
void StoreSDKHelper::LoginAsync(LoginSuccessCallback onSuccess, LoginCancelCallback onCancel) {
  ILoginSdk& sdk = Platform::Login();
  // Comes before the first question to the platform and is repeated at each login, with the
  // settings current at that moment.
  sdk.Init({CLINET_ID(), CLINET_TOKEN(), ServerUrl(), StoreRegion::MainlandChina});
  sdk.GetCurrentUser(OnMainThread<std::optional<StoreUser>, std::exception_ptr>(
      [onSuccess, onCancel](std::optional<StoreUser> current, std::exception_ptr error) {
        if (error) return Fail(error, onCancel);
        if (current) return Succeed(onSuccess, *current);
        // By now LoginAsync may have returned, so an exception thrown while asking for the login
        // takes the same Fail path instead of leaving the callback.
        try {
          Platform::Login().LoginWithPlatformAccount(OnMainThread<std::optional<StoreUser>, std::exception_ptr>(
              [onSuccess, onCancel](std::optional<StoreUser> user, std::exception_ptr error) {
                if (error) return Fail(error, onCancel);
                // An answer with neither error nor user is turned into an error, because Succeed
                // needs a user to read from.
                if (!user)
                  return Fail(std::make_exception_ptr(
                                  vexa::InvalidOperationException("the platform's login answered without a user")),
                              onCancel);
                engine::Log::Info("login sucess:" + user->ToString());
                Succeed(onSuccess, *user);
              }));
        } catch (...) {
          Fail(std::current_exception(), onCancel);
        }
      }));
}

void StoreSDKHelper::Logout() {
  Platform::Login().Logout(OnMainThread<std::exception_ptr>(&LogFailure));
}

void StoreSDKHelper::StartupAntiAddiction(bool useStoreLogin, const std::string& loginID,
                                          AntiAddictionCallback onSuccess) {
  HelperState& st = State();
  // Parked before the kit starts, so that an admission finds it. A second call before the player
  // is admitted replaces the waiting callback, and the first one is dropped without running.
  st.OnAntiAddictionSuccess = std::move(onSuccess);
  IPlayTimeKit& kit = Platform::PlayTimeKit();
  kit.Init({CLINET_ID(), st.useTimeLimit, st.usePaymentLimit, st.showSwitchAccount},
           OnMainThread<int32_t>(&OnReciveAntiAddictionMsg),
           OnMainThread<std::string>([](std::string text) { OnReciveAntiAddictionMsgException(text); }));
  kit.Startup(useStoreLogin, loginID);
}

// Only "the player may play" is ours to act on; every other code is the kit's own dialog.
void StoreSDKHelper::OnReciveAntiAddictionMsg(int32_t code) {
  if (code != kAntiAddictionAdmitted) return;
  Platform::PlayTimeKit().EnterGame();
  // Emptied before it runs: a repeated code 500 enters the game again but calls nothing, and a
  // callback that starts the service anew does not have its new callback wiped.
  if (AntiAddictionCallback callback = std::exchange(State().OnAntiAddictionSuccess, nullptr))
    engine::Log::Guarded([&] { callback(); });
}

void StoreSDKHelper::OnReciveAntiAddictionMsgException(const std::string& exception) {
  engine::Log::Error(exception);
}

void StoreSDKHelper::UpdateGameAndFailToWebInStore() {
  UpdateGameAndFailToWebInStoreAsync(APP_ID());
}

void StoreSDKHelper::UpdateGameAndFailToWebInStoreAsync(const std::string& appId) {
  Platform::StoreUpdate().UpdateGameAndFailToWeb(
      appId, OnMainThread<bool, std::exception_ptr>([](bool, std::exception_ptr error) { LogFailure(error); }));
}

}  // namespace vexa::sdk
