// Platform services for scripts: SDKHelper signs the player in, starts the play-time service and
// checks for an update; AdBridge (a component: GameObject:AddComponent("AdBridge")) loads and
// shows advertisements and leaves a rewarded video's outcome in fields the scripts poll.
#include "lua/LuaBinder.h"
#include "sdk/AdBridge.h"
#include "sdk/SDKHelper.h"

namespace vexa::lua {

// Publishes two kinds of platform service. SDKHelper is bound purely as static functions, so
// scripts call it without an object, while AdBridge is bound as a behaviour whose instances carry
// both the advertisement calls and the fields that scripts read afterwards. Members are bound
// directly by address with no adapters between, so a signature change in either class reaches
// scripts at once.
void BindSdk(bind::Registrar& reg) {
  using sdk::AdBridge;
  using sdk::SDKHelper;
  // There is no constructor or instance member here; whatever state a sign-in leaves behind is out
  // of reach of scripts through this table.
  reg.Class<SDKHelper>("SDKHelper")
      .Static<&SDKHelper::Init>("Init")
      .Static<&SDKHelper::Login>("Login")
      .Static<&SDKHelper::Logout>("Logout")
      .Static<&SDKHelper::StartupAntiAddiction>("StartupAntiAddiction");

  // The fields belong to one component, so a script must poll the same instance it used to load
  // and show the advertisement. callbackOnMainThread is the exception: it is static and therefore
  // shared by all instances. Most formats come as a Load and Show pair, but the two splash calls
  // have only a Load. The spelling Intersititial is part of the script-facing names, so correcting
  // it would break scripts that call it.
  reg.Class<AdBridge>("AdBridge")
      .Base<engine::Behaviour>()
      .Field<&AdBridge::userName>("userName")
      .Field<&AdBridge::errCode>("errCode")
      .Field<&AdBridge::result>("result")
      .Field<&AdBridge::isLoad>("isLoad")
      .Field<&AdBridge::isPC>("isPC")
      .Field<&AdBridge::information>("information")
      .Field<&AdBridge::expressViewWidth>("expressViewWidth")
      .Field<&AdBridge::expressViewHeight>("expressViewHeight")
      .Field<&AdBridge::bannerSlideInterval>("bannerSlideInterval")
      .StaticProperty<&AdBridge::callbackOnMainThread, &AdBridge::set_callbackOnMainThread>("callbackOnMainThread")
      .Method<&AdBridge::LoadRewardAd>("LoadRewardAd")
      .Method<&AdBridge::ShowRewardAd>("ShowRewardAd")
      .Method<&AdBridge::LoadExpressRewardAd>("LoadExpressRewardAd")
      .Method<&AdBridge::ShowExpressRewardAd>("ShowExpressRewardAd")
      .Method<&AdBridge::LoadFullScreenVideoAd>("LoadFullScreenVideoAd")
      .Method<&AdBridge::ShowFullScreenVideoAd>("ShowFullScreenVideoAd")
      .Method<&AdBridge::LoadExpressFullScreenVideoAd>("LoadExpressFullScreenVideoAd")
      .Method<&AdBridge::ShowExpressFullScreenVideoAd>("ShowExpressFullScreenVideoAd")
      .Method<&AdBridge::LoadExpressBannerAd>("LoadExpressBannerAd")
      .Method<&AdBridge::ShowExpressBannerAd>("ShowExpressBannerAd")
      .Method<&AdBridge::LoadExpressInterstitialAd>("LoadExpressInterstitialAd")
      .Method<&AdBridge::ShowExpressInterstitialAd>("ShowExpressInterstitialAd")
      .Method<&AdBridge::LoadExpressFeedAd>("LoadExpressFeedAd")
      .Method<&AdBridge::ShowExpressFeedAd>("ShowExpressFeedAd")
      .Method<&AdBridge::LoadNativeBannerAd>("LoadNativeBannerAd")
      .Method<&AdBridge::ShowNativeBannerAd>("ShowNativeBannerAd")
      .Method<&AdBridge::LoadNativeIntersititialAd>("LoadNativeIntersititialAd")
      .Method<&AdBridge::ShowNativeIntersititialAd>("ShowNativeIntersititialAd")
      .Method<&AdBridge::LoadSplashAd>("LoadSplashAd")
      .Method<&AdBridge::LoadExpressSplashAd>("LoadExpressSplashAd")
      .Method<&AdBridge::SetUserName>("SetUserName")
      .Method<&AdBridge::GetUserName>("GetUserName")
      .Method<&AdBridge::DisposeAds>("DisposeAds")
      .Method<&AdBridge::getScreenOrientationConfig>("getScreenOrientationConfig")
      .Method<&AdBridge::OnClickTypeValueChanged>("OnClickTypeValueChanged")
      .Method<&AdBridge::OnConfirmDialogValueChanged>("OnConfirmDialogValueChanged")
      .Method<&AdBridge::OnCallbackThreadChange>("OnCallbackThreadChange");
}

}  // namespace vexa::lua
