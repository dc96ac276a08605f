// The runtime owns everything a process would hold in statics: time, preferences, the log, the
// scene, the per-subsystem state behind every static facade, and the threads those start.
// Exactly one runtime exists at a time; the thread that creates it is the main thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <typeindex>
#include <vector>

#include "engine/Log.h"
#include "engine/Prefs.h"
#include "engine/Time.h"

namespace vexa::engine {

class GameObject;
class Behaviour;

struct DeviceInfo {
  std::string graphicsDeviceType = "Null";
  int32_t processorCount = 0;       // 0: read from the machine
  int32_t processorFrequency = -1;  // MHz; -1: read from the machine
  int32_t systemMemorySize = -1;    // MB; -1: read from the machine
  int32_t graphicsShaderLevel = 0;
  bool supportsInstancing = false;
  bool supportsShadows = false;
  std::string deviceModel = "headless";
};

// What the platform reports about connectivity.
enum class NetworkReachability : int32_t {
  NotReachable = 0,
  ReachableViaCarrierDataNetwork = 1,
  ReachableViaLocalAreaNetwork = 2,
};

struct RuntimeConfig {
  std::string dataPath;             // the app archive file
  std::string streamingAssetsPath;  // empty: "<dataPath>!/assets"
  std::string persistentDataPath;   // writable folder; created if missing
  std::string buildGUID;            // empty: read from the app archive by the file system
  std::string platform = "Android";
  std::shared_ptr<Clock> clock;                    // empty: a real clock
  std::vector<std::shared_ptr<LogSink>> logSinks;  // empty: stderr
  DeviceInfo device;
  NetworkReachability reachability = NetworkReachability::ReachableViaLocalAreaNetwork;
};

// Base of per-runtime state objects; destroyed in reverse order of creation.
class RuntimeState {
 public:
  virtual ~RuntimeState() = default;
};

class Runtime {
 public:
  explicit Runtime(RuntimeConfig config);
  ~Runtime();
  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;

  // The live runtime; throws InvalidOperationException when there is none.
  static Runtime& Current();
  static Runtime* TryCurrent() noexcept { return s_current.load(std::memory_order_acquire); }

  // One frame: starts, physics steps at 0.02 s, per-frame hooks, routines, after-per-frame hooks.
  void Tick(double deltaSeconds);
  void RaisePause(bool pause);
  void RaiseFocus(bool hasFocus);
  // Runs the quit path once: every behaviour's OnApplicationQuit, then isPlaying turns false.
  void RaiseQuit();
  // Destroys every scene object that does not survive scene changes.
  void ChangeScene();

  bool IsMainThread() const noexcept { return std::this_thread::get_id() == mainThread_; }
  std::thread::id mainThreadId() const noexcept { return mainThread_; }

  const RuntimeConfig& config() const noexcept { return config_; }
  const Time::State& time() const noexcept { return time_; }
  Time::State& mutableTime() noexcept { return time_; }
  Clock& clock() const noexcept { return *config_.clock; }
  Prefs::Store& prefs() noexcept { return *prefs_; }

  // Application facts.
  const std::string& buildGUID() const noexcept { return buildGUID_; }
  void SetBuildGUID(std::string guid) { buildGUID_ = std::move(guid); }
  bool isPlaying() const noexcept { return playing_.load(); }
  bool quitRequested() const noexcept { return quitRequested_.load(); }
  void RequestQuit() noexcept { quitRequested_.store(true); }
  // Frames per second the runner aims at; kNoTargetFrameRate lets it run as fast as it can.
  static constexpr int32_t kNoTargetFrameRate = -1;
  int32_t targetFrameRate = kNoTargetFrameRate;
  // Seconds without input before the screen may dim, or one of the two special values: never,
  // or whatever the device's own setting says (the default).
  static constexpr int32_t kSleepNever = -1;
  static constexpr int32_t kSleepAsDeviceSetting = -2;
  int32_t sleepTimeout = kSleepAsDeviceSetting;
  NetworkReachability reachability() const noexcept { return reachability_.load(); }
  void SetReachability(NetworkReachability r) noexcept { reachability_.store(r); }
  bool hasFocus() const noexcept { return focus_.load(); }
  bool paused() const noexcept { return paused_.load(); }

  void WriteLog(LogLevel level, std::string_view line);
  void AddLogSink(std::shared_ptr<LogSink> sink);

  // Per-runtime state of a facade, created on first use. Safe from any thread.
  template <class T>
  T& State() {
    const size_t slot = SlotOf<T>();
    if (slot < kFastSlots) {
      if (void* p = fast_[slot].load(std::memory_order_acquire)) return *static_cast<T*>(p);
    }
    return *static_cast<T*>(CreateState(
        slot, [] { return std::unique_ptr<RuntimeState>(new T()); },
        [](RuntimeState* s) -> void* { return static_cast<T*>(s); }));
  }
  template <class T>
  T* TryState() {
    const size_t slot = SlotOf<T>();
    if (slot < kFastSlots) return static_cast<T*>(fast_[slot].load(std::memory_order_acquire));
    return static_cast<T*>(FindState(slot));
  }

  // Scene registry, used by GameObject and Behaviour.
  void RegisterObject(std::shared_ptr<GameObject> obj);
  void RegisterBehaviour(Behaviour* behaviour);
  const std::vector<std::shared_ptr<GameObject>>& sceneObjects() const noexcept { return objects_; }

 private:
  static constexpr size_t kFastSlots = 256;
  static size_t NextSlot();
  // One slot per type, shared by State and TryState.
  template <class T>
  static size_t SlotOf() {
    static const size_t slot = NextSlot();
    return slot;
  }
  void* CreateState(size_t slot, std::unique_ptr<RuntimeState> (*make)(), void* (*cast)(RuntimeState*));
  void* FindState(size_t slot);
  template <class Fn>
  void ForEachBehaviour(Fn&& fn);
  void RunStarts();
  void CollectDestroyed();

  static std::atomic<Runtime*> s_current;

  RuntimeConfig config_;
  std::thread::id mainThread_;
  Time::State time_;
  double fixedAccumulator_ = 0.0;
  std::unique_ptr<Prefs::Store> prefs_;
  std::string buildGUID_;
  std::atomic<bool> playing_{true};
  std::atomic<bool> quitRequested_{false};
  std::atomic<bool> quitDone_{false};
  std::atomic<bool> focus_{true};
  std::atomic<bool> paused_{false};
  std::atomic<NetworkReachability> reachability_;

  std::mutex logMutex_;
  std::vector<std::shared_ptr<LogSink>> sinks_;

  std::recursive_mutex stateMutex_;
  std::atomic<void*> fast_[kFastSlots] = {};
  struct StateEntry {
    size_t slot;
    std::unique_ptr<RuntimeState> state;
    void* typed;
  };
  std::vector<StateEntry> states_;  // creation order

  std::vector<std::shared_ptr<GameObject>> objects_;
  std::vector<std::weak_ptr<Behaviour>> behaviours_;
  std::vector<std::weak_ptr<Behaviour>> pendingStart_;
  bool ticking_ = false;
};

// Application facts as the engine exposes them, for the current runtime.
class Application {
 public:
  static const std::string& dataPath();
  static const std::string& streamingAssetsPath();
  static const std::string& persistentDataPath();
  static const std::string& buildGUID();
  static const std::string& platform();
  static bool isPlaying();
  // Asks the runner to end the main loop after this frame.
  static void Quit();
  static NetworkReachability internetReachability();
  static int32_t targetFrameRate();
  static void set_targetFrameRate(int32_t fps);
};

enum class RenderTextureFormat : int32_t;  // RenderPipeline.h

// Device facts for the start-up device line, and what the graphics device can render.
class SystemInfo {
 public:
  static std::string graphicsDeviceType();
  static int32_t processorCount();
  static int32_t processorFrequency();
  static int32_t systemMemorySize();
  static int32_t graphicsShaderLevel();
  static bool supportsInstancing();
  static bool supportsShadows();
  static std::string deviceModel();
  // Starts as a device that renders every format; a test or a runner replaces the list to stand
  // for a weaker device (RenderPipeline.cpp).
  static bool SupportsRenderTextureFormat(RenderTextureFormat format);
  static void SetSupportedRenderTextureFormats(std::vector<RenderTextureFormat> formats);
  // The concrete format the default high-dynamic-range format stands for on this device.
  static RenderTextureFormat DefaultHDRFormat();
};

}  // namespace vexa::engine
