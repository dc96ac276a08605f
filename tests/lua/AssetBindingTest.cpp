// AssetManager as scripts see it, over bundles built by the pack tool's library.
#include <gtest/gtest.h>

#include "HostFixture.h"
#include "asset/AssetManager.h"
#include "asset/pack/BundlePack.h"

namespace vexa::test {
namespace {

class AssetBindingTest : public HostTest {
 protected:
  void BootWithBundles() {
    Put("Vexa/Lua/Framework/RequireList.lua", "");
    Put("Data/hello.txt", "hello from a bundle");
    Put("Data/other.txt", "other");
    Put("UI/panel.prefab", R"({"name":"Panel","children":[{"name":"Label"}]})");
    const auto config = asset::pack::ParseBundlesConfig(R"({"bundles": [
        {"name": "data", "assets": ["Data/hello", "Data/other"]},
        {"name": "ui", "assets": ["UI/panel"], "dependencies": ["data"]}]})");
    StopRuntime();
    asset::pack::BuildAppArchiveWithBundles(Content().string(), config, (root_ / "app.apk").string(), {});
    StartRuntime();
    vfs::FileSystemLauncher().Execute();
    asset::AssetManager::Init();
    Host().Init();
    Host().Start();
  }
};

TEST_F(AssetBindingTest, ScriptsLoadHoldAndReleaseAssets) {
  BootWithBundles();
  Exec(R"lua(
    got = nil
    AssetManager.LoadAssetAsync("Data/hello", TextAsset, function(ref, param)
      ref:Retain()
      held = ref
      got = ref.AssetObject.text .. "|" .. param .. "|" .. ref.RefCount
    end, "p")
  )lua");
  EXPECT_EQ(Lua("got"), "nil");
  ASSERT_TRUE(TickUntil([&] { return Lua("got") != "nil"; }));
  EXPECT_EQ(Lua("got"), "hello from a bundle|p|2");
  EXPECT_EQ(Lua("held.RefCount"), "1");
  EXPECT_EQ(Lua("AssetManager.IsAssetCached('Data/hello')"), "true");
  EXPECT_EQ(Lua("AssetManager.LoadAsset('Data/other', TextAsset).AssetObject.bytes"), "other");
  EXPECT_EQ(Lua("AssetManager.LoadAsset('Data/other').AssetObject.name"), "Data/other");
  EXPECT_EQ(Lua("AssetManager.GetAssetStatus('UI/panel', GameObject) == LocalAssetStatus.Ready"), "true");
  EXPECT_EQ(Lua("AssetManager.GetAssetStatus('nope', 'TextAsset') == LocalAssetStatus.NonExistent"), "true");
  Exec(R"lua(
    local panel = AssetManager.LoadAsset("UI/panel", GameObject).AssetObject
    made = panel:Instantiate()
  )lua");
  EXPECT_EQ(Lua("made.name"), "UI/panel(Clone)");
  EXPECT_EQ(Lua("AssetManager.LoadAsset('UI/panel', TextAsset).AssetObject ~= nil"), "true")
      << "the cached record answers whatever the type";
  EXPECT_NE(Lua("pcall(AssetManager.LoadAsset, 'Data/hello', {})"), "true") << "a table that is no bound type";
  EXPECT_EQ(Lua("AssetManager.IsSubpackageReady()"), "true");
  EXPECT_EQ(Lua("AssetManager.IsObservingAsset"), "false");

  // Released from the script: dropped at the next collection (its bundle is still held by ui);
  // ui itself, unreferenced, goes after its time in the cache.
  Exec("held:Release() held = nil");
  Tick(10);
  EXPECT_EQ(Lua("AssetManager.IsAssetCached('Data/hello')"), "false");
  EXPECT_EQ(Lua("AssetManager.IsAssetCached('UI/panel')"), "true");
  Tick(6 * 60);
  EXPECT_EQ(Lua("AssetManager.IsAssetCached('UI/panel')"), "false");
}

TEST_F(AssetBindingTest, ObjectApiAndOperations) {
  BootWithBundles();
  Exec(R"lua(
    local obj = AssetManager.GetAsset("Data/other", TextAsset)
    text = obj.text
    AssetManager.UnuseAsset(obj)
    AssetManager.UnuseAsset(obj)
    op = AssetManager.CreateAssetLoadOperation("Data/hello", TextAsset, function(o) done = o.AssetRef.RefCount end)
  )lua");
  EXPECT_EQ(Lua("text"), "other");
  EXPECT_TRUE(log().Contains(engine::LogLevel::Error, "UnuseAsset error not found asset"));
  ASSERT_TRUE(TickUntil([&] { return Lua("op.isDone") == "true"; }));
  EXPECT_EQ(Lua("done"), "2") << "the operation's count and the answering request's";
  Exec("op:Dispose()");
  EXPECT_EQ(Lua("op.AssetRef"), "nil");
  EXPECT_EQ(Lua("AssetManager.LoadAsset('Data/hello').RefCount"), "0");
  Exec("AssetManager.SetCdnUrl('a;;b')");
  EXPECT_EQ(asset::AssetManager::AssetSetting()->bundleLoaderSetting.remoteURL,
            (std::vector<std::string>{"a", "", "b"}));
}

}  // namespace
}  // namespace vexa::test
