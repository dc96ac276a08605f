/*
 * Counts the users of loaded assets and their bundles, and closes a bundle in a later collection
 * once nobody holds it. The first Retain of an asset record takes one count on its bundle, the
 * last Release gives it back, and the bundle's name then goes through CollectorLink into the
 * collector's queue. Closing happens in CollectInteral, which looks the name up again in the
 * caller's dictionaries and rechecks the count, so a bundle retained in between survives. With a
 * cache limit above zero, unused bundles first wait in an LRU cache. Counts, link and queue are
 * synchronised; lists, cache and dictionaries are not.
 */
#include "asset/BundleRefs.h"

#include <fmt/format.h>

#include <algorithm>
#include <climits>
#include <iterator>
#include <optional>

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

namespace {

constexpr const char* kUnbalanced = "Please check, assetRef.Retain() and Release() don't match!";

// Takes one count unless none is held. A release at zero or below would let the count go
// negative, and the next honest Retain would then miss the 0 -> 1 step that holds the bundle.
bool TryDecrement(std::atomic<int32_t>& count, int32_t& now) {
  int32_t seen = count.load(std::memory_order_acquire);
  // A failed exchange reloads seen, so the zero test runs again on the fresh value. With a count
  // of 1 and two threads releasing, one gets now = 0 and the other sees 0 and is refused.
  do {
    if (seen <= 0) {
      Log::Warning(kUnbalanced);
      return false;
    }
  } while (!count.compare_exchange_weak(seen, seen - 1, std::memory_order_acq_rel, std::memory_order_acquire));
  now = seen - 1;
  return true;
}

}  // namespace

void BundleAssetRef::Retain() {
  // fetch_add returns the old value, so only the 0 -> 1 step reaches the bundle: three Retains of
  // one asset add a single bundle count.
  if (_refCount.fetch_add(1, std::memory_order_acq_rel) + 1 == 1 && _bundleRef) _bundleRef->Retain();
}

void BundleAssetRef::Release() {
  int32_t now = 0;
  // Passing this lets the bundle see that an asset became free even when its own count stays above
  // zero.
  if (TryDecrement(_refCount, now) && now == 0 && _bundleRef) _bundleRef->Release(this);
}

std::shared_ptr<engine::Object> BundleAssetRef::AssetObject() const {
  return engine::IsAlive(_assetObject.get()) ? _assetObject : nullptr;
}

void BundleAssetRef::SetAssetObject(std::shared_ptr<engine::Object> obj) {
  _assetObject = std::move(obj);
}

bool BundleAssetRef::IsUnloadable() const {
  // A record whose load failed holds no object; false makes UnloadBundle skip it.
  if (!_assetObject) {
    Log::Warning("IsUnloadable asset is null " + _bundleName + " : " + _assetName);
    return false;
  }
  const std::string_view type = _assetObject->TypeName();
  return !(type == "GameObject" || type == "AudioClip" || type == "MonoBehaviour" || type == "Component" ||
           type == "Behaviour");
}

// ---- CollectorLink ----

void CollectorLink::OnRefCountToZero(const BundleRef* bundleRef) {
  // The lock is held through the call, so Sever waits for a notification in progress and the
  // collector cannot go away under it. The mutex is not recursive: the collector's handler must
  // not come back through this link.
  std::lock_guard lock(mutex_);
  if (collector_) collector_->OnRefCountToZero(bundleRef);
}

void CollectorLink::Sever() {
  std::lock_guard lock(mutex_);
  collector_ = nullptr;
}

// ---- BundleRef ----

BundleRef::BundleRef(std::string bundleName, engine::AssetBundlePtr assetBundle, IBundleCollector* collector,
                     int32_t depCount)
    : _bundleName(std::move(bundleName)),
      _assetBundle(std::move(assetBundle)),
      _collector(collector ? collector->Link() : nullptr) {
  if (depCount > 0) _depBundleList.reserve(static_cast<size_t>(depCount));
  // A new bundle has a count of zero, and without a Retain no Release would ever report it.
  // Queuing it here lets the collector find a bundle that nobody came to hold.
  if (collector) collector->OnRefCountToZero(this);
}

BundleRef::BundleRef(std::string bundleName, IBundleCollector* collector, int32_t depCount)
    : _bundleName(std::move(bundleName)), _collector(collector ? collector->Link() : nullptr) {
  // Only this constructor sets the flag; bundles made by the other one stay false and are never
  // closed by CloseIfUnloadble.
  _isUnloadble = AssetBundleUtils::IsUnloadbleBundle(_bundleName);
  if (depCount > 0) _depBundleList.reserve(static_cast<size_t>(depCount));
  if (collector) collector->OnRefCountToZero(this);
}

void BundleRef::AddDepBundle(std::shared_ptr<BundleRef> bundleRef) {
  if (!bundleRef) return;
  // The count taken here is given back in UnloadBundle, so a dependency stays open as long as the
  // bundle that needs it.
  bundleRef->Retain();
  _depBundleList.push_back(std::move(bundleRef));
}

void BundleRef::Retain() {
  _refcount.fetch_add(1, std::memory_order_acq_rel);
}

void BundleRef::Release(BundleAssetRef* assetRef) {
  int32_t now = 0;
  if (!TryDecrement(_refcount, now)) return;
  // Two cases need the collector: the bundle is free, or just one of its assets is. With two held
  // assets the bundle count is 2; releasing one leaves 1, yet the bundle is queued so that
  // TryUnloadAsset can drop that asset.
  if (now == 0 || (assetRef && assetRef->RefCount() == 0))
    if (_collector) _collector->OnRefCountToZero(this);
}

void BundleRef::SetAssetBundle(engine::AssetBundlePtr bundle) {
  _assetBundle = std::move(bundle);
  if (!_assetBundle) Log::Error("Bundle load failed : " + _bundleName);
}

void BundleRef::LoadAssetRef(const std::shared_ptr<BundleAssetRef>& record, const std::string& assetPath,
                             const std::string& assetName, const engine::AssetType& type) {
  try {
    // Listed before the load, so a record whose load fails or throws is still found and removed by
    // the later cleanup.
    _assetRefList.push_back(record);
    if (_assetBundle) {
      auto obj = _assetBundle->LoadAsset(assetName, type);
      if (!obj) Log::Error("BundleRef " + _bundleName + " not contains asset: " + assetName);
      record->SetAssetObject(std::move(obj));
      CloseIfUnloadble();
    } else {
      Log::Error("Load asset \"" + assetPath + "\" failed: bundle load failed");
    }
  } catch (const std::exception& e) {
    Log::Exception(e);
    Log::Error("Load asset \"" + assetPath + "\" failed.");
  }
}

// Adds no record; AddBundleAssetRef does that once the asset has arrived. The result is nullptr
// both when no bundle is open, which logs nothing here, and when the call throws, so callers must
// test it.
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
  CloseIfUnloadble();
}

void BundleRef::CloseIfUnloadble() {
  if (!_isUnloadble || !_assetBundle || heldOpen_) return;
  // False leaves the loaded objects alive, as the records still point to them. From here on
  // UnloadBundle has no bundle to close and unloads the objects one by one.
  _assetBundle->Unload(false);
  _assetBundle.reset();
}

void BundleRef::SetHeldOpen(bool held) {
  heldOpen_ = held;
  // With no record yet, nothing has been taken from the bundle, so it stays open for the first
  // asset.
  if (!held && !_assetRefList.empty()) CloseIfUnloadble();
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
  // Released with nullptr, a dependency is queued only when its own count reaches zero; a chain of
  // dependencies therefore closes link by link through the collector's queue.
  for (const auto& dep : _depBundleList) dep->Release(nullptr);
  _depBundleList.clear();
}

// Drops the records nobody holds while the bundle stays open. A maxCount of zero or less means no
// limit.
int32_t BundleRef::TryUnloadAsset(CachedAssetDict& cachedAssetDict, int32_t maxCount) {
  int32_t removed = 0;
  for (auto it = _assetRefList.begin(); it != _assetRefList.end();) {
    if ((*it)->RefCount() > 0) {
      ++it;
      continue;
    }
    // This copy keeps the record alive after the erase, for the steps below.
    std::shared_ptr<BundleAssetRef> record = *it;
    it = _assetRefList.erase(it);
    record->SetAssetObject(nullptr);
    // The path may by now belong to a newer record, which must stay in the dictionary.
    if (auto found = cachedAssetDict.find(record->AssetPath());
        found != cachedAssetDict.end() && found->second == record)
      cachedAssetDict.erase(found);
    ++removed;
    if (maxCount > 0 && removed >= maxCount) break;
  }
  return removed;
}

// Records and their bundle own each other through shared pointers, and clearing the list breaks
// that cycle. Dependencies are let go without a Release, so their counts stay as they were.
void BundleRef::Detach() {
  _assetRefList.clear();
  _depBundleList.clear();
}

// ---- DefaultBundleCollector ----

DefaultBundleCollector::DefaultBundleCollector(const DefaultBundleCollectorSetting& setting)
    : _setting(setting),
      _bundleCache(setting.cacheBundleCount),
      _cacheBundleCount(setting.cacheBundleCount),
      _cacheBundleLifeCycle(static_cast<float>(setting.cacheBundleLifeCycle)) {
  // Grown once here: a large allocation inside a collection, after thousands of small frees,
  // makes the allocator consolidate its free lists and costs a frame milliseconds.
  tempBundleList.reserve(static_cast<size_t>(std::max(setting.cacheBundleCount, 0)) + 64);
}

void DefaultBundleCollector::OnRefCountToZero(const BundleRef* bundleRef) {
  if (!bundleRef || bundleRef->BundleName().empty()) return;
  std::lock_guard lock(queueMutex_);
  // Only the name is queued, so the entry does not keep the bundle alive. Duplicates do no harm: a
  // name already closed or cached is passed over.
  _toCheckBundleQueue.push_back(bundleRef->BundleName());
}

bool DefaultBundleCollector::TryDequeue(std::string& name) {
  // Locked for the pop alone, since closing a bundle can release dependencies, which lock this
  // same queue.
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
  CollectInteral(b, a, _setting.maxGcNumPerFrame, false, nullptr);
}

bool DefaultBundleCollector::Collect(CachedBundleDict& b, CachedAssetDict& a,
                                     std::chrono::steady_clock::time_point deadline) {
  return CollectInteral(b, a, _setting.maxGcNumPerFrame, false, &deadline);
}

void DefaultBundleCollector::CollectAll(CachedBundleDict& b, CachedAssetDict& a) {
  CollectInteral(b, a, INT_MAX, true, nullptr);
}

void DefaultBundleCollector::SetCachedBundleLifeCycle(float lifeCycle) {
  // Written as a negation so that NaN is refused too.
  if (!(lifeCycle > 0)) {
    Log::Warning("cached bundle life cycley must > 0");
    return;
  }
  _cacheBundleLifeCycle = lifeCycle;
  Log::Info(fmt::format("SetCachedBundleLifeCycle: {}", lifeCycle));
}

void DefaultBundleCollector::SetCachedBundleLimit(int32_t limit) {
  // Zero is accepted and turns the cache off: free bundles are then closed as soon as a collection
  // reaches them.
  if (limit < 0) {
    Log::Warning("cached bundle limit must > 0");
    return;
  }
  _cacheBundleCount = limit;
  _bundleCache.SetMaxCapacity(limit);
  tempBundleList.reserve(static_cast<size_t>(limit) + 64);
  // Entries beyond a lowered capacity leave the cache oldest first and are closed at the next
  // collection, as a bundle pushed out by an insertion is.
  while (_bundleCache.Count() > _bundleCache.MaxCapacity()) {
    const auto& oldest = *std::prev(_bundleCache.end());
    // Copied out before Remove destroys the entry. Closing has to wait because the dictionaries
    // that Close needs are not at hand here.
    pushedOut_.push_back(oldest.value);
    _bundleCache.Remove(oldest.key);
  }
  Log::Info(fmt::format("SetCachedBundleLimit: {}", limit));
}

int32_t DefaultBundleCollector::Close(const std::shared_ptr<BundleRef>& bundle, CachedBundleDict& bundles,
                                      CachedAssetDict& assets) {
  if (!bundle || bundle->RefCount() > 0) return 0;
  auto it = bundles.find(bundle->BundleName());
  // Another bundle may have been opened under the same name; only the very one passed in may be
  // closed.
  if (it == bundles.end() || it->second != bundle) return 0;
  // This may drop the dictionary's pointer, so the caller must pass a pointer stored elsewhere,
  // not a reference into the dictionary.
  bundles.erase(it);
  // Must come before UnloadBundle, which empties the record list.
  for (const auto& record : bundle->AssetRefList())
    if (auto found = assets.find(record->AssetPath()); found != assets.end() && found->second == record)
      assets.erase(found);
  bundle->UnloadBundle(true);
  return 1;
}

bool DefaultBundleCollector::CollectInteral(CachedBundleDict& bundles, CachedAssetDict& assets, int32_t maxCollect,
                                            bool clearCache, const std::chrono::steady_clock::time_point* deadline) {
  int32_t count = 0;
  uint32_t steps = 0;
  // Closing is the expensive part; past the deadline the rest waits for the next collection.
  // A few steps always run, so a frame whose budget went elsewhere still makes progress.
  auto outOfTime = [&] { return deadline && ++steps > 8 && std::chrono::steady_clock::now() > *deadline; };
  bool cut = false;
  _delayCheckBundleQueue.clear();
  size_t closed = 0;
  while (closed < pushedOut_.size()) {
    count += Close(pushedOut_[closed++], bundles, assets);
    if (outOfTime()) {
      cut = true;
      break;
    }
  }
  pushedOut_.erase(pushedOut_.begin(), pushedOut_.begin() + static_cast<std::ptrdiff_t>(closed));
  // Bundles in use again leave the cache; when freed later they are queued anew and their stay
  // starts over.
  if (_bundleCache.Count() > 0)
    _bundleCache.Remove([](const std::shared_ptr<BundleRef>& ref) { return ref->RefCount() > 0; });
  std::string name;
  while (!cut && TryDequeue(name)) {
    auto it = bundles.find(name);
    if (it == bundles.end()) {
      cut = outOfTime();
      continue;
    }
    std::shared_ptr<BundleRef> bundle = it->second;
    if (bundle->IsDelayRelease()) {
      // Set aside rather than put straight back, or this loop would keep meeting the same name and
      // might not end.
      _delayCheckBundleQueue.push_back(name);
      cut = outOfTime();
      continue;
    }
    if (bundle->RefCount() != 0) {
      count += bundle->TryUnloadAsset(assets, maxCollect - count);
    } else if (_cacheBundleCount <= 0) {
      count += Close(bundle, bundles, assets);
    } else if (!_bundleCache.ContainsKey(name)) {
      bundle->SetCachedTime(engine::Time::realtimeSinceStartup());
      std::optional<std::shared_ptr<BundleRef>> pushed;
      // Adding to a full cache can push out another bundle, which is closed at once if still
      // unreferenced.
      if (_bundleCache.Add(name, bundle, pushed)) count += Close(*pushed, bundles, assets);
    }
    if (maxCollect > 0 && count >= maxCollect) break;
    if (outOfTime()) cut = true;
  }
  if (!_delayCheckBundleQueue.empty()) {
    std::lock_guard lock(queueMutex_);
    for (auto& n : _delayCheckBundleQueue) _toCheckBundleQueue.push_back(std::move(n));
    _delayCheckBundleQueue.clear();
  }
  if (cut) return false;
  if (_bundleCache.Count() == 0) return true;
  if (clearCache) {
    tempBundleList.clear();
    for (const auto& entry : _bundleCache) tempBundleList.push_back(entry.value);
    _bundleCache.Clear();
    for (const auto& ref : tempBundleList)
      if (ref->RefCount() <= 0) Close(ref, bundles, assets);
    tempBundleList.clear();
    return true;
  }
  const float now = engine::Time::realtimeSinceStartup();
  tempBundleList.clear();
  for (const auto& entry : _bundleCache) {
    const std::shared_ptr<BundleRef>& ref = entry.value;
    // With a life cycle of 30, a bundle cached at second 100 stays at 130 and is due just after.
    if (ref->RefCount() <= 0 && now - ref->CachedTime() > _cacheBundleLifeCycle) {
      tempBundleList.push_back(ref);
      if (maxCollect > 0 && static_cast<int32_t>(tempBundleList.size()) >= maxCollect) break;
    }
  }
  // Closed in a second pass, since removing entries would disturb the walk over the cache. Those
  // not reached before the deadline remain cached and are picked again next time.
  for (const auto& ref : tempBundleList) {
    Close(ref, bundles, assets);
    _bundleCache.Remove(ref->BundleName());
    if (outOfTime()) {
      cut = true;
      break;
    }
  }
  tempBundleList.clear();
  return !cut;
}

}  // namespace vexa::asset
