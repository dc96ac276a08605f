// Scenes, sprites by name, asset-holding components and dumps as scripts see them, over an app
// archive built by the pack tool's library.
#include <gtest/gtest.h>

#include "HostFixture.h"
#include "asset/AssetManager.h"
#include "asset/Png.h"
#include "asset/pack/BundlePack.h"
#include "engine/FrameCapture.h"

namespace vexa::test {
namespace {

// Builds a small bundled archive, restarts the runtime on it and drives scene, sprite and dump
// calls from Lua, reading the results back as text. The single test is one long sequence: Lua
// globals such as events, r and s1 live on from one Exec to the next, and later checks count on
// the scenes and references that earlier steps left. Loads finish over several ticks, so the test
// ticks until a Lua value shows completion before it checks anything else.
class SceneBindingTest : public HostTest {
 protected:
  void Boot() {
    // An empty start file: the host starts without script code of its own, and the test's chunks
    // do all the work.
    Put("Vexa/Lua/Framework/RequireList.lua", "");
    Put("Scenes/Town.scene.json", R"({"roots": [{"name": "Square"}, {"name": "Hall"}]})");
    Put("Scenes/Shop.scene.json", R"({"roots": [{"name": "Counter", "components": [{"type": "AssetBehaviour"}]}]})");
    for (const char* name : {"ok", "cancel"}) {
      const auto png = asset::test::MakePng(4, 4, 0xFF0000FF);
      Put(std::string("UI/Sprites/") + name + ".png", std::string(png.begin(), png.end()));
    }
    const auto config = asset::pack::ParseBundlesConfig(R"({"bundles": [
        {"name": "town", "assets": ["Scenes/Town.scene"]}, {"name": "shop", "assets": ["Scenes/Shop.scene"]},
        {"name": "ui"}],
        "spriteSheets": [{"atlas": "UI/Atlas/main", "bundle": "ui", "sprites": ["UI/Sprites/ok", "UI/Sprites/cancel"]}]})");
    // The runtime is down while app.apk is written and comes back with the archive in place. The
    // layers then start from the bottom up: file system, asset manager, script host.
    StopRuntime();
    asset::pack::BuildAppArchiveWithBundles(Content().string(), config, (root_ / "app.apk").string(), {});
    StartRuntime();
    vfs::FileSystemLauncher().Execute();
    asset::AssetManager::Init();
    Host().Init();
    Host().Start();
  }
};

TEST_F(SceneBindingTest, ScriptsSwitchScenesAskForSpritesByNameAndDump) {
  Boot();
  Exec(R"lua(
    op = AssetManager.LoadSceneAsync("Scenes/Town.scene", 0, "p")
    events = {}
    op:SetCompleted(function(o) events[#events + 1] = "town " .. o.param end)
  )lua");
  ASSERT_TRUE(TickUntil([&] { return Lua("op.isDone") == "true"; }));
  EXPECT_EQ(Lua("events[1]"), "town p");
  EXPECT_EQ(Lua("SceneManager.GetActiveScene().name"), "Town");
  EXPECT_EQ(Lua("SceneManager.GetActiveScene().rootCount"), "2");
  // Mode 1 adds Shop beside Town, where mode 0 was used for the first load. The unload is
  // requested at once, without waiting for Shop.
  Exec(R"lua(
    AssetManager.LoadSceneAsync("Scenes/Shop.scene", 1, function(done, progress, param)
      events[#events + 1] = "shop " .. tostring(done) .. " " .. progress .. " " .. param
    end, 5)
    r = AssetManager.UnloadSceneAsync("Scenes/Town.scene")
  )lua");
  ASSERT_TRUE(TickUntil([&] { return Lua("r.isDone") == "true"; }));
  // This is the first entry after the town one, so the callback must not have reported an
  // unfinished load before it. The test waited for the unload alone, so Shop has to be loaded by
  // the time that is done.
  EXPECT_EQ(Lua("events[2]"), "shop true 1 5");
  EXPECT_EQ(Lua("SceneManager.sceneCount"), "1");
  EXPECT_EQ(Lua("SceneManager.GetSceneAt(0).name"), "Shop");
  EXPECT_EQ(Lua("SceneManager.GetSceneByName('Town').isLoaded"), "false");
  // Shop became the active scene without being asked to, once Town was gone. The root list is a
  // Lua table counted from 1, while GetSceneAt above counts from 0.
  EXPECT_EQ(Lua("SceneManager.GetActiveScene():GetRootGameObjects()[1]:GetComponent('AssetBehaviour').HeldCount"), "0");

  Exec(R"lua(
    AtlasAssetHelper.InitSpriteAtlasMap()
    path = AtlasAssetHelper.GetAtlasResPath("ok")
    s1 = AtlasAssetHelper.LoadAtlasSprite("ok")
    s2 = AtlasAssetHelper.LoadAtlasSprite("UI/Atlas/main", "cancel")
    AtlasAssetHelper.LoadAtlasSpriteAsync("ok", function(name, sprite) asyncName = name .. ":" .. sprite.name end)
  )lua");
  EXPECT_EQ(Lua("path"), "UI/Atlas/main");
  EXPECT_EQ(Lua("s1.name .. ',' .. s2.name"), "ok(Clone),cancel(Clone)");
  ASSERT_TRUE(TickUntil([&] { return Lua("asyncName") != "nil"; }));
  EXPECT_EQ(Lua("asyncName"), "ok:ok(Clone)");
  // Three sprites are out, s1, s2 and the asynchronous one, and each holds a reference to the
  // atlas. Releasing two leaves 3 - 2 = 1. Asking for the count through LoadAsset adds nothing
  // lasting, or the second reading would be higher.
  EXPECT_EQ(Lua("AssetManager.LoadAsset('UI/Atlas/main', SpriteAtlas).RefCount"), "3");
  Exec("AtlasAssetHelper.ReleaseAtlasSprite(s1) AtlasAssetHelper.ReleaseAtlasSprite(s2)");
  EXPECT_EQ(Lua("AssetManager.LoadAsset('UI/Atlas/main', SpriteAtlas).RefCount"), "1");

  // Stands in for a real screenshot, so the dump can write its picture without a renderer. It must
  // be set before Dump runs.
  engine::FrameCapture::SetCapture([](const std::string& path) { WriteFile(path, "png"); });
  Exec("AssetManager.Dump()");
  std::vector<std::string> files;
  for (const auto& e : std::filesystem::directory_iterator(persistentPath() / "OuterPackage" / "AssetSnapshots"))
    files.push_back(e.path().extension().string());
  // Directory order is unspecified, so the extensions are sorted; comparing the whole list then
  // also demands exactly one file of each kind.
  std::sort(files.begin(), files.end());
  EXPECT_EQ(files, (std::vector<std::string>{".png", ".vexaassetsnap"}));
}

}  // namespace
}  // namespace vexa::test
