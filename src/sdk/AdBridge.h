// The advertising bridge: a behaviour that initialises the advertising SDK when it first
// starts, loads and shows each kind of advertisement on request, and leaves the outcome of a
// rewarded video in plain fields the scripts poll (`result`, `errCode`, `isLoad`).
//
// The SDK may call back on a thread of its own (callbackOnMainThread off). Each callback logs
// whether it arrived on the main thread; what it changes (the fields, the kept advertisements,
// the status text) is changed on the main thread, so scripts never race the SDK.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>

#include "engine/GameObject.h"
#include "sdk/platform/AdSdk.h"

namespace vexa::sdk {

class AdBridge : public engine::Behaviour {
 public:
  const char* TypeName() const noexcept override { return "AdBridge"; }

  // Read and written by the scripts.
  std::string userName;  // user id for advertisement slots, filled by SetUserName
  std::string errCode;   // the code reported with the rewarded-video outcome
  int32_t result = -1;   // rewarded video: the scripts set 0 before showing; 1 success; 2 failure
  int32_t isLoad = -1;   // 1 once loading a rewarded video failed
  int32_t isPC = -1;     // kept for the scripts; the bridge does not read it
  // The latest status, as the development screen shows it.
  std::string information;
  // The development screen's inputs for the express kinds.
  float expressViewWidth = 600.0f;
  float expressViewHeight = 0.0f;  // 0: the height follows the advertisement
  int32_t bannerSlideInterval = 30;

  // Asks the SDK to deliver callbacks on the main thread (per runtime; on by default).
  static bool callbackOnMainThread();
  static void set_callbackOnMainThread(bool value);
  // The thread that created the latest bridge.
  static std::thread::id mainThreadId();

  void LoadRewardAd();
  void ShowRewardAd();
  void LoadExpressRewardAd();
  void ShowExpressRewardAd();
  void LoadFullScreenVideoAd();
  void ShowFullScreenVideoAd();
  void LoadExpressFullScreenVideoAd();
  void ShowExpressFullScreenVideoAd();
  void LoadExpressBannerAd();
  void ShowExpressBannerAd();
  void LoadExpressInterstitialAd();
  void ShowExpressInterstitialAd();
  void LoadExpressFeedAd();
  void ShowExpressFeedAd();
  void LoadNativeBannerAd();
  void ShowNativeBannerAd();
  void LoadNativeIntersititialAd();
  void ShowNativeIntersititialAd();
  // Splash advertisements show as soon as they are loaded.
  void LoadSplashAd();
  void LoadExpressSplashAd();

  // userName <- the player's user name (the "user_name" file of the persistent folder).
  void SetUserName();
  std::string GetUserName() const { return "123"; }
  // Disposes every loaded advertisement.
  void DisposeAds();
  int32_t getScreenOrientationConfig() const { return 1; }

  // Settings toggles of the development screen: each stores its flag and logs it.
  void OnClickTypeValueChanged(bool value);
  void OnConfirmDialogValueChanged(bool value);
  void OnCallbackThreadChange(bool value);
  static bool clickTypeAll();
  static bool confirmDialog();

  // The rewarded video's outcome: recorded when the scripts wait for one (result 0).
  void Reward(bool success, const std::string& code);

  void Awake() override;
  void Start() override;
  void OnDestroy() override;

 private:
  void Load(AdKind kind, AdSlot slot);
  void Show(AdKind kind);
  void Attach(AdKind kind, const std::shared_ptr<IAd>& ad);
  AdSlot BaseSlot(AdKind kind) const;
  AdSlot ExpressSlot(AdKind kind) const;

  std::array<std::shared_ptr<IAd>, kAdKindCount> ads_;
};

}  // namespace vexa::sdk
