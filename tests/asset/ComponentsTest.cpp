// The asset-holding components and the pool of scene objects made from templates.
#include <thread>

#include "AssetFixture.h"
#include "Png.h"
#include "asset/AssetComponents.h"
#include "engine/ui/Graphic.h"

namespace vexa::asset::test {
namespace {

using engine::LogLevel;

// Packs three textures, a template and two texts, so that each component is tested with real
// records whose counts can be read.
class ComponentsTest : public AssetTest {
 protected:
  void SetUp() override {
    AssetTest::SetUp();
    for (const char* name : {"a", "b", "c"}) {
      // The packer reads its sources from the content folder, so the pictures must be on disk
      // before Build runs.
      const auto png = MakePng(2, 2, 0x102030FF);
      WriteFile(Content() / "tex" / (std::string(name) + ".png"), std::string(png.begin(), png.end()));
    }
    Put("tmpl/house.prefab", R"({"name": "House", "children": [{"name": "Door"}]})");
    pack::BundlesConfig config;
    config.bundles = {
        {"tex", {"tex/a", "tex/b", "tex/c"}, {}}, {"tmpl", {"tmpl/house"}, {}}, TextBundle("t", {"x", "y"})};
    Build(config);
    AssetManager::Init();
  }
  AssetRefPtr Ref(const std::string& path) { return AssetManager::LoadAsset(path); }
  // Reads the count from the loader's table without loading, and gives -1 where there is no
  // record. A check for 0 thus also proves that the record is still there.
  int32_t Count(const std::string& path) {
    auto it = Loader().CachedAssets().find(path);
    return it == Loader().CachedAssets().end() ? -1 : it->second->RefCount();
  }
};

TEST_F(ComponentsTest, ComponentsGiveBackWhatTheyHoldAndNoMore) {
  AssetRefPtr x = Ref("t/x"), y = Ref("t/y");
  auto go = engine::GameObject::Create("Holder");
  // The first component may hold many references, the same one more than once; the second holds a
  // single one and gives it back when another is set.
  auto* many = go->AddComponent<AssetBehaviour>();
  auto* one = go->AddComponent<AloneAssetBehaviour>();
  many->AddRef(x);
  many->AddRef(x);
  many->AddRef(y);
  EXPECT_EQ(x->RefCount(), 2);
  many->RemoveFirstRef(x);
  EXPECT_EQ(x->RefCount(), 1);
  EXPECT_EQ(many->HeldCount(), 2u);
  // Loading the path again yields the same record, so this matches the second AddRef of x and
  // takes the count from 1 to 0.
  many->RemoveFirstRef(Ref("t/x"));  // the same record: one more give-back
  many->RemoveFirstRef(x);           // no longer held: nothing
  EXPECT_EQ(x->RefCount(), 0);
  EXPECT_EQ(many->HeldCount(), 1u);

  one->SetAssetRef(x);
  // Replacing x gives it back, 1 to 0, while y is now held by both components and stands at 2.
  one->SetRef(y);
  EXPECT_EQ(x->RefCount(), 0);
  EXPECT_EQ(y->RefCount(), 2);
  engine::Destroy(go.get());
  EXPECT_EQ(y->RefCount(), 0) << "destroying the object gives back every count";
  Tick();
  // Still 0 a tick later: the destroyed components don't give anything back a second time.
  EXPECT_EQ(x->RefCount(), 0);
}

TEST_F(ComponentsTest, FinalisationOnAnotherThreadGivesBackOnce) {
  AssetRefPtr x = Ref("t/x");
  auto many = std::make_shared<AssetBehaviour>();
  auto one = std::make_shared<AloneAssetBehaviour>();
  many->AddRef(x);
  many->AddRef(x);
  one->SetAssetRef(x);
  ASSERT_EQ(x->RefCount(), 3);
  // The pointers are moved into the lambda, so the resets drop the last owners on the other thread
  // and the destructors run there. The lambda is mutable because reset changes its captured
  // copies.
  std::thread finaliser([m = std::move(many), o = std::move(one)]() mutable {
    m.reset();
    o.reset();
  });
  finaliser.join();
  // The join comes first, so both destructors have finished: two counts from many and one from one
  // bring 3 to 0.
  EXPECT_EQ(x->RefCount(), 0);
  // The zero count only queued the bundle; the collector closes it on the main thread.
  AssetManager::SetCacheCapacity(0);
  Tick(10);
  EXPECT_FALSE(Loader().CachedBundles().count("t"));
}

TEST_F(ComponentsTest, RawImageTexturesArePairedWithTheirReferences) {
  auto go = engine::GameObject::Create("Panel");
  auto* holder = go->AddComponent<AssetBehaviour>();
  auto* image = go->AddComponent<engine::ui::RawImage>();
  // A loaded texture carries its asset path as its name, which shows which of several requests
  // won.
  auto shownPath = [&] { return image->texture ? image->texture->name() : std::string("none"); };
  holder->SetRawImageTexture(image, "tex/c");
  ASSERT_TRUE(TickUntil([&] { return image->texture != nullptr; }));
  EXPECT_EQ(Count("tex/c"), 1);
  // Two calls before either answers: both give back the texture shown when they were made.
  holder->SetRawImageTexture(image, "tex/a");
  holder->SetRawImageTexture(image, "tex/b");
  // Waiting for a texture would return at once, since tex/c is still shown; the task count falls
  // to 0 only after both requests are through.
  ASSERT_TRUE(TickUntil([&] { return Loader().PendingAssetTasks() == 0; }));
  EXPECT_EQ(shownPath(), "tex/b");
  EXPECT_EQ(Count("tex/c"), 0) << "given back once, not twice";
  EXPECT_EQ(Count("tex/b"), 1);
  // An empty path clears the image and gives back its reference within the call, so no tick is
  // needed before the checks.
  holder->SetRawImageTexture(image, "");
  EXPECT_EQ(shownPath(), "none");
  EXPECT_EQ(Count("tex/b"), 0);
  holder->SetRawImageTexture(image, "tex/missing");
  Tick(2);
  EXPECT_TRUE(log().Contains(LogLevel::Error, "Load texture falied tex/missing"));
  engine::Destroy(go.get());
  Tick();
  // The texture of the overtaken request must not keep a count either once the holder is
  // destroyed.
  EXPECT_EQ(Count("tex/a"), 0);
}

TEST_F(ComponentsTest, PooledSceneObjectsGiveBackTheirTemplate) {
  AssetRefPtr house = AssetManager::LoadAsset("tmpl/house", engine::AssetType::Of<engine::GameObject>());
  ASSERT_TRUE(house);
  auto stray = engine::GameObject::Create("Stray");
  // The helper destroys only objects it made itself; a foreign one is logged and left alive.
  SceneObjectHelper::m_Destroy(stray.get());
  EXPECT_TRUE(log().Contains(LogLevel::Error, "[SceneObjectHelper.Destory] not found target obj : Stray"));
  EXPECT_FALSE(stray->IsDestroyed());

  // Each instance takes one reference on the template, so two of them make a count of 2.
  auto first = SceneObjectHelper::Instantiate(house);
  auto second = SceneObjectHelper::Instantiate(house);
  ASSERT_TRUE(first && second);
  EXPECT_EQ(first->name(), "tmpl/house(Clone)");
  EXPECT_EQ(house->RefCount(), 2);
  SceneObjectHelper::m_Destroy(first.get());
  EXPECT_TRUE(first->IsDestroyed());
  EXPECT_EQ(house->RefCount(), 1);
  // The helper isn't told of this, so the template keeps the count of the dead instance until the
  // clean-up finds it.
  engine::Destroy(second.get());  // by other means
  SceneObjectHelper::ClearAllInvalidCache();
  EXPECT_EQ(house->RefCount(), 0);
  EXPECT_EQ(SceneObjectHelper::PooledCount(), 0u);
}

}  // namespace
}  // namespace vexa::asset::test
