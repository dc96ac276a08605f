// The production loader: assets out of bundles, each bundle opened with its dependencies,
// shared through reference records, asynchronous requests answered once per frame in
// priority order, unreferenced bundles closed by the collector every tenth frame.
#pragma once

#include <any>
#include <atomic>
#include <chrono>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "asset/AssetSettings.h"
#include "asset/BundleRefs.h"
#include "asset/ResourceLoader.h"
#include "asset/TaskIndex.h"
#include "core/Delegate.h"

namespace vexa::asset {

class AssetBundleLoader;

// One bundle being opened, with the tasks of its dependencies that were pending when it was made.
class AssetBundleLoadTask {
 public:
  enum class LoadStep : int32_t { WaitingBundle = 0, WaitToCreateBundle = 1, LoadingBundle = 2, Done = 3 };

  void Init(const std::string& bundleName, IBundleDownloadService* downloadService, int32_t priority,
            const std::string& assetPath, AssetRemoteLoadObserver observer);
  void ReSet();
  void AddDepBundleTask(AssetBundleLoadTask* task) { _depLoadTask.push_back(task); }
  // This bundle and all its dependency tasks are done.
  bool IsDone();
  bool CheckSelfIsDone(bool isCheckAssetBundle);
  // Download worker thread: the urgent download of this bundle ended.
  void FinishDownload(const std::string& bundleName, int32_t downloadError);
  bool IsRemoteLoading() const;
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

 private:
  void StartOpen(const std::string& path, bool allowPacked);
  void GatherDeps(AssetBundleLoadTask* task, uint64_t mark, std::vector<AssetBundleLoadTask*>& order);

  std::string _bundleName;
  std::vector<AssetBundleLoadTask*> _depLoadTask;
  std::shared_ptr<engine::AssetBundleCreateRequest> _createRequest;
  bool _isDone = false;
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
};

struct AssetPathOfTask {
  std::string_view operator()(const BundleAssetLoadTask& t) const noexcept { return t._assetPath; }
};

class AssetBundleLoader : public IResourceLoader, public ISubPackageLoader {
 public:
  // The setting is shared with the asset manager, so changes through either are seen by both.
  explicit AssetBundleLoader(std::shared_ptr<AssetBundleLoaderSetting> setting);
  ~AssetBundleLoader() override;
  AssetBundleLoader(const AssetBundleLoader&) = delete;
  AssetBundleLoader& operator=(const AssetBundleLoader&) = delete;

  // IResourceLoader
  AssetRefPtr LoadAsset(const std::string& path, const engine::AssetType& type) override;
  bool IsAssetCached(const std::string& path) override;
  void LoadAssetAsync(const std::string& path, const engine::AssetType& type, AssetLoadCallback callback,
                      std::any param) override;
  void LoadAssetUrgent(const std::string& path, const engine::AssetType& type, AssetLoadCallback callback,
                       std::any param) override;
  void UnloadAsset() override;
  void UnloadAll(bool unloadAllLoadedObjects) override;
  void Dump() override;
  LocalAssetStatus GetAssetStatus(const std::string& path, const engine::AssetType& type) override;
  void SetCacheCapacity(int32_t capacity) override;
  void SetCacheLifeCycle(float seconds) override;

  // ISubPackageLoader
  void DownloadSubpackage(int32_t maxDownloadingTask, DownloadingProgressCallback downloadingProgressCallback,
                          double limitSpeed, bool isBackgroundDownloading, const std::vector<std::string>& tags,
                          bool isDownloadAll) override;
  void PauseDownloading() override;
  void SetLimitSpeed(double limitSpeed) override;
  void SetAllowDownloadInBackground(bool isAllowed) override;
  void SetCarrierDataNetworkDownloading(bool isAllowed) override;
  bool GetCarrierDataNetworkDownloadingAllowed() override;
  bool IsBackgroundDownloadAllowed() override;
  void SetCdnUrl(const std::string& urlsStr) override;
  void SetCdnUrl(const std::vector<std::string>& urls) override;
  void SetSucNotificationStr(const std::string& str) override;
  void SetFailNotificationStr(const std::string& str) override;
  void SetKeepAliveNotificationStr(const std::string& str) override;
  std::optional<std::map<std::string, int64_t>> GetTag2SizeDic() override;
  bool IsSubpackageReady(const std::optional<std::string>& tag) override;
  bool IsHardDiskEnough() override;
  int64_t CalcUnCompleteChunkSizeForTag(const std::string& tag) override;
  int64_t GetSizeToDownloadOfTag(const std::string& tag) override;
  int64_t GetTagSize(const std::string& tag) override;
  void GetSubPackageSize(int64_t& totalSize, int64_t& completeSize) override;
  void SetAssetLoadExceptionObserver(AssetLoadExceptionObserver observer) override;
  void SetAssetRemoteLoadObserver(AssetRemoteLoadObserver observer) override;
  void SetTagStatusObserver(TagStatusObserver observer) override;
  void CheckRemoteFileStatus(RemoteFileStatusCallback remote) override;

  // The per-frame step: bundle pass, asset pass, and a collection every tenth frame.
  void Update();
  void CheckBundleLoadTask();
  void CheckAssetLoadTask();
  // Download callback of a synchronous load's placeholder (any thread).
  void CheckBundleLoadTask(const std::string& bundleName, int32_t downloadError);

  // Read access for diagnostics and tests.
  const CachedBundleDict& CachedBundles() const noexcept { return _cachedBundleDict; }
  const CachedAssetDict& CachedAssets() const noexcept { return _cachedAssetDict; }
  const CachedBundleDict& LoadingBundles() const noexcept { return _loadingBundleDict; }
  size_t PendingAssetTasks() const noexcept { return _assetLoadTaskDict.size(); }
  size_t PendingBundleTasks() const noexcept { return _bundleLoadTaskDict.size(); }
  const BundleAssetLoadTask* FindAssetTask(const std::string& path) const;
  const AssetBundleLoadTask* FindBundleTask(const std::string& bundleName) const;
  size_t PooledBundleTasks() const noexcept { return _loadTaskCache.size(); }
  DefaultBundleCollector& Collector() noexcept { return *_bundleGcStrategy; }
  IBundleDownloadService* DownloadService() noexcept { return _downloadService.get(); }
  const std::shared_ptr<AssetBundleLoaderSetting>& Setting() const noexcept { return _setting; }
  // Scene bundles kept open while their scenes are loaded.
  CachedBundleDict& LoadedSceneBundles() noexcept { return _loadedSceneBundleDict; }

 private:
  void m_LoadAssetAsync(const std::string& path, const engine::AssetType& type, AssetLoadCallback callback,
                       std::any param, BundleAssetLoadTask::LoadPriority priority);
  BundleAssetLoadTask* GetBundleAssetLoadTask(const std::string& path, const std::string& bundleName,
                                              const std::string& assetName, const engine::AssetType& type,
                                              BundleAssetLoadTask::LoadPriority priority);
  BundleAssetLoadTask* NewAssetTask();
  void RecycleAssetTask(BundleAssetLoadTask* task);
  // `cached` tells whether the record came from the open bundles.
  std::shared_ptr<BundleRef> CreateBundleRef(const std::string& abName, bool* cached = nullptr);
  AssetBundleLoadTask* CreateAssetBundleTask(const std::string& abName, const std::string& assetPath, int32_t priority);
  // Opens a bundle and its dependencies at once. nullptr only when a download of it is pending.
  std::shared_ptr<BundleRef> LoadBundle(const std::string& abName, const std::string& assetPath);
  void LogAbsence(const std::string& path) const;
  bool WarnNoService() const;

  std::shared_ptr<AssetBundleLoaderSetting> _setting;
  CachedBundleDict _cachedBundleDict;
  CachedAssetDict _cachedAssetDict;
  CachedBundleDict _loadingBundleDict;
  TaskIndex<BundleAssetLoadTask, AssetPathOfTask> _assetLoadTaskDict;
  std::vector<BundleAssetLoadTask*> _pendingAssetTasks;  // request order
  // Asset tasks are made in blocks and reused, so a burst of requests costs few allocations.
  std::vector<std::unique_ptr<BundleAssetLoadTask[]>> _assetTaskBlocks;
  std::vector<BundleAssetLoadTask*> _assetTaskPool;
  std::unordered_map<std::string, AssetBundleLoadTask*> _bundleLoadTaskDict;
  std::vector<AssetBundleLoadTask*> _pendingBundleTasks;  // request order
  std::vector<std::unique_ptr<AssetBundleLoadTask>> _allBundleTasks;  // owner of every bundle task
  std::deque<AssetBundleLoadTask*> _loadTaskCache;
  std::vector<AssetBundleLoadTask*> _completedloadTaskList;
  CachedBundleDict _loadedSceneBundleDict;
  std::unique_ptr<DefaultBundleCollector> _bundleGcStrategy;
  std::unique_ptr<IBundleDownloadService> _downloadService;
  AssetLoadExceptionObserver _errorObserver;
  AssetRemoteLoadObserver _remoteLoadObserver;
  std::mutex _cancelQueueMutex;
  std::deque<std::string> _cancelDelayReleaseBundleQueue;
  std::vector<AssetBundleLoadTask*> completeBundleList;
  std::vector<std::vector<BundleAssetLoadTask*>> completeAssetLists;  // one per nesting level
  int32_t _assetPassDepth = 0;
  core::Action _updateAction;
};

}  // namespace vexa::asset
