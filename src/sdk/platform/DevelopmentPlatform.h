// The development platform: every platform service for headless runs and tests, played from a
// JSON description (`vexa run --platform FILE`). It logs each call it receives in one line
// ("[DevPlatform] ..."), so a run shows what the game asked of the platform, and answers after
// the given number of frames. Like a real SDK it answers the login, the play-time kit and the
// update check from a thread of its own, and advertisements on that thread too unless the
// caller asked for main-thread callbacks.
//
// The description (every key optional; the defaults are a signed-out player who logs in):
//   { "signedIn": false,
//     "user": { "objectId": "dev-player", "nickname": "Dev Player", "avatar": "..." },
//     "login": { "result": "success" | "cancel" | "error", "code": 80002, "message": "...",
//                "delayFrames": 1 },
//     "playTime": { "messages": [ { "code": 500, "afterFrames": 10 } ],
//                   "errors": [ { "text": "...", "afterFrames": 5 } ] },
//     "update": { "opened": true, "delayFrames": 1 },
//     "adInit": { "success": true, "message": "...", "delayFrames": 1 },
//     "ads": { "rewardVideo": { "load": { "delayFrames": 1, "error": { "code": 40001, "message": "..." } },
//                               "events": [ { "event": "shown", "afterFrames": 1 }, ... ] } } }
// "nickname" and "avatar" take any JSON value. Play-time entries count frames from Startup;
// advertisement events count from the previous event (the first from Show). Events: "shown",
// "clicked", "skipped", "completed", "rewardVerified" (with "verified", "amount", "name"),
// "rewardArrived" (with "valid"), "closed", "error", and the download states "idle",
// "downloadActive", "downloadPaused", "downloadFailed", "downloadFinished", "installed"; an
// event with "again": true goes to the second-chance listener.
#pragma once

#include <array>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "sdk/platform/Platform.h"

namespace vexa::sdk {

struct DevPlatformConfig {
  enum class LoginResult : int32_t { Success, Cancel, Error };
  struct Timed {
    int32_t afterFrames = 1;
  };
  struct PlayTimeMessage : Timed {
    int32_t code = 500;
  };
  struct PlayTimeError : Timed {
    std::string text;
  };
  struct AdEvent : Timed {
    std::string event;
    bool again = false;
    bool valid = true;     // rewardArrived
    bool verified = true;  // rewardVerified
    int32_t amount = 1;
    std::string name = "reward";
  };
  struct AdScript {
    int32_t loadDelayFrames = 1;
    std::optional<int32_t> loadErrorCode;  // set: the load fails
    std::string loadErrorMessage;
    std::vector<AdEvent> events;
  };

  bool signedIn = false;
  StoreUser user{"dev-player",
                 {{"nickname", "Dev Player"}, {"avatar", "https://example.invalid/avatar/dev-player.png"}}};
  LoginResult loginResult = LoginResult::Success;
  int32_t loginErrorCode = 80002;
  std::string loginErrorMessage = "login cancelled";
  int32_t loginDelayFrames = 1;
  std::vector<PlayTimeMessage> playTimeMessages = {PlayTimeMessage{{10}, 500}};
  std::vector<PlayTimeError> playTimeErrors;
  bool updateOpened = true;
  int32_t updateDelayFrames = 1;
  bool adInitSuccess = true;
  std::string adInitMessage = "development advertising SDK ready";
  int32_t adInitDelayFrames = 1;
  std::array<AdScript, kAdKindCount> ads = DefaultAds();

  // A watched-to-the-end video for the rewarded kinds, shown then closed for the others.
  static std::array<AdScript, kAdKindCount> DefaultAds();
  // Throws FormatException naming the file and the key on malformed input.
  static DevPlatformConfig FromJson(std::string_view text, const std::string& fileName);
  static DevPlatformConfig FromFile(const std::string& path);
};

class DevelopmentPlatform final : public ILoginSdk,
                                  public IPlayTimeKit,
                                  public IStoreUpdate,
                                  public IAdSdk,
                                  public std::enable_shared_from_this<DevelopmentPlatform> {
 public:
  // Main thread: registers its frame step with the dispatcher.
  explicit DevelopmentPlatform(DevPlatformConfig config);
  ~DevelopmentPlatform() override;

  // Installs a development platform as every service of the current runtime.
  static std::shared_ptr<DevelopmentPlatform> Install(DevPlatformConfig config = {});

  void Init(const LoginConfig& config) override;
  void GetCurrentUser(UserCallback done) override;
  void LoginWithPlatformAccount(UserCallback done) override;
  void Logout(DoneCallback done) override;

  void Init(const PlayTimeKitConfig& config, std::function<void(int32_t)> onMessage,
            std::function<void(std::string)> onError) override;
  void Startup(bool useStoreLogin, const std::string& loginId) override;
  void EnterGame() override;

  void UpdateGameAndFailToWeb(const std::string& appId, std::function<void(bool, std::exception_ptr)> done) override;

  void Init(std::function<void(bool, std::string)> done) override;
  void Load(AdKind kind, const AdSlot& slot, bool callbackOnMainThread, AdLoadListener listener) override;

  // Runs fn after `frames` frame steps, on the main thread or on the platform's thread.
  void Schedule(int32_t frames, bool onMainThread, std::function<void()> fn);

 private:
  class Ad;
  void Step();
  void OnQuit();
  void Stop();
  void Call(const std::string& what) const;
  void RunOnThread(std::function<void()> fn);

  DevPlatformConfig config_;
  struct Pending {
    int64_t dueFrame;
    bool onMainThread;
    std::function<void()> fn;
  };
  std::mutex scheduleLock_;
  int64_t frame_ = 0;
  std::vector<Pending> pending_;
  std::optional<StoreUser> signedInUser_;
  // Startup restarts the kit's timeline: messages of an earlier start are dropped.
  uint64_t kitGeneration_ = 0;
  std::function<void(int32_t)> kitOnMessage_;
  std::function<void(std::string)> kitOnError_;

  // The platform's own thread: answers arrive here, in order.
  std::mutex threadLock_;
  std::condition_variable threadWake_;
  std::deque<std::function<void()>> threadQueue_;
  bool stopping_ = false;
  std::thread thread_;
};

}  // namespace vexa::sdk
