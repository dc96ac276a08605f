#include "asset/BundleRefs.h"

#include <fmt/format.h>

#include <climits>

#include "asset/AssetBundleUtils.h"
#include "engine/Log.h"
#include "engine/Time.h"

namespace vexa::asset {

using engine::Log;

// ---- BundleAssetRef ----

BundleAssetRef::BundleAssetRef(std::string assetPath, std::string bundleName, std::string assetName,
                               std::shared_ptr<engine::Object> assetObject, std::shared_ptr<BundleRef> bundleRef)
    : _bundleRef(std::move(bundleRef)),
      _bundleName(std::move(bundleName)),
      _assetName(std::move(assetName)),
      _assetPath(std::move(assetPath)),
      _assetObject(std::move(assetObject)) {}

void BundleAssetRef::Retain() {
  if (_refCount.fetch_add(1, std::memory_order_acq_rel) + 1 == 1 && _bundleRef) _bundleRef->Retain();
}

void BundleAssetRef::Release() {
  if (_refCount.fetch_sub(1, std::memory_order_acq_rel) - 1 == 0 && _bundleRef) _bundleRef->Release(this);
}

std::shared_ptr<engine::Object> BundleAssetRef::AssetObject() const {
  return engine::IsAlive(_assetObject.get()) ? _assetObject : nullptr;
}

void BundleAssetRef::SetAssetObject(std::shared_ptr<engine::Object> obj) {
  _assetObject = std::move(obj);
}

bool BundleAssetRef::IsUnloadable() const {
  if (!_assetObject) {
    Log::Warning("IsUnloadable asset is null " + _bundleName + " : " + _assetName);
    return false;
  }
  const std::string_view type = _assetObject->TypeName();
  return !(type == "GameObject" || type == "AudioClip" || type == "MonoBehaviour" || type == "Component" ||
           type == "Behaviour");
}

// ---- BundleRef ----

BundleRef::BundleRef(std::string bundleName, engine::AssetBundlePtr assetBundle, IBundleCollector* collector,
                     int32_t depCount)
    : _bundleName(std::move(bundleName)), _assetBundle(std::move(assetBundle)), _collector(collector) {
  if (depCount > 0) _depBundleList.reserve(static_cast<size_t>(depCount));
  if (_collector) _collector->OnRefCountToZero(this);
}

BundleRef::BundleRef(std::string bundleName, IBundleCollector* collector, int32_t depCount)
    : _bundleName(std::move(bundleName)), _collector(collector) {
  _isUnloadble = AssetBundleUtils::IsUnloadbleBundle(_bundleName);
  if (depCount > 0) _depBundleList.reserve(static_cast<size_t>(depCount));
  if (_collector) _collector->OnRefCountToZero(this);
}

void BundleRef::AddDepBundle(std::shared_ptr<BundleRef> bundleRef) {
  if (!bundleRef) return;
  bundleRef->Retain();
  _depBundleList.push_back(std::move(bundleRef));
}

void BundleRef::Retain() {
  _refcount.fetch_add(1, std::memory_order_acq_rel);
}

void BundleRef::Release(BundleAssetRef* assetRef) {
  const int32_t now = _refcount.fetch_sub(1, std::memory_order_acq_rel) - 1;
  if ((now == 0 || (assetRef && assetRef->RefCount() == 0)) && _collector) _collector->OnRefCountToZero(this);
  if (now < 0) Log::Warning("Please check, assetRef.Retain() and Release() don't match!");
}

void BundleRef::SetAssetBundle(engine::AssetBundlePtr bundle) {
  _assetBundle = std::move(bundle);
  if (!_assetBundle) Log::Error("Bundle load failed : " + _bundleName);
}

void BundleRef::LoadAssetRef(const std::shared_ptr<BundleAssetRef>& record, const std::string& assetPath,
                             const std::string& assetName, const engine::AssetType& type) {
  try {
    _assetRefList.push_back(record);
    if (_assetBundle) {
      auto obj = _assetBundle->LoadAsset(assetName, type);
      if (!obj) Log::Error("BundleRef " + _bundleName + " not contains asset: " + assetName);
      record->SetAssetObject(std::move(obj));
      if (_isUnloadble) {
        _assetBundle->Unload(false);
        _assetBundle.reset();
      }
    } else {
      Log::Error("Load asset \"" + assetPath + "\" failed: bundle load failed");
    }
  } catch (const std::exception& e) {
    Log::Exception(e);
    Log::Error("Load asset \"" + assetPath + "\" failed.");
  }
}

std::shared_ptr<engine::AssetBundleRequest> BundleRef::LoadAssetAsync(const std::string& assetName,
                                                                      const engine::AssetType& type) {
  try {
    if (_assetBundle) return _assetBundle->LoadAssetAsync(assetName, type);
  } catch (const std::exception& e) {
    Log::Exception(e);
    Log::Error("Load asset \"" + assetName + "\" failed.");
  }
  return nullptr;
}

void BundleRef::AddBundleAssetRef(const std::shared_ptr<BundleAssetRef>& record) {
  _assetRefList.push_back(record);
  if (_isUnloadble && _assetBundle) {
    _assetBundle->Unload(false);
    _assetBundle.reset();
  }
}

void BundleRef::UnloadBundle(bool unloadAllLoadedObjects) {
  if (_assetBundle) {
    _assetBundle->Unload(unloadAllLoadedObjects);
    _assetBundle.reset();
  } else {
    for (const auto& record : _assetRefList)
      if (record->IsUnloadable()) engine::UnloadAsset(record->RawAssetObject().get());
  }
  _assetRefList.clear();
  if (const int32_t n = RefCount(); n != 0)
    Log::Warning(fmt::format("BundleRef :{} UnloadBundle refcount not zero but {}", _bundleName, n));
  for (const auto& dep : _depBundleList) dep->Release(nullptr);
  _depBundleList.clear();
}

int32_t BundleRef::TryUnloadAsset(CachedAssetDict& cachedAssetDict, int32_t maxCount) {
  int32_t removed = 0;
  for (auto it = _assetRefList.begin(); it != _assetRefList.end();) {
    if ((*it)->RefCount() > 0) {
      ++it;
      continue;
    }
    std::shared_ptr<BundleAssetRef> record = *it;
    it = _assetRefList.erase(it);
    record->SetAssetObject(nullptr);
    if (auto found = cachedAssetDict.find(record->AssetPath());
        found != cachedAssetDict.end() && found->second == record)
      cachedAssetDict.erase(found);
    ++removed;
    if (maxCount > 0 && removed >= maxCount) break;
  }
  return removed;
}

void BundleRef::Detach() {
  _assetRefList.clear();
  _depBundleList.clear();
}

// ---- DefaultBundleCollector ----

DefaultBundleCollector::DefaultBundleCollector(const DefaultBundleCollectorSetting& setting)
    : _setting(setting),
      _bundleCache(setting.cacheBundleCount),
      _cacheBundleCount(setting.cacheBundleCount),
      _cacheBundleLifeCycle(static_cast<float>(setting.cacheBundleLifeCycle)) {}

void DefaultBundleCollector::OnRefCountToZero(const BundleRef* bundleRef) {
  if (!bundleRef || bundleRef->BundleName().empty()) return;
  std::lock_guard lock(queueMutex_);
  _toCheckBundleQueue.push_back(bundleRef->BundleName());
}

bool DefaultBundleCollector::TryDequeue(std::string& name) {
  std::lock_guard lock(queueMutex_);
  if (_toCheckBundleQueue.empty()) return false;
  name = std::move(_toCheckBundleQueue.front());
  _toCheckBundleQueue.pop_front();
  return true;
}

size_t DefaultBundleCollector::PendingChecks() const {
  std::lock_guard lock(queueMutex_);
  return _toCheckBundleQueue.size();
}

void DefaultBundleCollector::Collect(CachedBundleDict& b, CachedAssetDict& a) {
  CollectInteral(b, a, _setting.maxGcNumPerFrame, false);
}

void DefaultBundleCollector::CollectAll(CachedBundleDict& b, CachedAssetDict& a) {
  CollectInteral(b, a, INT_MAX, true);
}

void DefaultBundleCollector::SetCachedBundleLifeCycle(float lifeCycle) {
  if (!(lifeCycle > 0)) {
    Log::Warning("cached bundle life cycley must > 0");
    return;
  }
  _cacheBundleLifeCycle = lifeCycle;
  Log::Info(fmt::format("SetCachedBundleLifeCycle: {}", lifeCycle));
}

void DefaultBundleCollector::SetCachedBundleLimit(int32_t limit) {
  if (limit < 0) {
    Log::Warning("cached bundle limit must > 0");
    return;
  }
  _cacheBundleCount = limit;
  _bundleCache.SetCapacity(limit);
  Log::Info(fmt::format("SetCachedBundleLimit: {}", limit));
}

int32_t DefaultBundleCollector::Close(const std::shared_ptr<BundleRef>& bundle, CachedBundleDict& bundles,
                                      CachedAssetDict& assets) {
  if (!bundle || bundle->RefCount() > 0) return 0;
  auto it = bundles.find(bundle->BundleName());
  if (it == bundles.end() || it->second != bundle) return 0;
  bundles.erase(it);
  for (const auto& record : bundle->AssetRefList())
    if (auto found = assets.find(record->AssetPath()); found != assets.end() && found->second == record)
      assets.erase(found);
  bundle->UnloadBundle(true);
  return 1;
}

void DefaultBundleCollector::CollectInteral(CachedBundleDict& bundles, CachedAssetDict& assets, int32_t maxCollect,
                                            bool clearCache) {
  int32_t count = 0;
  _delayCheckBundleQueue.clear();
  if (!_bundleCache.Empty()) {
    std::vector<std::string> inUse;
    for (auto& [name, ref] : _bundleCache)
      if (ref->RefCount() > 0) inUse.push_back(name);
    for (const auto& name : inUse) _bundleCache.Remove(name);
  }
  std::string name;
  while (TryDequeue(name)) {
    auto it = bundles.find(name);
    if (it == bundles.end()) continue;
    std::shared_ptr<BundleRef> bundle = it->second;
    if (bundle->IsDelayRelease()) {
      _delayCheckBundleQueue.push_back(name);
      continue;
    }
    if (bundle->RefCount() != 0) {
      count += bundle->TryUnloadAsset(assets, maxCollect - count);
    } else if (_cacheBundleCount <= 0) {
      count += Close(bundle, bundles, assets);
    } else if (!_bundleCache.Contains(name)) {
      bundle->SetCachedTime(engine::Time::realtimeSinceStartup());
      if (auto pushed = _bundleCache.Add(name, bundle)) count += Close(pushed->second, bundles, assets);
    }
    if (maxCollect > 0 && count >= maxCollect) break;
  }
  if (!_delayCheckBundleQueue.empty()) {
    std::lock_guard lock(queueMutex_);
    for (auto& n : _delayCheckBundleQueue) _toCheckBundleQueue.push_back(std::move(n));
    _delayCheckBundleQueue.clear();
  }
  if (_bundleCache.Empty()) return;
  if (clearCache) {
    for (auto& [n, ref] : _bundleCache)
      if (ref->RefCount() <= 0) Close(ref, bundles, assets);
    _bundleCache.Clear();
    return;
  }
  const float now = engine::Time::realtimeSinceStartup();
  tempBundleList.clear();
  for (auto& [n, ref] : _bundleCache) {
    if (ref->RefCount() <= 0 && now - ref->CachedTime() > _cacheBundleLifeCycle) {
      tempBundleList.push_back(ref);
      if (maxCollect > 0 && static_cast<int32_t>(tempBundleList.size()) >= maxCollect) break;
    }
  }
  for (const auto& ref : tempBundleList) {
    Close(ref, bundles, assets);
    _bundleCache.Remove(ref->BundleName());
  }
  tempBundleList.clear();
}

}  // namespace vexa::asset
