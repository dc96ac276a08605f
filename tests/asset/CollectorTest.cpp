/*
 * Drives the bundle collector through whole bundle lifetimes by ticking frames. A test holds
 * assets, releases them and ticks on: a release that leaves a bundle unused only queues a check, a
 * later collection moves the bundle into a limited cache, and it closes when its time there runs
 * out or it no longer fits. The loader's bundle table, the collector's counts and the engine's
 * list of loaded bundles are read between the steps, so the order of releases and ticks decides
 * each result.
 */
#include <chrono>

#include "AssetFixture.h"
#include "engine/AssetBundle.h"

namespace vexa::asset::test {
namespace {

using engine::LogLevel;

class CollectorTest : public AssetTest {
 protected:
  // The setting is written before Init so that the loader starts with it; an empty string writes
  // none and leaves the defaults. Two bundles are needed so that one can push the other out of the
  // cache.
  void SetUpBundles(const std::string& setting = "") {
    if (!setting.empty()) PutSetting(setting);
    pack::BundlesConfig config;
    config.bundles = {TextBundle("b1", {"a", "b"}), TextBundle("b2", {"a"})};
    Build(config);
    AssetManager::Init();
  }
  // Loads at once and takes one reference, which the caller has to give back with Release. A
  // failed load fails the test without stopping it.
  AssetRefPtr Hold(const std::string& path) {
    AssetRefPtr ref = AssetManager::LoadAsset(path, Text());
    EXPECT_TRUE(ref && ref->AssetObject()) << path;
    if (ref) ref->Retain();
    return ref;
  }
  // True as long as the loader lists the bundle, which includes the time it waits unused in the
  // collector's cache.
  bool Open(const std::string& bundle) { return Loader().CachedBundles().count(bundle) != 0; }
  // Sixty ticks make one second. Adding 0.5 before the cast rounds to the nearest tick, so 4.5
  // gives 270 and 1.7 gives 102.
  void Seconds(double s) { Tick(static_cast<int>(s * 60.0 + 0.5)); }
};

TEST_F(CollectorTest, ReleasedBundleStaysCachedForItsLifetime) {
  SetUpBundles();
  AssetRefPtr a = Hold("b1/a");
  auto object = a->AssetObject();
  Seconds(1);
  EXPECT_TRUE(Open("b1"));
  a->Release();
  EXPECT_EQ(Loader().Collector().PendingChecks(), 1u) << "a release only queues a check";
  Tick(10);
  EXPECT_EQ(Loader().Collector().CachedCount(), 1u);
  EXPECT_TRUE(AssetManager::IsAssetCached("b1/a")) << "answerable from the table while cached";
  // The default lifetime is 5 seconds, or 300 ticks. The 10 ticks above and these 270 come to 280,
  // so the bundle is still open; the next 60 take it to 340 and past its end.
  Seconds(4.5);
  EXPECT_TRUE(Open("b1"));
  Seconds(1);
  EXPECT_FALSE(Open("b1"));
  EXPECT_FALSE(AssetManager::IsAssetCached("b1/a"));
  EXPECT_TRUE(object->IsDestroyed());
  EXPECT_TRUE(engine::AssetBundle::GetAllLoadedAssetBundles().empty());

  // Taken into use again while cached: it leaves the cache and stays open.
  AssetRefPtr again = Hold("b1/a");
  again->Release();
  Tick(10);
  EXPECT_EQ(Loader().Collector().CachedCount(), 1u);
  again->Retain();
  // Longer than the lifetime, so a bundle that had stayed in the cache would be closed by now.
  Seconds(6);
  EXPECT_TRUE(Open("b1"));
  EXPECT_EQ(Loader().Collector().CachedCount(), 0u);
}

TEST_F(CollectorTest, ReleasedAssetOfAHeldBundleIsDropped) {
  SetUpBundles();
  AssetRefPtr a = Hold("b1/a");
  AssetRefPtr b = Hold("b1/b");
  // The reference on a keeps the bundle in use, so the collector drops only the record of b.
  b->Release();
  Tick(10);
  EXPECT_FALSE(AssetManager::IsAssetCached("b1/b"));
  EXPECT_FALSE(b->AssetObject()) << "the record forgets its object";
  EXPECT_TRUE(AssetManager::IsAssetCached("b1/a"));
  EXPECT_TRUE(Open("b1"));
  EXPECT_EQ(Loader().CachedBundles().at("b1")->AssetRefList().size(), 1u);
}

TEST_F(CollectorTest, CacheSizeZeroAndOne) {
  SetUpBundles(R"({"bundleLoaderSetting": {"defaultBundleCollectorSetting": {"cacheBundleCount": 0}}})");
  Hold("b1/a")->Release();
  Tick(10);
  EXPECT_FALSE(Open("b1")) << "no cache: closed at the first collection";

  AssetManager::SetCacheCapacity(1);
  EXPECT_TRUE(log().Contains(LogLevel::Info, "SetCachedBundleLimit: 1"));
  AssetRefPtr x = Hold("b1/a"), y = Hold("b2/a");
  Tick(10);
  // Both are released before the next collection, x first, so b1 enters the cache of one and b2
  // then pushes it out.
  x->Release();
  y->Release();
  Tick(10);
  EXPECT_FALSE(Open("b1")) << "pushed out of the full cache and closed in the same collection";
  EXPECT_TRUE(Open("b2"));
}

// Bundles pushed out of a cache whose capacity was lowered are closed like those an insertion
// pushes out; before, they stayed open with nothing left to close them.
TEST_F(CollectorTest, LoweringTheCapacityClosesWhatNoLongerFits) {
  SetUpBundles();
  Hold("b1/a")->Release();
  Tick(10);
  // Gives b1 a second's lead in the cache, so it is clearly the older entry when the capacity
  // drops to 1.
  Seconds(1);
  Hold("b2/a")->Release();
  Tick(10);
  ASSERT_EQ(Loader().Collector().CachedCount(), 2u);
  AssetManager::SetCacheCapacity(1);
  Tick(10);
  EXPECT_FALSE(Open("b1")) << "the older one left the cache and was closed";
  EXPECT_TRUE(Open("b2"));
  EXPECT_EQ(Loader().Collector().CachedCount(), 1u);
  Seconds(6);
  EXPECT_FALSE(Open("b2"));
  EXPECT_TRUE(engine::AssetBundle::GetAllLoadedAssetBundles().empty());
}

TEST_F(CollectorTest, CacheSettingsAreChecked) {
  SetUpBundles();
  auto& c = Loader().Collector();
  AssetManager::SetCacheCapacity(0);
  EXPECT_EQ(c.CacheBundleCount(), 0);
  EXPECT_EQ(c.CacheCapacity(), 100) << "the cache keeps its old capacity";
  AssetManager::SetCacheCapacity(-1);
  EXPECT_TRUE(log().Contains(LogLevel::Warning, "cached bundle limit must > 0"));
  EXPECT_EQ(c.CacheBundleCount(), 0);
  AssetManager::SetCacheLifeCycle(0);
  EXPECT_TRUE(log().Contains(LogLevel::Warning, "cached bundle life cycley must > 0"));
  EXPECT_FLOAT_EQ(c.CacheBundleLifeCycle(), 5.0f);
  AssetManager::SetCacheLifeCycle(1.5f);
  EXPECT_TRUE(log().Contains(LogLevel::Info, "SetCachedBundleLifeCycle: 1.5"));
  // The count is still 0 here, which would close the bundle at its first collection; with 3 it is
  // cached and the new lifetime decides.
  AssetManager::SetCacheCapacity(3);
  AssetRefPtr a = Hold("b1/a");
  a->Release();
  Tick(10);
  // The 10 ticks above and these 102 are past 1.5 seconds, or 90 ticks, yet far short of the
  // default 300, so it is the new lifetime that closed the bundle.
  Seconds(1.7);
  EXPECT_FALSE(Open("b1"));
}

TEST_F(CollectorTest, CollectionsAreLimitedPerFrame) {
  SetUpBundles(
      R"({"bundleLoaderSetting": {"defaultBundleCollectorSetting": {"maxGcNumPerFrame": 1, "cacheBundleCount": 0}}})");
  Hold("b1/a")->Release();
  Hold("b2/a")->Release();
  Tick(10);
  // Open gives a bool, so the sum counts the bundles still open; which of the two closes first is
  // left unchecked.
  EXPECT_EQ(Open("b1") + Open("b2"), 1) << "one close per collection";
  Tick(10);
  EXPECT_EQ(Open("b1") + Open("b2"), 0);
}

TEST_F(CollectorTest, UnbalancedReleaseWarns) {
  SetUpBundles();
  AssetRefPtr a = Hold("b1/a");
  a->Release();
  // The count is already 0 and no tick has run since, so the bundle is still in the table and can
  // be released once too often.
  Loader().CachedBundles().at("b1")->Release(nullptr);
  EXPECT_TRUE(log().Contains(LogLevel::Warning, "Please check, assetRef.Retain() and Release() don't match!"));
  EXPECT_EQ(Loader().CachedBundles().at("b1")->RefCount(), 0) << "refused, not counted below zero";
}

// With no frame budget left every pass starts one request: the first asset out must not close
// the bundle under a request that waits for it.
class UnloadableCollectorTest : public CollectorTest, public ::testing::WithParamInterface<int> {};

TEST_P(UnloadableCollectorTest, UnloadableBundleClosesOnceItsAssetIsOut) {
  Put("u/text.txt", "t");
  Put("u/panel.prefab", R"({"name": "Panel", "children": [{"name": "Child"}]})");
  pack::BundlesConfig config;
  config.bundles = {{"u", {"u/text", "u/panel"}, {}}};
  config.unloadable = {"u"};
  Build(config);
  AssetManager::Init();
  Loader().SetFrameBudget(std::chrono::microseconds(GetParam()));
  std::vector<Answer> answers;
  AssetManager::LoadAssetAsync("u/text", Text(), Record(answers, true), std::any());
  std::shared_ptr<engine::Object> panel;
  AssetManager::LoadAssetAsync(
      "u/panel", engine::AssetType::Of<engine::GameObject>(),
      [&](const AssetRefPtr& ref, const std::any&) {
        panel = ref ? ref->AssetObject() : nullptr;
        if (ref) ref->Retain();
      },
      std::any());
  ASSERT_TRUE(TickUntil([&] { return answers.size() == 1 && panel; }));
  EXPECT_EQ(answers[0].text, "t");
  EXPECT_FALSE(log().Contains(LogLevel::Error, "AssetBundleLoader load asset failed : u/panel"));
  auto bundle = Loader().CachedBundles().at("u");
  EXPECT_TRUE(bundle->IsBundleUnloaded()) << "closed, keeping its objects";
  EXPECT_TRUE(engine::AssetBundle::GetAllLoadedAssetBundles().empty());
  // This pointer outlives the record in the loader, so the object can still be asked whether it
  // was destroyed.
  auto text = AssetManager::LoadAsset("u/text", Text())->AssetObject();
  ASSERT_TRUE(text);
  // The last check below holds for templates alone, so the test first makes sure that panel is
  // one.
  ASSERT_TRUE(dynamic_cast<engine::GameObjectTemplate*>(panel.get()));

  // These loads find the records that the two callbacks retained, and give those references back.
  AssetManager::LoadAsset("u/text", Text())->Release();
  AssetManager::LoadAsset("u/panel", Text())->Release();
  Tick(10);
  Seconds(6);
  EXPECT_FALSE(Open("u"));
  EXPECT_TRUE(text->IsDestroyed()) << "unloaded one by one";
  EXPECT_FALSE(panel->IsDestroyed()) << "scene-object templates are never unloaded that way";
}

INSTANTIATE_TEST_SUITE_P(Budget, UnloadableCollectorTest, ::testing::Values(1500, 0),
                         [](const auto& info) { return info.param ? "Normal" : "None"; });

}  // namespace
}  // namespace vexa::asset::test
