// The two loaders besides the bundle loader. ResourceLoader (type 1) loads the app's built-in
// resources by path with a limit on loads in flight and drops unreferenced records every 30
// frames. AssetDataBaseLoader (type 2) stands for the editor's asset database, which a device
// does not have: every asset request answers none. Both forward scenes to the engine.
#pragma once

#include <any>
#include <atomic>
#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "asset/AssetSettings.h"
#include "asset/LoadTasks.h"
#include "asset/ResourceLoader.h"
#include "core/Delegate.h"
#include "engine/Resources.h"

namespace vexa::asset {

// A loaded built-in resource (or, for the editor database loader, an editor asset).
class ResourceAssetRef : public IAssetRef {
 public:
  // The strings and the pointer are taken by value and moved in, so a caller that passes
  // temporaries pays for no copy. The record starts with a count of zero: it is unreferenced until
  // someone calls Retain.
  ResourceAssetRef(std::shared_ptr<engine::Object> assetObject, std::string name, std::string assetPath)
      : _assetObject(std::move(assetObject)), _name(std::move(name)), _assetPath(std::move(assetPath)) {}
  // Counts may also change from finalisation on another thread.
  void Retain() override { _refCount.fetch_add(1, std::memory_order_acq_rel); }
  // Reaching zero destroys nothing here. The record only becomes one that the collector may drop
  // on a later pass, so a Retain that arrives before then keeps it cached.
  void Release() override { _refCount.fetch_sub(1, std::memory_order_acq_rel); }
  // The acquire load pairs with the release half of Release: whoever reads the lowered count also
  // sees what the other thread wrote before letting go.
  int32_t RefCount() const override { return _refCount.load(std::memory_order_acquire); }
  // Holding the shared pointer does not prove that the engine still has the object, so liveness is
  // asked on each call. The answer can turn to null while the record is still cached and counted;
  // callers should check it each time.
  std::shared_ptr<engine::Object> AssetObject() const override {
    return engine::IsAlive(_assetObject.get()) ? _assetObject : nullptr;
  }
  const std::string& AssetName() const noexcept { return _name; }
  const std::string& AssetPath() const noexcept { return _assetPath; }

 private:
  std::shared_ptr<engine::Object> _assetObject;
  std::string _name;
  std::string _assetPath;
  // Counts holders of the record, not owners of the shared pointers. Two Retain calls and one
  // Release leave 1, however many shared_ptr copies exist.
  std::atomic<int32_t> _refCount{0};
};

using EditorAssetRef = ResourceAssetRef;
using ResourceAssetDict = std::unordered_map<std::string, std::shared_ptr<ResourceAssetRef>>;

// One load and everybody who waits for it. The loader's table, order list and queue hold it by
// shared pointer, so removing it from one of them does not end it for the others.
struct ResourceAssetLoadTask {
  std::string _assetPath;
  // Not owned: the type object has to outlive the task.
  const engine::AssetType* _type = nullptr;
  // A list, so several requests can wait on a single engine request, each entry with its own
  // callback and parameter.
  std::vector<AssetLoadCallbackData> _callbackList;
  std::shared_ptr<engine::ResourceRequest> _request;  // none while waiting for a slot
};

// Decides which records leave the cache. It gets the loader's own table by reference and erases in
// place, so iterators into that table must not be kept across a call.
class IResourceCollector {
 public:
  // Virtual because the loader owns its collector through a unique_ptr to this base and deletes it
  // that way.
  virtual ~IResourceCollector() = default;
  virtual void Collect(ResourceAssetDict& cachedAssetDict) = 0;
  virtual void CollectAll(ResourceAssetDict& cachedAssetDict) = 0;
};

class DefaultResourceCollector : public IResourceCollector {
 public:
  // Counted in calls, not in time: with one call per frame, 30 calls are half a second at 60
  // frames per second and a full second at 30.
  static constexpr int32_t kFrames = 30;
  // Every 30th call drops the records nobody counts.
  void Collect(ResourceAssetDict& cachedAssetDict) override;
  void CollectAll(ResourceAssetDict& cachedAssetDict) override;

 private:
  int32_t count = 0;
  // Holds keys by value, so an entry stays valid after the record it names was erased from the
  // table.
  std::vector<std::string> unloadAssetList;
};

// Scene forwarding shared by the two loaders: the engine loads built-in scenes by name.
class EngineSceneLoader {
 protected:
  // Expects a scene name, not a path; both loaders have a SceneNameOf that turns one into the
  // other.
  static void LoadEngineScene(const std::string& sceneName, int32_t loadMode);
  static void LoadEngineSceneAsync(const std::string& sceneName, int32_t loadMode, SceneLoadCallback callback,
                                   std::any param);
  static void UnloadEngineSceneAsync(const std::string& sceneName, SceneLoadCallback callback, std::any param);
  // The name is taken by value so the routine has its own copy; a reference could dangle once the
  // caller's string is gone.
  static engine::Routine LoadEngineSceneRoutine(std::string sceneName, int32_t loadMode);
  static engine::Routine UnloadEngineSceneRoutine(std::string sceneName);
  // Reports the operation's progress at once and then every frame until it is done.
  static engine::Routine ProgressRoutine(engine::AsyncSceneOperationPtr op, SceneLoadCallback callback, std::any param);
};

class ResourceLoader : public IResourceLoader, private EngineSceneLoader {
 public:
  explicit ResourceLoader(ResourceLoaderSetting setting);
  ~ResourceLoader() override;
  // Deleting the copy operations also suppresses the implicit moves, so a loader keeps its address
  // for life.
  ResourceLoader(const ResourceLoader&) = delete;
  ResourceLoader& operator=(const ResourceLoader&) = delete;

  AssetRefPtr LoadAsset(const std::string& path, const engine::AssetType& type) override;
  // True for any path, loaded or not, so the answer says nothing about whether a load would
  // succeed.
  bool IsAssetCached(const std::string&) override { return true; }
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
  // Does nothing and ignores the flag: cached records and pending requests stay as they are.
  void UnloadAll(bool) override {}
  void Dump() override;
  LocalAssetStatus GetAssetStatus(const std::string& path, const engine::AssetType& type) override;
  // Both cache settings are ignored here, while the bundle loader passes them on to its collector.
  void SetCacheCapacity(int32_t) override {}
  void SetCacheLifeCycle(float) override {}

  // The per-frame step: finished loads answer, waiting ones start, then the collector.
  void Update();
  std::string SceneNameOf(const std::string& path) const;

  // A view of the live table, not a snapshot: Update may add or drop records, so look entries up
  // again afterwards.
  const ResourceAssetDict& CachedAssets() const noexcept { return _cachedAssetDict; }
  int32_t ParallelLoadCount() const noexcept { return _parallelLoadCount; }
  // Reads the queue for a load slot, while PendingTasks reads the table of tasks by key; the two
  // numbers need not agree.
  size_t WaitingTasks() const noexcept { return _assetToLoadTaskQueue.size(); }
  size_t PendingTasks() const noexcept { return _assetLoadTaskDict.size(); }

 private:
  void StartTask(const std::shared_ptr<ResourceAssetLoadTask>& task);

  ResourceAssetDict _cachedAssetDict;
  std::unordered_map<std::string, std::shared_ptr<ResourceAssetLoadTask>> _assetLoadTaskDict;
  // The table above has no defined iteration order, so request order is kept separately.
  std::vector<std::shared_ptr<ResourceAssetLoadTask>> pendingOrder_;  // request order
  std::deque<std::shared_ptr<ResourceAssetLoadTask>> _assetToLoadTaskQueue;
  // A plain integer, like the unlocked containers around it: requests and Update must run on one
  // thread. Only the records' counts are made for use from several.
  int32_t _parallelLoadCount = 0;
  std::unique_ptr<IResourceCollector> _resourceCollector;
  ResourceLoaderSetting _setting;
  std::vector<std::shared_ptr<ResourceAssetLoadTask>> _tempTaskList;
  core::Action updateAction_;
};

class AssetDataBaseLoader : public IResourceLoader, private EngineSceneLoader {
 public:
  // One request packed up for AnswerNextFrame. Path, callback and parameter are owned copies that
  // outlast the requesting call; Type is only a pointer, so its target must live until the answer.
  struct AsyncLoadParam {
    std::string Path;
    const engine::AssetType* Type = nullptr;
    AssetLoadCallback Callback;
    std::any Param;
  };

  explicit AssetDataBaseLoader(AssetDataBaseLoaderSetting setting);
  ~AssetDataBaseLoader() override;
  AssetDataBaseLoader(const AssetDataBaseLoader&) = delete;
  AssetDataBaseLoader& operator=(const AssetDataBaseLoader&) = delete;

  // A device has no editor database: nothing is ever found.
  AssetRefPtr LoadAsset(const std::string&, const engine::AssetType&) override { return nullptr; }
  // True although LoadAsset returns null for the same path; use GetAssetStatus to learn whether an
  // asset exists.
  bool IsAssetCached(const std::string&) override { return true; }
  void LoadAssetAsync(const std::string& path, const engine::AssetType& type, AssetLoadCallback callback,
                      std::any param) override;
  void LoadAssetUrgent(const std::string& path, const engine::AssetType& type, AssetLoadCallback callback,
                       std::any param) override;
  void LoadScene(const std::string& path, int32_t loadMode) override;
  engine::Routine LoadSceneAsync(const std::string& path, int32_t loadMode) override;
  void LoadSceneAsync(const std::string& path, int32_t loadMode, SceneLoadCallback callback, std::any param) override;
  void UnloadSceneAsync(const std::string& path, SceneLoadCallback callback, std::any param) override;
  engine::Routine UnloadSceneAsync(const std::string& path) override;
  // LoadAsset never hands out a record, so there is nothing to release.
  void UnloadAsset() override {}
  void UnloadAll(bool) override {}
  void Dump() override;
  LocalAssetStatus GetAssetStatus(const std::string&, const engine::AssetType&) override {
    return LocalAssetStatus::NonExistent;
  }
  void SetCacheCapacity(int32_t) override {}
  void SetCacheLifeCycle(float) override {}

  void Update();
  std::string TryAddPrefixPath(const std::string& path) const;
  static std::string TryRemoveAssetsPrefix(const std::string& path);
  std::string SceneNameOf(const std::string& path) const;

 private:
  // Takes the request by value, so the routine still owns the callback when it runs in a later
  // frame.
  static engine::Routine AnswerNextFrame(AsyncLoadParam param);

  AssetDataBaseLoaderSetting _setting;
  ResourceAssetDict _assetDict;
  int32_t frameCount = 0;
  std::vector<std::string> _unloadList;
  core::Action updateAction_;
  bool registered_ = false;
};

}  // namespace vexa::asset
