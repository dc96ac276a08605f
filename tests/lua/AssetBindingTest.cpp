// AssetManager as scripts see it, over bundles built by the pack tool's library.
#include <gtest/gtest.h>

#include <algorithm>

#include "HostFixture.h"
#include "asset/AssetBundleLoader.h"
#include "asset/AssetManager.h"
#include "asset/pack/BundlePack.h"

namespace vexa::test {
namespace {

// Starts a script host over two bundles, `data` and `ui`, where `ui` depends on `data`. The tests
// drive AssetManager from Lua, advance time with ticks and compare values that Lua() returns as
// text.
class AssetBindingTest : public HostTest {
 protected:
  // The order matters: the sources are written first, the archive is built while the runtime is
  // stopped, and the file system and AssetManager are ready before the host starts and scripts can
  // ask for assets.
  void BootWithBundles() {
    Put("Vexa/Lua/Framework/RequireList.lua", "");
    Put("Data/hello.txt", "hello from a bundle");
    Put("Data/other.txt", "other");
    Put("UI/panel.prefab", R"({"name":"Panel","children":[{"name":"Label"}]})");
    // Assets are named without their extension here, and scripts load them by the same names.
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
  // The callback does not run inside the call that made the request; it takes at least one tick.
  EXPECT_EQ(Lua("got"), "nil");
  ASSERT_TRUE(TickUntil([&] { return Lua("got") != "nil"; }));
  // During the callback the count is 2: the script's Retain and the request's own hold. Once the
  // callback is over, only the script's remains, hence the 1 below.
  EXPECT_EQ(Lua("got"), "hello from a bundle|p|2");
  EXPECT_EQ(Lua("held.RefCount"), "1");
  EXPECT_EQ(Lua("AssetManager.IsAssetCached('Data/hello')"), "true");
  // Loaded without a type on one line and with one on the other; neither result is retained.
  EXPECT_EQ(Lua("AssetManager.LoadAsset('Data/other', TextAsset).AssetObject.bytes"), "other");
  EXPECT_EQ(Lua("AssetManager.LoadAsset('Data/other').AssetObject.name"), "Data/other");
  // The type may be given as a bound class or, as in the next check, by its name in a string.
  EXPECT_EQ(Lua("AssetManager.GetAssetStatus('UI/panel', GameObject) == LocalAssetStatus.Ready"), "true");
  EXPECT_EQ(Lua("AssetManager.GetAssetStatus('nope', 'TextAsset') == LocalAssetStatus.NonExistent"), "true");
  Exec(R"lua(
    local panel = AssetManager.LoadAsset("UI/panel", GameObject).AssetObject
    made = panel:Instantiate()
  )lua");
  // The object is named after its asset path, not after the "Panel" written in the prefab.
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
  // Also unreferenced, but ten ticks are too few for it to leave the cache; the 360 ticks below
  // are enough.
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
  // One GetAsset is followed by two UnuseAsset calls. The surplus one is logged as an error but
  // not raised, so the script runs on to create the operation.
  EXPECT_TRUE(log().Contains(engine::LogLevel::Error, "UnuseAsset error not found asset"));
  ASSERT_TRUE(TickUntil([&] { return Lua("op.isDone") == "true"; }));
  EXPECT_EQ(Lua("done"), "2") << "the operation's count and the answering request's";
  Exec("op:Dispose()");
  EXPECT_EQ(Lua("op.AssetRef"), "nil");
  // Dispose gave back the operation's count, and a plain LoadAsset leaves none of its own behind.
  EXPECT_EQ(Lua("AssetManager.LoadAsset('Data/hello').RefCount"), "0");
  Exec("AssetManager.SetCdnUrl('a;;b')");
  // The empty piece between the two semicolons is kept as an entry, so "a;;b" gives three.
  EXPECT_EQ(asset::AssetManager::AssetSetting()->bundleLoaderSetting.remoteURL,
            (std::vector<std::string>{"a", "", "b"}));
}

// An extra release is refused: the count stays at zero, so the next honest Retain holds the
// asset (and its bundle) again and the collector leaves it alone.
TEST_F(AssetBindingTest, ExtraReleaseFromAScriptIsRefused) {
  BootWithBundles();
  // The count goes 0, 1, 0, 0, 1. Had the second Release taken it to -1, the last Retain would
  // only have brought it back to 0 and the asset could be collected.
  Exec(R"lua(
    ref = AssetManager.LoadAsset("Data/hello", TextAsset)
    ref:Retain()
    ref:Release()
    ref:Release()
    afterExtra = ref.RefCount
    ref:Retain()
  )lua");
  EXPECT_EQ(Lua("afterExtra"), "0");
  EXPECT_TRUE(log().Contains(engine::LogLevel::Warning, "Please check, assetRef.Retain() and Release() don't match!"));
  EXPECT_EQ(Lua("ref.RefCount"), "1");
  // The cast to a reference throws if another kind of loader is installed, so the test cannot pass
  // by inspecting the wrong one.
  auto& loader = dynamic_cast<asset::AssetBundleLoader&>(*asset::AssetManager::Loader());
  EXPECT_EQ(loader.CachedBundles().at("data")->RefCount(), 1) << "the bundle is held again";
  // The same wait after which the first test finds an unreferenced asset gone.
  Tick(6 * 60);
  EXPECT_EQ(Lua("AssetManager.IsAssetCached('Data/hello')"), "true");
  EXPECT_EQ(Lua("ref.AssetObject.text"), "hello from a bundle");
}

// The update screen reloads the index while scripts hold references and requests are in
// flight; a second Init replaces the loader. Old references stay usable and harmless.
TEST_F(AssetBindingTest, ReloadAndReInitWithLiveReferences) {
  BootWithBundles();
  // The request and the reload happen in one chunk with no tick between them, so the request is
  // still unanswered when the bundles are unloaded. A failed load would be recorded as the text
  // "nil".
  Exec(R"lua(
    old = AssetManager.LoadAsset("Data/other", TextAsset)
    old:Retain()
    answers = {}
    AssetManager.LoadAssetAsync("UI/panel", GameObject, function(ref)
      if ref then ref:Retain() end
      panel = ref
      answers[#answers + 1] = ref and ref.AssetObject.name or "nil"
    end, nil)
    AssetManager.UnloadBundleAndReInit()
  )lua");
  ASSERT_TRUE(TickUntil([&] { return Lua("#answers") == "1"; }));
  EXPECT_EQ(Lua("answers[1]"), "UI/panel") << "the request pending at the reload is bound to the reopened bundle";
  Tick(6 * 60);
  EXPECT_EQ(Lua("panel.AssetObject ~= nil"), "true");
  // Both references outlive the loader they came from. `old` is released twice although it was
  // retained once, so a surplus release on a replaced loader is covered too.
  Exec(R"lua(
    AssetManager.Init()
    old:Release()
    panel:Release()
    old:Release()
    AssetManager.Init()
  )lua");
  Tick(20);
  // Loading again shows that the late releases did not disturb the newest loader.
  EXPECT_EQ(Lua("AssetManager.LoadAsset('Data/other', TextAsset).AssetObject.text"), "other");
}

TEST_F(AssetBindingTest, SubpackageAndReferenceMembers) {
  BootWithBundles();
  Exec(R"lua(
    total, complete = AssetManager.GetSubPackageSize()
    sizes = AssetManager.GetTag2SizeDic()
    AssetManager.DownloadSubpackageBundles(2, function() end, {"t"}, false)
    AssetManager.DownloadSubpackageInBackground(100, nil, {}, true)
    AssetManager.SetSubPackageTagStatusObserver(function(tag, ready) end)
    ref = AssetManager.LoadAsset("Data/hello", TextAsset)
    members = ref.AssetPath .. "|" .. ref.AssetName .. "|" .. ref.BundleName
    seen = {}
    AssetManager.OnLoadEvent = function(path) seen[#seen + 1] = path end
    hook = AssetManager.OnLoadEvent
    AssetManager.OnLoadEvent(" direct")
    op = AssetManager.CreateAssetLoadOperationUrgent("Data/other", TextAsset, function(o) urgentDone = o.AssetRef.AssetObject.text end)
  )lua");
  // With subpackages switched off the queries still answer, with zeros and nil, and raise no
  // error.
  EXPECT_EQ(Lua("total .. ',' .. complete"), "0,0");
  EXPECT_EQ(Lua("sizes"), "nil");
  const auto warnings = log().Lines(engine::LogLevel::Warning);
  // std::count compares whole lines, so the text must match exactly and a fourth such warning
  // would fail.
  EXPECT_EQ(std::count(warnings.begin(), warnings.end(), "The setting \"useSubpackage\" is false, please check it."),
            3);
  EXPECT_TRUE(log().Contains(engine::LogLevel::Warning, "Asset Not enable subpackage"));
  EXPECT_EQ(Lua("members"), "Data/hello|Data/hello|data");
  EXPECT_EQ(Lua("type(hook)"), "function");
  // Reading the property gave back something callable, and calling it from Lua reached the
  // function the script had set.
  EXPECT_EQ(Lua("seen[1]"), " direct");
  asset::AssetManager::OnLoadEvent()("Data/x");
  EXPECT_EQ(Lua("seen[2]"), "Data/x") << "the native hook reaches the script's function";
  ASSERT_TRUE(TickUntil([&] { return Lua("urgentDone") != "nil"; }));
  EXPECT_EQ(Lua("urgentDone"), "other");
  // The pattern uses the bound type's name exactly as it is spelled in the binding.
  EXPECT_EQ(Lua("tostring(op):match('^AssetLoadOperationUgent:') ~= nil and op.isDone"), "true")
      << "the urgent operation has its own bound type and the base members";
  // The hook is reached through a static accessor, so it is cleared here and does not go on
  // holding a function of this script.
  Exec("AssetManager.OnLoadEvent = nil");
  EXPECT_EQ(Lua("AssetManager.OnLoadEvent"), "nil");
}

}  // namespace
}  // namespace vexa::test
