// The loader's two kinds of task: a bundle being opened (with the tasks of its dependencies)
// and an asset request waiting for its bundle and its load. AssetBundleLoader owns and pools
// them and drives them from its per-frame passes.
#pragma once

#include <any>
#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "asset/AssetSettings.h"
#include "asset/BundleRefs.h"
#include "asset/ResourceLoader.h"
#include "core/MpscQueue.h"

namespace vexa::asset {

class AssetBundleLoadTask;

// A bundle task that needs the main thread: its open finished or its download reported. The
// generation tells a stale entry (the task was recycled since) from a live one.
struct ReadyBundleTask {
  AssetBundleLoadTask* task = nullptr;
  uint64_t generation = 0;
};
using ReadyBundleQueue = core::MpscQueue<ReadyBundleTask>;

// One bundle being opened, with the tasks of its dependencies that were pending when it was made.
class AssetBundleLoadTask {
 public:
  enum class LoadStep : int32_t { WaitingBundle = 0, WaitToCreateBundle = 1, LoadingBundle = 2, Done = 3 };

  // Where the task reports when it needs the main thread; set once, by the loader.
  void SetReadyQueue(std::shared_ptr<ReadyBundleQueue> queue) { readyQueue_ = std::move(queue); }
  uint64_t Generation() const noexcept { return generation_; }
  void Init(const std::string& bundleName, IBundleDownloadService* downloadService, int32_t priority,
            const std::string& assetPath, AssetRemoteLoadObserver observer);
  void ReSet();
  // A dependency still pending: this task waits for it and is told when it is done.
  void AddDepBundleTask(AssetBundleLoadTask* task);
  const std::vector<AssetBundleLoadTask*>& DepTasks() const noexcept { return _depLoadTask; }
  // This bundle and all its dependency tasks are done.
  bool IsDone();
  // A new bundle pass: what earlier walks found still waiting is asked again.
  static void BeginPass();
  bool CheckSelfIsDone(bool isCheckAssetBundle);
  // Download worker thread: the urgent download of this bundle ended.
  void FinishDownload(const std::string& bundleName, int32_t downloadError);
  bool IsRemoteLoading() const;
  // This task's own download is in flight (its dependencies not looked at).
  bool SelfRemoteLoading() const noexcept { return _isRemoteLoading.load(std::memory_order_acquire); }
  float LoadProgress() const;
  float RawProgress() const;
  // The opened bundle (nullptr when it failed or was never opened).
  engine::AssetBundlePtr Bundle() const;

  const std::string& BundleName() const noexcept { return _bundleName; }
  LoadStep Step() const noexcept { return _loadStep.load(std::memory_order_acquire); }
  void SetCheckDoneByAssetBundle(bool v) noexcept { _checkDoneByAssetBundle = v; }
  bool CheckDoneByAssetBundle() const noexcept { return _checkDoneByAssetBundle; }
  AssetLoadErrorType LoadErrorType() const noexcept { return _loadErrorType; }
  const std::string& ErrorMessage() const noexcept { return _errorMessage; }
  int32_t Priority() const noexcept { return _priority; }
  const std::string& AssetPath() const noexcept { return _assetPath; }
  // The dependency tasks are still to be made (the loader does that within its frame budget);
  // until then the task is not done.
  bool DepsPending() const noexcept { return depsPending_; }
  void SetDepsPending(bool v) noexcept { depsPending_ = v; }

  // Completion without walks: the loader marks a task whose own bundle is done, and a task is
  // finished once that holds for it and every dependency task it waits for.
  bool SelfDoneSeen() const noexcept { return selfDoneSeen_; }
  void SetSelfDoneSeen() noexcept { selfDoneSeen_ = true; }
  bool Finished() const noexcept { return finished_; }
  // Finishes the task if nothing holds it back; the dependents that this lets finish are
  // appended to `out` after it.
  void TryFinish(std::vector<AssetBundleLoadTask*>& out);

 private:
  void StartOpen(const std::string& path, uint64_t offset, bool quietIfMissing);
  void RequestDownload(const std::string& path);
  bool DepsDone(AssetBundleLoadTask* task, uint64_t mark, bool force);
  bool Finishable() const noexcept {
    return !finished_ && (_isDone || (selfDoneSeen_ && waitingDeps_ == 0 && !depsPending_));
  }

  std::string _bundleName;
  std::vector<AssetBundleLoadTask*> _depLoadTask;
  std::shared_ptr<engine::AssetBundleCreateRequest> _createRequest;
  bool _isDone = false;
  bool depsPending_ = false;
  // The bundle pass in which a walk found this task (or its closure) still waiting.
  uint64_t waitingInPass_ = 0;
  std::atomic<bool> _bundleIsDone{false};
  bool _checkDoneByAssetBundle = false;
  // Visit mark of the dependency walk (the walk's number), instead of a map of names.
  uint64_t _visitMark = 0;
  AssetLoadErrorType _loadErrorType = AssetLoadErrorType::None;
  std::string _errorMessage;
  std::chrono::steady_clock::time_point _beginTime;
  float _druation = 0.0f;
  std::string _assetPath;
  int32_t _bundleSize = 0;
  int32_t _priority = 0;
  AssetRemoteLoadObserver _remoteLoadObserver;
  std::atomic<bool> _isRemoteLoading{false};
  std::atomic<LoadStep> _loadStep{LoadStep::LoadingBundle};
  IBundleDownloadService* _downloadService = nullptr;
  // What a download needs if the open finds no file: the service and the observer to hand on.
  IBundleDownloadService* serviceIfMissing_ = nullptr;
  AssetRemoteLoadObserver observerIfMissing_;
  std::shared_ptr<ReadyBundleQueue> readyQueue_;
  uint64_t generation_ = 0;
  std::vector<AssetBundleLoadTask*> dependents_;
  int32_t waitingDeps_ = 0;
  bool selfDoneSeen_ = false;
  bool finished_ = false;
};

struct AssetLoadCallbackData {
  AssetLoadCallback _callback;
  std::any _param;
  void Execute(const AssetRefPtr& assetRef) const;
};

// One pending asset request, shared by every request for the same path.
class BundleAssetLoadTask {
 public:
  enum class LoadStep : int32_t { WaitingBundle = 0, LoadingAsset = 1, WaitingCallback = 2, Finish = 3 };
  enum class LoadPriority : int32_t { Normal = 0, High = 5, Immediately = 6 };

  LoadPriority Priority() const noexcept { return _loadPriority; }
  void SetPriority(LoadPriority p);
  void SetRequest(std::shared_ptr<engine::AssetBundleRequest> request);
  // The asynchronous load finished (forced at Immediately priority).
  bool IsDone();
  void ExecuteCallBack(const std::shared_ptr<BundleAssetRef>& assetRef);
  void AddCallback(AssetLoadCallbackData&& entry);
  // Back to the state of a fresh task, keeping the strings' and list's storage for the next one.
  void ReSet();

  std::shared_ptr<BundleRef> _bundleRef;
  std::shared_ptr<engine::AssetBundleRequest> _assetBundleRequest;
  std::string _assetName, _bundleName, _assetPath;
  const engine::AssetType* _type = nullptr;
  LoadStep _step = LoadStep::WaitingBundle;
  LoadPriority _loadPriority = LoadPriority::Normal;
  // The first callback lives in the task itself: most paths are requested once.
  AssetLoadCallbackData _firstCallback;
  bool _hasFirstCallback = false;
  std::vector<AssetLoadCallbackData> _callbackList;
  // The record handed to the callbacks, made by the first request that had to load.
  std::shared_ptr<BundleAssetRef> _loadingRecord;
  AssetLoadErrorType _errorType = AssetLoadErrorType::None;
  bool _finished = false;
  // The request only names its bundle; the asset pass resolves the bundle and its dependencies
  // (and starts their opens) within its frame budget.
  bool expanded_ = false;
  // Unbound by UnloadAll: the next expansion looks the path up again.
  bool rebind_ = false;
  // Counted among the requests that keep its unloadable bundle open.
  bool waitsOnUnloadable_ = false;

  // One count on the record is held per callback entry.
  int32_t CallbackCount() const noexcept {
    return (_hasFirstCallback ? 1 : 0) + static_cast<int32_t>(_callbackList.size());
  }
};

}  // namespace vexa::asset
