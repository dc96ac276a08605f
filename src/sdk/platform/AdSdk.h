// What the game needs of an advertising SDK: initialisation with a completion, slot
// descriptions, a loader per advertisement kind, and advertisement objects that show, dispose
// and report every interaction and the download status of an advertised app. A device build
// implements this over the real SDK; headless runs and tests use the development platform.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace vexa::sdk {

enum class AdKind : int32_t {
  RewardVideo,
  ExpressRewardVideo,
  FullScreenVideo,
  ExpressFullScreenVideo,
  ExpressBanner,
  ExpressInterstitial,
  ExpressFeed,
  NativeBanner,
  NativeInterstitial,
  Splash,
  ExpressSplash,
};
inline constexpr int32_t kAdKindCount = 11;

// "rewardVideo", "expressBanner", ...: the kind's name in logs and in development files.
std::string_view AdKindName(AdKind kind);
std::optional<AdKind> AdKindFromName(std::string_view name);
// The rewarded kinds grant something when watched to the end.
bool IsRewardKind(AdKind kind);

enum class AdOrientation : int32_t { Vertical = 1, Horizontal = 2 };

// One advertisement request.
struct AdSlot {
  std::string codeId;  // the slot id issued by the advertising platform
  bool supportDeepLink = true;
  int32_t imageWidth = 0;
  int32_t imageHeight = 0;
  std::string userId;
  std::string mediaExtra;
  AdOrientation orientation = AdOrientation::Vertical;
  float expressViewWidth = 0.0f;  // express kinds: the view size the game accepts
  float expressViewHeight = 0.0f;
  int32_t slideIntervalTime = 0;  // express banners: seconds between rotations, 0 for none
};

// Interaction callbacks; any may be empty.
struct AdInteractionListener {
  std::function<void()> onShown;
  std::function<void()> onClicked;
  std::function<void()> onClosed;
  std::function<void()> onSkipped;
  std::function<void()> onCompleted;
  std::function<void()> onError;
  std::function<void(bool verified, int32_t amount, std::string name)> onRewardVerified;
  std::function<void(bool isValid)> onRewardArrived;
};

// Download status of an app an advertisement offers.
struct AdDownloadListener {
  std::function<void()> onIdle;
  std::function<void(int64_t totalBytes, int64_t currentBytes)> onActive;
  std::function<void()> onPaused;
  std::function<void()> onFailed;
  std::function<void()> onFinished;
  std::function<void()> onInstalled;
};

class IAd {
 public:
  virtual ~IAd() = default;
  virtual AdKind kind() const noexcept = 0;
  virtual void SetInteractionListener(AdInteractionListener listener) = 0;
  // The second-chance advertisement some rewarded videos offer after the first one.
  virtual void SetAgainInteractionListener(AdInteractionListener listener) = 0;
  virtual void SetDownloadListener(AdDownloadListener listener) = 0;
  virtual void Show() = 0;
  // No callback arrives after this.
  virtual void Dispose() = 0;
};

struct AdLoadListener {
  std::function<void(std::shared_ptr<IAd> ad)> onLoaded;
  std::function<void(int32_t code, std::string message)> onError;
};

class IAdSdk {
 public:
  virtual ~IAdSdk() = default;
  virtual void Init(std::function<void(bool success, std::string message)> done) = 0;
  // With callbackOnMainThread the SDK calls the load listener and the advertisement's
  // listeners on the main thread; otherwise on a thread of its own.
  virtual void Load(AdKind kind, const AdSlot& slot, bool callbackOnMainThread, AdLoadListener listener) = 0;
};

}  // namespace vexa::sdk
