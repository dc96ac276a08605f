/*
 * Loads, shows and disposes advertisements, keeping at most one per kind in ads_. Load builds a
 * request and passes it to the platform SDK; when the SDK answers, Attach stores the advertisement
 * and installs its listeners, and Show can then present it. SDK callbacks may come on any thread,
 * so they go through OnBridge, which moves the work to the main thread and skips it once the
 * bridge is gone. Outcomes are left in information, isLoad, result and errCode. Awake has to run
 * on the main thread first, because it records the thread id that callbacks are compared with.
 */
#include "sdk/AdBridge.h"

#include <fmt/format.h>

#include <atomic>
#include <utility>

#include "core/Utility.h"
#include "core/VexaCore.h"
#include "engine/Log.h"
#include "engine/Runtime.h"
#include "sdk/SdkSetting.h"
#include "sdk/platform/Platform.h"

namespace vexa::sdk {

namespace {

// Settings shared by the bridges of one runtime. The first two are atomic because SDK threads may
// read them; until Awake runs, the default id matches no running thread.
struct AdStatics : engine::RuntimeState {
  std::atomic<bool> callbackOnMainThread{true};
  std::atomic<std::thread::id> mainThreadId{};
  bool clickTypeAll = false;
  bool confirmDialog = false;
};

AdStatics& Statics() {
  return engine::Runtime::Current().State<AdStatics>();
}

const char* Flag(bool v) {
  return v ? "true" : "false";
}

constexpr const char* kLoadFirst = "请先加载广告";

// Runs fn(bridge, calledOnMainThread) on the main thread while the bridge exists. The flag
// says where the SDK called from; everything the callback changes is changed on the main thread.
template <class Fn>
void OnBridge(const engine::ObjPtr<AdBridge>& bridge, Fn fn) {
  // Taken now, because once the work is queued the calling thread can no longer be told.
  const bool onMain = std::this_thread::get_id() == AdBridge::mainThreadId();
  // The bridge is looked up when the task runs, not when it is queued, so one destroyed in between
  // is skipped.
  auto run = [bridge, fn = std::move(fn), onMain]() mutable {
    if (AdBridge* b = bridge.get()) fn(*b, onMain);
  };
  if (engine::Runtime::Current().IsMainThread())
    run();
  else
    core::VexaCore::AddMainThreadTask(std::move(run));
}

// "<kind>Ad <event> on main thread: <flag>" in the log; on the main thread the short form
// also becomes the status text.
void Report(AdBridge& b, bool onMain, const std::string& event) {
  engine::Log::Info(event + " on main thread: " + Flag(onMain));
  if (onMain) b.information = event;
}

std::string Prefix(AdKind kind) {
  return std::string(AdKindName(kind)) + "Ad";
}

// Builds the callbacks shared by the first showing and the replay. The text pointers captured here
// and in Attach refer to string literals, so they stay valid as long as the listener.
AdInteractionListener Listener(const engine::ObjPtr<AdBridge>& bridge, const std::string& prefix, bool rewards) {
  auto report = [bridge, prefix](const char* what) {
    return
        [bridge, prefix, what] { OnBridge(bridge, [=](AdBridge& b, bool m) { Report(b, m, prefix + " " + what); }); };
  };
  AdInteractionListener l;
  l.onShown = report("show");
  l.onClicked = report("bar click");
  l.onSkipped = report("skipped");
  l.onCompleted = report("complete");
  l.onError = report("error");
  // Verification is only reported; the reward itself is granted by onRewardArrived.
  l.onRewardVerified = [bridge, prefix](bool verified, int32_t amount, std::string name) {
    OnBridge(bridge, [=](AdBridge& b, bool m) {
      Report(b, m, fmt::format("{} verify: {} amount: {} name: {}", prefix, Flag(verified), amount, name));
    });
  };
  l.onRewardArrived = [bridge, prefix, rewards](bool isValid) {
    OnBridge(bridge, [=](AdBridge& b, bool m) {
      Report(b, m, fmt::format("{} reward arrived: {}", prefix, Flag(isValid)));
      // An invalid reward is logged but leaves result untouched, so scripts waiting on it see no
      // change from this callback.
      if (rewards && isValid) b.Reward(true, "success");
    });
  };
  return l;
}

}  // namespace

bool AdBridge::callbackOnMainThread() {
  return Statics().callbackOnMainThread.load();
}
void AdBridge::set_callbackOnMainThread(bool value) {
  Statics().callbackOnMainThread.store(value);
}
std::thread::id AdBridge::mainThreadId() {
  return Statics().mainThreadId.load();
}
bool AdBridge::clickTypeAll() {
  return Statics().clickTypeAll;
}
bool AdBridge::confirmDialog() {
  return Statics().confirmDialog;
}

void AdBridge::Awake() {
  Statics().mainThreadId.store(std::this_thread::get_id());
}

void AdBridge::Start() {
  // The outcome is only logged; loading does not check it.
  Platform::Ads().Init([](bool success, std::string message) {
    engine::Log::Info(fmt::format("AdSDK init success: {} message: {}", Flag(success), message));
  });
}

void AdBridge::OnDestroy() {
  DisposeAds();
}

AdSlot AdBridge::BaseSlot(AdKind kind) const {
  AdSlot slot;
  slot.codeId = SdkSetting::Current().SlotId(kind);
  slot.supportDeepLink = true;
  slot.imageWidth = 1080;
  slot.imageHeight = 1920;
  slot.userId = GetUserName();
  slot.mediaExtra = "media_extra";
  slot.orientation = AdOrientation::Horizontal;
  return slot;
}

// Adds the view size to the base request; only the express banner also gets a slide interval.
AdSlot AdBridge::ExpressSlot(AdKind kind) const {
  AdSlot slot = BaseSlot(kind);
  slot.expressViewWidth = expressViewWidth;
  slot.expressViewHeight = expressViewHeight;
  if (kind == AdKind::ExpressBanner) slot.slideIntervalTime = bannerSlideInterval;
  return slot;
}

void AdBridge::Load(AdKind kind, AdSlot slot) {
  // Frees the previous advertisement of this kind before the new request. The entry is emptied
  // before Dispose runs, so a callback raised by Dispose does not find the old one there.
  if (auto& previous = ads_[static_cast<size_t>(kind)]) std::exchange(previous, nullptr)->Dispose();
  const engine::ObjPtr<AdBridge> self(this);
  AdLoadListener listener;
  listener.onLoaded = [self, kind](std::shared_ptr<IAd> ad) {
    OnBridge(self, [kind, ad](AdBridge& b, bool m) {
      Report(b, m, Prefix(kind) + " loaded");
      // Attached before the Show below, so the listeners are in place when the first events
      // arrive.
      b.Attach(kind, ad);
      // Splash kinds appear as soon as they load, which is why they have load methods below but no
      // show methods.
      if (kind == AdKind::Splash || kind == AdKind::ExpressSplash) ad->Show();
    });
  };
  listener.onError = [self, kind](int32_t code, std::string message) {
    OnBridge(self, [kind, code, message](AdBridge& b, bool m) {
      // A failed reward video has its own log format, and it sets the status text and isLoad only
      // when the SDK called on the main thread.
      if (kind == AdKind::RewardVideo) {
        engine::Log::Info(fmt::format("OnRewardError: {}  on main thread: {} result:{}", message, Flag(m), b.result));
        if (m) {
          b.information = "OnRewardError: " + message;
          b.isLoad = 1;
        }
        return;
      }
      Report(b, m, fmt::format("{} load error: {} {}", Prefix(kind), code, message));
    });
  };
  // The thread setting is read for each load, so changing it affects later loads and not requests
  // already made.
  Platform::Ads().Load(kind, slot, callbackOnMainThread(), std::move(listener));
}

void AdBridge::Attach(AdKind kind, const std::shared_ptr<IAd>& ad) {
  ads_[static_cast<size_t>(kind)] = ad;
  const engine::ObjPtr<AdBridge> self(this);
  const std::string prefix = Prefix(kind);
  // Only the plain reward video pays out through Reward; the express one just reports its events.
  AdInteractionListener main = Listener(self, prefix, kind == AdKind::RewardVideo);
  // Closing ends the advertisement: it is disposed and forgotten (unless a newer one took its place).
  main.onClosed = [self, prefix, kind, weak = std::weak_ptr<IAd>(ad)] {
    OnBridge(self, [=](AdBridge& b, bool m) {
      Report(b, m, prefix + " close");
      auto& kept = b.ads_[static_cast<size_t>(kind)];
      // The weak pointer keeps the advertisement's own listener from owning it. If a newer
      // advertisement holds the entry, the comparison fails and the late close leaves it alone.
      if (kept && kept == weak.lock()) std::exchange(kept, nullptr)->Dispose();
    });
  };
  ad->SetInteractionListener(std::move(main));
  // Passes false for rewards, so watching the replay cannot pay a second time.
  AdInteractionListener again = Listener(self, prefix + " again", false);
  again.onClosed = [self, prefix] {
    OnBridge(self, [=](AdBridge& b, bool m) { Report(b, m, prefix + " again close"); });
  };
  ad->SetAgainInteractionListener(std::move(again));

  // Unlike Report, this puts only the bare text in the status, while the log line also carries the
  // kind.
  auto status = [self, prefix](const char* text) {
    return [self, prefix, text] {
      OnBridge(self, [=](AdBridge& b, bool m) {
        engine::Log::Info(prefix + " " + text + " on main thread: " + Flag(m));
        if (m) b.information = text;
      });
    };
  };
  AdDownloadListener download;
  // Idle is logged without changing the status text.
  download.onIdle = [self, prefix] {
    OnBridge(self, [=](AdBridge&, bool m) { engine::Log::Info(prefix + " download idle on main thread: " + Flag(m)); });
  };
  // The two progress numbers are ignored, so each progress call repeats the same status.
  download.onActive = [run = status("下载中，点击下载区域暂停")](int64_t, int64_t) { run(); };
  download.onPaused = status("下载暂停，点击下载区域继续");
  download.onFailed = status("下载失败，点击下载区域重新下载");
  download.onFinished = status("下载完成");
  download.onInstalled = status("安装完成，点击下载区域打开");
  ad->SetDownloadListener(std::move(download));
}

// Showing does not remove the advertisement; it stays in ads_ until it is closed, replaced by a
// new load or disposed with the bridge. With nothing loaded, the hint goes to both the log and the
// status text.
void AdBridge::Show(AdKind kind) {
  if (const auto& ad = ads_[static_cast<size_t>(kind)]) return ad->Show();
  engine::Log::Error(kLoadFirst);
  information = kLoadFirst;
}

// Each entry is emptied before its Dispose, so a second call finds nothing to do.
void AdBridge::DisposeAds() {
  for (auto& ad : ads_)
    if (ad) std::exchange(ad, nullptr)->Dispose();
}

// The methods from here on fix the kind: express kinds use ExpressSlot, the others BaseSlot.
void AdBridge::LoadRewardAd() {
  Load(AdKind::RewardVideo, BaseSlot(AdKind::RewardVideo));
}
void AdBridge::ShowRewardAd() {
  Show(AdKind::RewardVideo);
}
void AdBridge::LoadExpressRewardAd() {
  Load(AdKind::ExpressRewardVideo, ExpressSlot(AdKind::ExpressRewardVideo));
}
void AdBridge::ShowExpressRewardAd() {
  Show(AdKind::ExpressRewardVideo);
}
void AdBridge::LoadFullScreenVideoAd() {
  Load(AdKind::FullScreenVideo, BaseSlot(AdKind::FullScreenVideo));
}
void AdBridge::ShowFullScreenVideoAd() {
  Show(AdKind::FullScreenVideo);
}
void AdBridge::LoadExpressFullScreenVideoAd() {
  Load(AdKind::ExpressFullScreenVideo, ExpressSlot(AdKind::ExpressFullScreenVideo));
}
void AdBridge::ShowExpressFullScreenVideoAd() {
  Show(AdKind::ExpressFullScreenVideo);
}
void AdBridge::LoadExpressBannerAd() {
  Load(AdKind::ExpressBanner, ExpressSlot(AdKind::ExpressBanner));
}
void AdBridge::ShowExpressBannerAd() {
  Show(AdKind::ExpressBanner);
}
void AdBridge::LoadExpressInterstitialAd() {
  Load(AdKind::ExpressInterstitial, ExpressSlot(AdKind::ExpressInterstitial));
}
void AdBridge::ShowExpressInterstitialAd() {
  Show(AdKind::ExpressInterstitial);
}
void AdBridge::LoadExpressFeedAd() {
  Load(AdKind::ExpressFeed, ExpressSlot(AdKind::ExpressFeed));
}
void AdBridge::ShowExpressFeedAd() {
  Show(AdKind::ExpressFeed);
}
void AdBridge::LoadNativeBannerAd() {
  Load(AdKind::NativeBanner, BaseSlot(AdKind::NativeBanner));
}
void AdBridge::ShowNativeBannerAd() {
  Show(AdKind::NativeBanner);
}
void AdBridge::LoadNativeIntersititialAd() {
  Load(AdKind::NativeInterstitial, BaseSlot(AdKind::NativeInterstitial));
}
void AdBridge::ShowNativeIntersititialAd() {
  Show(AdKind::NativeInterstitial);
}
void AdBridge::LoadSplashAd() {
  Load(AdKind::Splash, BaseSlot(AdKind::Splash));
}
void AdBridge::LoadExpressSplashAd() {
  Load(AdKind::ExpressSplash, ExpressSlot(AdKind::ExpressSplash));
}

// The first outcome wins: 0 means waiting, 1 success and 2 failure. After Reward(true, "success"),
// a later Reward(false, ...) returns early and result stays 1. Nothing here sets it back to 0, so
// the waiting side must do that before the next video.
void AdBridge::Reward(bool success, const std::string& code) {
  if (result != 0) return;  // only a video the scripts are waiting for counts
  result = success ? 1 : 2;
  errCode = code;
}

void AdBridge::SetUserName() {
  userName = core::Utility::FileReadAllText("user_name");
}

// Stores the choice for the whole runtime, not just for this bridge.
void AdBridge::OnClickTypeValueChanged(bool value) {
  Statics().clickTypeAll = value;
  engine::Log::Info(fmt::format("clickTypeAll = {}", Flag(value)));
}
void AdBridge::OnConfirmDialogValueChanged(bool value) {
  Statics().confirmDialog = value;
  engine::Log::Info(fmt::format("confirmDialog = {}", Flag(value)));
}
void AdBridge::OnCallbackThreadChange(bool value) {
  set_callbackOnMainThread(value);
  engine::Log::Info(fmt::format("callbackOnMainThread = {}", Flag(value)));
}

}  // namespace vexa::sdk
