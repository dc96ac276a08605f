// Reference-counted handles of loaded assets and open bundles, and the collector that closes
// bundles nobody holds any more after a stay in a small cache.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "asset/AssetSettings.h"
#include "core/LRUCache.h"
#include "engine/AssetBundle.h"
#include "engine/Assets.h"

namespace vexa::asset {

// What every load hands out. Whoever keeps it past the call Retains it and Releases it once.
class IAssetRef {
 public:
  virtual ~IAssetRef() = default;
  virtual void Retain() = 0;
  virtual void Release() = 0;
  virtual int32_t RefCount() const = 0;
  // The loaded object; nullptr when there is none or it was destroyed.
  virtual std::shared_ptr<engine::Object> AssetObject() const = 0;
};

using AssetRefPtr = std::shared_ptr<IAssetRef>;

class BundleAssetRef;
class BundleRef;

class IBundleRef {
 public:
  virtual ~IBundleRef() = default;
  virtual void Retain() = 0;
  virtual void Release(BundleAssetRef* assetRef) = 0;
};

using CachedBundleDict = std::unordered_map<std::string, std::shared_ptr<BundleRef>>;
using CachedAssetDict = std::unordered_map<std::string, std::shared_ptr<BundleAssetRef>>;

class IBundleCollector;

// How bundle records reach their collector. Records outlive a loader when scripts still hold
// them (a second AssetManager.Init, a reload after an update); the collector severs the link
// as it goes, and a release that comes later, from any thread, reaches nothing.
class CollectorLink {
 public:
  explicit CollectorLink(IBundleCollector* collector) : collector_(collector) {}
  void OnRefCountToZero(const BundleRef* bundleRef);
  void Sever();

 private:
  std::mutex mutex_;
  IBundleCollector* collector_;
};

class IBundleCollector {
 public:
  IBundleCollector() : link_(std::make_shared<CollectorLink>(this)) {}
  IBundleCollector(const IBundleCollector&) = delete;
  IBundleCollector& operator=(const IBundleCollector&) = delete;
  virtual ~IBundleCollector() { link_->Sever(); }
  const std::shared_ptr<CollectorLink>& Link() const noexcept { return link_; }
  virtual void Collect(CachedBundleDict& cachedBundleDict, CachedAssetDict& cachedAssetDict) = 0;
  virtual void CollectAll(CachedBundleDict& cachedBundleDict, CachedAssetDict& cachedAssetDict) = 0;
  virtual void OnRefCountToZero(const BundleRef* bundleRef) = 0;
  virtual void SetCachedBundleLifeCycle(float lifeCycle) = 0;
  virtual void SetCachedBundleLimit(int32_t limit) = 0;

 private:
  std::shared_ptr<CollectorLink> link_;
};

class BundleAssetRef : public IAssetRef {
 public:
  BundleAssetRef(std::string assetPath, std::string bundleName, std::string assetName,
                 std::shared_ptr<engine::Object> assetObject, std::shared_ptr<BundleRef> bundleRef);

  void Retain() override;
  void Release() override;
  int32_t RefCount() const override { return _refCount.load(std::memory_order_acquire); }
  std::shared_ptr<engine::Object> AssetObject() const override;
  void SetAssetObject(std::shared_ptr<engine::Object> obj);
  // The object as stored, destroyed or not.
  const std::shared_ptr<engine::Object>& RawAssetObject() const noexcept { return _assetObject; }
  const std::string& AssetName() const noexcept { return _assetName; }
  const std::string& AssetPath() const noexcept { return _assetPath; }
  const std::string& BundleName() const noexcept { return _bundleName; }
  const std::shared_ptr<BundleRef>& GetBundleRef() const noexcept { return _bundleRef; }
  // Whether the object may be unloaded on its own: not for scene objects, components,
  // behaviours and audio clips.
  bool IsUnloadable() const;

 private:
  std::shared_ptr<BundleRef> _bundleRef;
  std::string _bundleName;
  std::string _assetName;
  std::string _assetPath;
  std::atomic<int32_t> _refCount{0};
  std::shared_ptr<engine::Object> _assetObject;
};

class BundleRef : public IBundleRef, public std::enable_shared_from_this<BundleRef> {
 public:
  // A bundle opened synchronously; also queues itself with the collector.
  BundleRef(std::string bundleName, engine::AssetBundlePtr assetBundle, IBundleCollector* collector, int32_t depCount);
  // A bundle still being opened; learns whether it is an unloadable bundle.
  BundleRef(std::string bundleName, IBundleCollector* collector, int32_t depCount);

  void AddDepBundle(std::shared_ptr<BundleRef> bundleRef);
  void Retain() override;
  void Release(BundleAssetRef* assetRef) override;
  void SetAssetBundle(engine::AssetBundlePtr bundle);
  // Loads one asset into the record at once.
  void LoadAssetRef(const std::shared_ptr<BundleAssetRef>& bundleAssetRef, const std::string& assetPath,
                    const std::string& assetName, const engine::AssetType& type);
  std::shared_ptr<engine::AssetBundleRequest> LoadAssetAsync(const std::string& assetName,
                                                             const engine::AssetType& type);
  void AddBundleAssetRef(const std::shared_ptr<BundleAssetRef>& bundleAssetRef);
  // While requests still wait for assets of an unloadable bundle, the loader holds it open, so
  // the first asset taken does not close it under the others; letting go closes it.
  void SetHeldOpen(bool held);
  void UnloadBundle(bool unloadAllLoadedObjects);
  int32_t TryUnloadAsset(CachedAssetDict& cachedAssetDict, int32_t maxCount);
  bool IsBundleUnloaded() const { return _assetBundle == nullptr; }
  // Breaks the links to records and dependencies (the loader's shutdown); records still held
  // keep their counts, and their releases reach no collector once it is gone.
  void Detach();

  const std::string& BundleName() const noexcept { return _bundleName; }
  int32_t RefCount() const noexcept { return _refcount.load(std::memory_order_acquire); }
  const std::list<std::shared_ptr<BundleAssetRef>>& AssetRefList() const noexcept { return _assetRefList; }
  const std::vector<std::shared_ptr<BundleRef>>& DepBundleList() const noexcept { return _depBundleList; }
  bool IsDelayRelease() const noexcept { return _isDelayRelease; }
  void SetIsDelayRelease(bool v) noexcept { _isDelayRelease = v; }
  float CachedTime() const noexcept { return _cachedTime; }
  void SetCachedTime(float t) noexcept { _cachedTime = t; }
  bool IsUnloadble() const noexcept { return _isUnloadble; }
  const engine::AssetBundlePtr& AssetBundle() const noexcept { return _assetBundle; }

 private:
  std::atomic<int32_t> _refcount{0};
  std::string _bundleName;
  engine::AssetBundlePtr _assetBundle;
  std::list<std::shared_ptr<BundleAssetRef>> _assetRefList;
  std::vector<std::shared_ptr<BundleRef>> _depBundleList;
  std::shared_ptr<CollectorLink> _collector;
  bool _isDelayRelease = false;
  bool _isUnloadble = false;
  float _cachedTime = 0.0f;
  bool heldOpen_ = false;

  void CloseIfUnloadble();
};

class DefaultBundleCollector : public IBundleCollector {
 public:
  explicit DefaultBundleCollector(const DefaultBundleCollectorSetting& setting);
  // Severed before the members go, so a late release never meets a half-destroyed collector.
  ~DefaultBundleCollector() override { Link()->Sever(); }

  void Collect(CachedBundleDict& cachedBundleDict, CachedAssetDict& cachedAssetDict) override;
  // The periodic collection within a frame's budget; false when it stopped at the deadline with
  // work left, which the next call goes on with.
  bool Collect(CachedBundleDict& cachedBundleDict, CachedAssetDict& cachedAssetDict,
               std::chrono::steady_clock::time_point deadline);
  void CollectAll(CachedBundleDict& cachedBundleDict, CachedAssetDict& cachedAssetDict) override;
  // Safe from any thread.
  void OnRefCountToZero(const BundleRef* bundleRef) override;
  void SetCachedBundleLifeCycle(float lifeCycle) override;
  void SetCachedBundleLimit(int32_t limit) override;

  int32_t CacheBundleCount() const noexcept { return _cacheBundleCount; }
  float CacheBundleLifeCycle() const noexcept { return _cacheBundleLifeCycle; }
  size_t CachedCount() const noexcept { return static_cast<size_t>(_bundleCache.Count()); }
  int32_t CacheCapacity() const noexcept { return _bundleCache.MaxCapacity(); }
  size_t PendingChecks() const;
  void SetMaxGcNumPerFrame(int32_t n) noexcept { _setting.maxGcNumPerFrame = n; }

 private:
  // True when it went through everything it had to look at.
  bool CollectInteral(CachedBundleDict& cachedBundleDict, CachedAssetDict& cachedAssetDict, int32_t maxCollect,
                      bool clearCache, const std::chrono::steady_clock::time_point* deadline);
  // Closes an unreferenced bundle and forgets its assets; 1 when it was closed.
  static int32_t Close(const std::shared_ptr<BundleRef>& bundle, CachedBundleDict& cachedBundleDict,
                       CachedAssetDict& cachedAssetDict);
  bool TryDequeue(std::string& name);

  DefaultBundleCollectorSetting _setting;
  mutable std::mutex queueMutex_;
  std::deque<std::string> _toCheckBundleQueue;
  std::deque<std::string> _delayCheckBundleQueue;
  core::LRUCache<std::string, std::shared_ptr<BundleRef>> _bundleCache;
  // Left the cache when its capacity was lowered; closed by the next collection.
  std::vector<std::shared_ptr<BundleRef>> pushedOut_;
  int32_t _cacheBundleCount;
  float _cacheBundleLifeCycle;
  std::vector<std::shared_ptr<BundleRef>> tempBundleList;
};

}  // namespace vexa::asset
