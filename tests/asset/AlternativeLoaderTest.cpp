// The built-in resources loader (type 1) and the editor database loader (type 2), over an app
// archive with built-in resources and a built-in scene.
#include <fmt/format.h>

#include "AssetFixture.h"
#include "Png.h"
#include "asset/AlternativeLoaders.h"
#include "asset/AssetDumpHelper.h"
#include "engine/Scene.h"
#include "vfs/pack/AppArchivePack.h"

namespace vexa::asset::test {
namespace {

using engine::LogLevel;
using engine::SceneManager;

class AlternativeLoaderTest : public AssetTest {
 protected:
  fs::path App() const { return root_ / "apk"; }
  // Files must be put before SetUpApp builds the archive; later ones would not be in it.
  void PutResource(const std::string& rel, const std::string& bytes) { WriteFile(App() / "Resources" / rel, bytes); }
  // An app archive with 12 text resources, an image, an atlas and a scene; the loader type and
  // its settings from `setting` (the JSON inside the settings object).
  void SetUpApp(const std::string& setting) {
    // The files carry an extension, but the tests load them without it: "Texts/t3.txt" is asked
    // for as "Texts/t3".
    for (int i = 0; i < 12; ++i) PutResource(fmt::format("Texts/t{}.txt", i), fmt::format("text {}", i));
    const auto png = MakePng(8, 8, 0xFF0000FF);
    PutResource("UI/icon.png", std::string(png.begin(), png.end()));
    PutResource("UI/Atlas/main.spriteatlas",
                R"({"texture": "UI/icon", "sprites": [{"name": "dot", "rect": [0, 0, 2, 2]}]})");
    PutResource("Scenes/Intro.scene.json", R"({"roots": [{"name": "Logo"}, {"name": "Music"}]})");
    // The order matters from here on: the archive is packed once its resources exist, and the
    // setting file and the storage are in place before Init, which picks the loader from that
    // setting.
    vfs::pack::BuildAppArchive(App().string(), (root_ / "app.apk").string());
    WriteFile(Inner() / AssetManager::kSettingPath, "{" + setting + "}");
    AssetBundleUtils::SetStorage(std::make_shared<FolderBundleStorage>(Inner().string(), Outer().string()));
    AssetManager::Init();
  }
  // For tests that set up loader type 1. With another loader the cast gives null and must not be
  // dereferenced.
  ResourceLoader& Resources() { return *dynamic_cast<ResourceLoader*>(AssetManager::Loader()); }
};

TEST_F(AlternativeLoaderTest, LoadsInFlightAreLimitedAndWaitingOnesStartWhenOneFinishes) {
  struct Case {
    int32_t maxLoading;
    int32_t inFlight, waiting;
  };
  // A limit of 10 lets 10 of the 12 requests start and keeps 2 waiting. Zero and negative values
  // mean no limit, so all 12 start at once.
  for (const Case& c : {Case{10, 10, 2}, Case{0, 12, 0}, Case{-1, 12, 0}}) {
    SCOPED_TRACE(c.maxLoading);
    // Each pass needs another setting, and the loader is chosen at Init, so the runtime starts
    // over.
    RestartRuntime();
    SetUpApp(fmt::format(R"("assetLoaderType": 1, "resourceLoaderSetting": {{"MaxLoadingNum": {}}})", c.maxLoading));
    std::vector<Answer> answers;
    for (int i = 0; i < 12; ++i)
      AssetManager::LoadAssetAsync(fmt::format("Texts/t{}", i), Text(), Record(answers), std::any(i));
    // No frame has run since the requests were made, so these counts show how the calls themselves
    // sorted them into started and waiting.
    EXPECT_EQ(Resources().ParallelLoadCount(), c.inFlight);
    EXPECT_EQ(static_cast<int32_t>(Resources().WaitingTasks()), c.waiting);
    int32_t mostInFlight = 0;
    ASSERT_TRUE(TickUntil([&] {
      // The peak is sampled on every poll. It would show waiting requests being started beyond the
      // limit as earlier ones finish.
      mostInFlight = std::max(mostInFlight, Resources().ParallelLoadCount());
      return answers.size() == 12;
    }));
    EXPECT_LE(mostInFlight, c.inFlight);
    EXPECT_EQ(Resources().ParallelLoadCount(), 0);
    // Gathered as a set, because the order of the answers is left open. Twelve different texts
    // among twelve answers mean that no request got another one's asset.
    std::set<std::string> texts;
    for (const auto& a : answers) texts.insert(a.text);
    EXPECT_EQ(texts.size(), 12u);
    EXPECT_EQ(texts.count("text 11"), 1u);
  }
}

TEST_F(AlternativeLoaderTest, RequestsShareOneLoadAndUnreferencedRecordsGoEvery30Frames) {
  SetUpApp(R"("assetLoaderType": 1)");
  std::vector<AssetRefPtr> got;
  // Keeps the record without retaining it, so its count stays at 0 and the loader is free to trim
  // it.
  auto keep = [&](const AssetRefPtr& ref, const std::any&) { got.push_back(ref); };
  AssetManager::LoadAssetAsync("Texts/t1", Text(), keep, std::any());
  AssetManager::LoadAssetAsync("Texts/t1", Text(), keep, std::any());
  // The second request came while the first was still pending, so it joins that task and both
  // callbacks get the same record.
  EXPECT_EQ(Resources().PendingTasks(), 1u);
  ASSERT_TRUE(TickUntil([&] { return got.size() == 2; }));
  ASSERT_TRUE(got[0]);
  EXPECT_EQ(got[0], got[1]);
  EXPECT_EQ(got[0]->RefCount(), 0) << "the loader takes no count";
  AssetRefPtr kept = AssetManager::LoadAsset("Texts/t2", Text());
  // With a count of 1 this record must outlive the trim that takes t1, whose count is 0.
  kept->Retain();
  // Trimming comes round every 30 frames, so 31 are enough wherever in that cycle the wait begins.
  ASSERT_TRUE(TickUntil([&] { return !Resources().CachedAssets().count("Texts/t1"); }, 31, 0));
  EXPECT_TRUE(Resources().CachedAssets().count("Texts/t2")) << "a counted record stays";
  AssetRefPtr again = AssetManager::LoadAsset("Texts/t1", Text());
  ASSERT_TRUE(again);
  // got still holds the old record, so its address cannot have been used again and the two
  // pointers can be compared.
  EXPECT_NE(again, got[0]) << "a trimmed path loads anew";
  kept->Release();
  // Both records are now at count 0: t2 was just released and the new t1 was never retained. The
  // explicit call drops them without waiting for the next trim.
  AssetManager::UnloadAsset();
  EXPECT_TRUE(Resources().CachedAssets().empty());
}

TEST_F(AlternativeLoaderTest, SynchronousLoadsStatusAndTypes) {
  SetUpApp(R"("assetLoaderType": 1)");
  EXPECT_EQ(AssetManager::GetAssetStatus("Texts/none", Text()), LocalAssetStatus::NonExistent);
  // This loader answers yes for any path, even one that does not exist, so the result says nothing
  // about its cache.
  EXPECT_TRUE(AssetManager::IsAssetCached("anything"));
  EXPECT_EQ(AssetManager::LoadAsset("Texts/none", Text()), nullptr);
  EXPECT_TRUE(log().Contains(LogLevel::Error, "Asset not found! Please check asset path: Texts/none"));
  // Unlike the missing path above, this one exists. Status is found by loading, so asking has a
  // side effect on the cache.
  EXPECT_EQ(AssetManager::GetAssetStatus("Texts/t3", Text()), LocalAssetStatus::Ready);
  EXPECT_TRUE(Resources().CachedAssets().count("Texts/t3")) << "the status query loads the asset";
  struct Typed {
    const char* path;
    const engine::AssetType& type;
    const char* typeName;
  };
  // The paths have no extension, so the loader has to find the png, the atlas and the text by path
  // and type together.
  for (const Typed& t : {Typed{"UI/icon", engine::AssetType::Of<engine::Texture2D>(), "Texture2D"},
                         Typed{"UI/Atlas/main", engine::AssetType::Of<engine::SpriteAtlas>(), "SpriteAtlas"},
                         Typed{"Texts/t4", Text(), "TextAsset"}}) {
    SCOPED_TRACE(t.path);
    AssetRefPtr ref = AssetManager::LoadAsset(t.path, t.type);
    ASSERT_TRUE(ref && ref->AssetObject());
    EXPECT_STREQ(ref->AssetObject()->TypeName(), t.typeName);
  }
}

TEST_F(AlternativeLoaderTest, TheEditorDatabaseLoaderAnswersNoneOnADevice) {
  // Type 7 ends up with the same loader as type 2, so a value with no loader of its own does not
  // leave the manager without one.
  for (const char* type : {"2", "7"}) {
    SCOPED_TRACE(type);
    RestartRuntime();
    SetUpApp(std::string(R"("assetLoaderType": )") + type);
    ASSERT_TRUE(dynamic_cast<AssetDataBaseLoader*>(AssetManager::Loader()));
    // t1 is in the archive, yet this loader does not look there and gives null.
    EXPECT_EQ(AssetManager::LoadAsset("Texts/t1", Text()), nullptr);
    std::vector<Answer> answers;
    // The normal and the urgent request both get their empty answer on the next frame, in the
    // order of the calls. The 6 read back below shows that each callback receives its own
    // parameter.
    AssetManager::LoadAssetAsync("Texts/t1", Text(), Record(answers), std::any(5));
    AssetManager::LoadAssetUrgent("Texts/t2", Text(), Record(answers), std::any(6));
    EXPECT_TRUE(answers.empty()) << "answered the next frame, not inside the call";
    Tick();
    ASSERT_EQ(answers.size(), 2u);
    EXPECT_EQ(answers[0].text, "<none>");
    EXPECT_EQ(std::any_cast<int>(answers[1].param), 6);
    EXPECT_EQ(AssetManager::GetAssetStatus("Texts/t1", Text()), LocalAssetStatus::NonExistent);
    // With this loader there is nothing to download: the subpackage counts as ready, a tag has
    // size 0 and there is no subpackage loader.
    EXPECT_TRUE(AssetManager::IsSubpackageReady());
    EXPECT_EQ(AssetManager::GetTagSize("t"), 0);
    EXPECT_EQ(AssetManager::SubpackageLoader(), nullptr);
  }
  // The name loses its ".scene" ending in all three cases. A leading "Assets/" is dropped,
  // "Packages/" stays as it is, and any other path is taken as relative to "Resources/".
  AssetDataBaseLoader loader(AssetDataBaseLoaderSetting{});
  for (auto [in, out] :
       std::vector<std::pair<std::string, std::string>>{{"Scenes/Intro.scene", "Resources/Scenes/Intro"},
                                                        {"Assets/Scenes/Intro.scene", "Scenes/Intro"},
                                                        {"Packages/p/Intro.scene", "Packages/p/Intro"}})
    EXPECT_EQ(loader.SceneNameOf(in), out);
}

TEST_F(AlternativeLoaderTest, BothLoadersForwardScenesToTheBuiltInList) {
  for (const char* type : {"1", "2"}) {
    SCOPED_TRACE(type);
    RestartRuntime();
    SetUpApp(std::string(R"("assetLoaderType": )") + type);
    // The scene is listed by its place under Resources, without the ".scene.json" ending. Both
    // loaders must turn "Scenes/Intro.scene" into exactly this name.
    EXPECT_EQ(SceneManager::BuiltinScenes(), std::vector<std::string>{"Resources/Scenes/Intro"});
    std::vector<std::pair<bool, float>> reports;
    auto report = [&](bool isDone, float progress, const std::any&) { reports.emplace_back(isDone, progress); };
    AssetManager::UnloadSceneAsync("Scenes/Intro.scene", report, std::any());
    EXPECT_EQ(reports, (std::vector<std::pair<bool, float>>{{true, 1.0f}})) << "not loaded: answered at once";
    reports.clear();
    AssetManager::LoadSceneAsync("Scenes/Intro.scene", 1, report, std::any());
    ASSERT_TRUE(TickUntil([&] { return !reports.empty() && reports.back().first; }));
    EXPECT_FALSE(reports.front().first) << "progress is reported before the load is done";
    EXPECT_EQ(reports.back().second, 1.0f);
    const engine::Scene intro = SceneManager::GetSceneByName("Intro");
    ASSERT_TRUE(intro.isLoaded());
    // Intro is the one entry in the list, hence index 0. The two roots checked below are Logo and
    // Music from its file.
    EXPECT_EQ(intro.buildIndex(), 0);
    EXPECT_EQ(intro.path(), "Resources/Scenes/Intro");
    EXPECT_EQ(intro.rootCount(), 2);
    reports.clear();
    AssetManager::UnloadSceneAsync("Scenes/Intro.scene", report, std::any());
    ASSERT_TRUE(TickUntil([&] { return !reports.empty() && reports.back().first; }));
    // The handle was taken before the unload and has to follow the state of the scene.
    EXPECT_FALSE(intro.isLoaded());
    AssetManager::LoadScene("Scenes/Intro.scene", 0);
    EXPECT_TRUE(SceneManager::GetSceneByName("Intro").isLoaded());
    // After this load Intro is the only scene left, so the load replaced what was there.
    EXPECT_EQ(SceneManager::sceneCount(), 1);
  }
}

TEST_F(AlternativeLoaderTest, DumpsListRecordsWithoutBundles) {
  for (const char* type : {"1", "2"}) {
    SCOPED_TRACE(type);
    RestartRuntime();
    SetUpApp(std::string(R"("assetLoaderType": )") + type);
    // Both passes write to the same outer folder. Dumps of the earlier pass would spoil the count
    // of one file below.
    fs::remove_all(Outer() / AssetDumpHelper::kFolder);
    // Only the resources loader can load here; the other returns null, on which Retain must not be
    // called. The one count taken is the refCount of 1 in the dump.
    if (std::string(type) == "1") AssetManager::LoadAsset("Texts/t1", Text())->Retain();
    AssetManager::Dump();
    std::vector<fs::path> files;
    for (const auto& e : fs::directory_iterator(Outer() / AssetDumpHelper::kFolder)) files.push_back(e.path());
    ASSERT_EQ(files.size(), 1u);
    const std::string prefix = std::string(type) == "1" ? "Resources_" : "AssetDatabase_";
    EXPECT_EQ(files[0].filename().string().rfind(prefix, 0), 0u) << files[0];
    const DumpInfo info = DumpInfo::FromJson(ReadFile(files[0]));
    EXPECT_EQ(info.assetLoaderType, std::stoi(type));
    // Neither loader opens bundles, so this list is empty for both, and so is the bundle name of
    // the record.
    EXPECT_TRUE(info.cachedBundleList.empty());
    if (std::string(type) == "1") {
      ASSERT_EQ(info.cachedAssetList.size(), 1u);
      EXPECT_EQ(info.cachedAssetList[0].path, "Texts/t1");
      EXPECT_EQ(info.cachedAssetList[0].bundleName, "");
      EXPECT_EQ(info.cachedAssetList[0].refCount, 1);
      EXPECT_TRUE(log().Contains(LogLevel::Info, "_cachedAssetDict.count:1\nTexts/t1 : 1"));
    } else {
      EXPECT_TRUE(info.cachedAssetList.empty());
    }
  }
}

}  // namespace
}  // namespace vexa::asset::test
