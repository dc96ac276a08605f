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
#include "asset/LoadTasks.h"
#include "asset/ResourceLoader.h"
#include "asset/TaskIndex.h"
#include "core/Delegate.h"

namespace vexa::asset {

class AssetBundleLoader;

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
  void LoadScene(const std::string& path, int32_t loadMode) override;
  engine::Routine LoadSceneAsync(const std::string& path, int32_t loadMode) override;
  void LoadSceneAsync(const std::string& path, int32_t loadMode, SceneLoadCallback callback, std::any param) override;
  void UnloadSceneAsync(const std::string& path, SceneLoadCallback callback, std::any param) override;
  engine::Routine UnloadSceneAsync(const std::string& path) override;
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
  // The scene pass: scene tasks' progress, then the head of the command queue.
  void CheckSceneLoadTask();
  // Download callback of a synchronous load's placeholder (any thread).
  void CheckBundleLoadTask(const std::string& bundleName, int32_t downloadError);

  // Read access for diagnostics and tests.
  const CachedBundleDict& CachedBundles() const noexcept { return _cachedBundleDict; }
  const CachedAssetDict& CachedAssets() const noexcept { return _cachedAssetDict; }
  const CachedBundleDict& LoadingBundles() const noexcept { return _loadingBundleDict; }
  // Requests not answered yet, including those whose callbacks wait for the next frame.
  size_t PendingAssetTasks() const noexcept { return _assetLoadTaskDict.size() + readyTasks_.size(); }
  size_t PendingBundleTasks() const noexcept { return _bundleLoadTaskDict.size(); }
  const BundleAssetLoadTask* FindAssetTask(const std::string& path) const;
  const AssetBundleLoadTask* FindBundleTask(const std::string& bundleName) const;
  size_t PooledBundleTasks() const noexcept { return _loadTaskCache.size(); }
  DefaultBundleCollector& Collector() noexcept { return *_bundleGcStrategy; }
  IBundleDownloadService* DownloadService() noexcept { return _downloadService.get(); }
  const std::shared_ptr<AssetBundleLoaderSetting>& Setting() const noexcept { return _setting; }
  // Main-thread time per frame for starting requests (expansion, asset loads), their callbacks
  // and the collection's closes; 1.5 ms unless changed. Each frame makes some progress even
  // with no time left.
  void SetFrameBudget(std::chrono::microseconds budget) noexcept { frameBudget_ = budget; }
  // Scene bundles kept open while their scenes are loaded.
  CachedBundleDict& LoadedSceneBundles() noexcept { return _loadedSceneBundleDict; }
  const std::deque<std::shared_ptr<SceneCommandBase>>& SceneCommands() const noexcept { return _sceneCommandQueue; }
  size_t PendingSceneTasks() const noexcept { return _sceneLoadTaskDict.size(); }

 private:
  void m_LoadAssetAsync(const std::string& path, const engine::AssetType& type, AssetLoadCallback callback,
                        std::any param, BundleAssetLoadTask::LoadPriority priority);
  BundleAssetLoadTask* GetBundleAssetLoadTask(const std::string& path, const std::string& bundleName,
                                              const std::string& assetName, const engine::AssetType& type,
                                              BundleAssetLoadTask::LoadPriority priority);
  void ExpandAssetTask(BundleAssetLoadTask* task);
  void ReportLoadError(AssetLoadErrorType error, const std::string& message);
  // Drops what a pending request holds of the tables UnloadAll empties; the next pass binds it
  // again to whatever the (reloaded) index says.
  void UnbindAssetTask(BundleAssetLoadTask* task);
  BundleAssetLoadTask* NewAssetTask();
  void RecycleAssetTask(BundleAssetLoadTask* task);
  BundleRef* FindBundleRecord(const std::string& abName) const;
  // Requests waiting for assets of an unloadable bundle keep it open until the last is served.
  void WaitForUnloadable(BundleAssetLoadTask* task);
  void DoneWithUnloadable(BundleAssetLoadTask* task);
  // `cached` tells whether the record came from the open bundles.
  std::shared_ptr<BundleRef> CreateBundleRef(const std::string& abName, bool* cached = nullptr);
  AssetBundleLoadTask* CreateAssetBundleTask(const std::string& abName, const std::string& assetPath, int32_t priority);
  // Makes the dependency tasks of queued bundle tasks, oldest first, until the deadline (all of
  // them without one). A long chain thus opens over several frames instead of stalling one.
  void ExpandBundleTasks(const std::chrono::steady_clock::time_point* deadline);
  // A synchronous load needs this task done: the next passes finish its opens at once.
  void ForceBundleTask(AssetBundleLoadTask* task);
  // The deadline of this frame's budget, or none while a synchronous load forces its way.
  const std::chrono::steady_clock::time_point* FrameDeadline() const noexcept {
    return inUpdate_ && forcing_ == 0 ? &budgetEnd_ : nullptr;
  }
  // Opens a bundle and its dependencies at once. nullptr only when a download of it is pending.
  std::shared_ptr<BundleRef> LoadBundle(const std::string& abName, const std::string& assetPath);
  void LogAbsence(const std::string& path) const;
  engine::Routine DoLoadSceneCoroutine(std::shared_ptr<SceneLoadCommand> command, std::weak_ptr<int> life);
  engine::Routine DoUnLoadSceneCoroutine(std::shared_ptr<SceneUnloadCommand> command, std::weak_ptr<int> life);
  engine::Routine RunQueuedCommand(std::shared_ptr<SceneCommandBase> command, std::weak_ptr<int> life);
  bool InSceneQueue(const SceneCommandBase* command) const;
  // Closes a scene's bundle outright: out of the open bundles, its count and assets dropped.
  void CloseSceneBundle(const std::shared_ptr<BundleRef>& bundle, bool unloadAllLoadedObjects);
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
  std::vector<AssetBundleLoadTask*> _pendingBundleTasks;              // request order
  std::vector<std::unique_ptr<AssetBundleLoadTask>> _allBundleTasks;  // owner of every bundle task
  std::deque<AssetBundleLoadTask*> _loadTaskCache;
  std::vector<AssetBundleLoadTask*> _completedloadTaskList;
  CachedBundleDict _loadedSceneBundleDict;
  std::deque<std::shared_ptr<SceneCommandBase>> _sceneCommandQueue;
  std::unordered_map<std::string, std::shared_ptr<SceneLoadTaskBase>> _sceneLoadTaskDict;
  std::vector<std::string> _loadedSceneList;
  // Scene routines outlive no loader: they stop at their next step once this is gone.
  std::shared_ptr<int> life_ = std::make_shared<int>(0);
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
  // Finished requests whose callbacks did not fit into their frame's budget, in priority order.
  std::vector<BundleAssetLoadTask*> readyTasks_;
  // Bundle tasks dropped by UnloadAll while waiting for a download; recycled once it reported.
  std::vector<AssetBundleLoadTask*> abandonedBundleTasks_;
  // Bundle tasks whose dependency tasks are still to be made.
  std::deque<AssetBundleLoadTask*> expandQueue_;
  // Bundle tasks whose open finished or whose download reported, pushed by the bundle worker and
  // the download worker; the bundle pass looks at these and at nothing else.
  std::shared_ptr<ReadyBundleQueue> readyOpens_ = std::make_shared<ReadyBundleQueue>();
  // Tasks a synchronous load waits for (their opens are finished on the main thread).
  std::vector<ReadyBundleTask> forcedBundleTasks_;
  // Tasks that finished outside a pass (when their dependency tasks were made).
  std::vector<AssetBundleLoadTask*> finishedBundleTasks_;
  std::chrono::microseconds frameBudget_{1500};
  std::chrono::steady_clock::time_point budgetEnd_{};
  bool inUpdate_ = false;
  // Synchronous loads in progress: they need every task expanded, whatever the budget.
  int32_t forcing_ = 0;
  bool collectPending_ = false;
  // Unloadable bundle name -> requests still waiting for one of its assets.
  std::unordered_map<std::string, int32_t> unloadableWaiting_;
};

}  // namespace vexa::asset
