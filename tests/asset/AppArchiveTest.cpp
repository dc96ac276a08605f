// Bundles built by the pack tool's library into an app archive, mounted as start-up does.
#include "AssetFixture.h"
#include "asset/pack/AssetBundleBuilder.h"
#include "engine/AssetBundle.h"
#include "vfs/FileSystemLauncher.h"
#include "vfs/InnerPackage.h"

namespace vexa::asset::test {
namespace {

using engine::LogLevel;

class AppArchiveTest : public AssetTest {
 protected:
  // Takes effect at the next start, which is why PackAndMount starts the runtime again once the
  // archive exists at this path.
  void Configure(engine::RuntimeConfig& config) override {
    config.buildGUID.clear();
    config.dataPath = (root_ / "app.apk").string();
  }
  // Small bundles are packed into content files; the big one stays a stored entry of its own.
  void PackAndMount() {
    Put("Data/small.txt", "small text");
    Put("Data/big.bytes", std::string(200 * 1024, 'x'));
    Put("UI/panel.prefab", R"({"name":"Panel","components":[{"type":"MeshRenderer"}],"children":[{"name":"Label"}]})");
    Put("main.lua", "print('hi')");
    // ui depends on data/small, so opening the panel keeps that bundle open too. The last part of
    // the load test rests on this.
    pack::BundlesConfig config = pack::ParseBundlesConfig(R"({
      "bundles": [{"name": "data/small", "assets": ["Data/small"]},
                  {"name": "data/big", "assets": ["Data/big"]},
                  {"name": "ui", "assets": ["UI/panel"], "dependencies": ["data/small"]}]})");
    // The runtime is down while the archive is written, so it starts on the finished file. The
    // launcher then mounts it, and only after that can Init read the setting packed inside.
    StopRuntime();
    const auto r = pack::BuildAppArchiveWithBundles(Content().string(), config, (root_ / "app.apk").string(), {});
    EXPECT_EQ(r.bundles.bundles, 3);
    EXPECT_TRUE(r.bundles.wroteSetting);
    EXPECT_EQ(r.bundles.sourceFiles.size(), 3u) << "main.lua stays a plain file";
    StartRuntime();
    ASSERT_EQ(vfs::FileSystemLauncher().Execute(), core::VexaLaunchErrorFlag::None);
    AssetManager::Init();
  }
};

TEST_F(AppArchiveTest, AssetsLoadFromPackedAndStoredBundles) {
  PackAndMount();
  EXPECT_FALSE(log().ContainsFragment(LogLevel::Error, "VexaAssetManagerSetting.json"));
  std::string file;
  uint64_t offset = 0;
  EXPECT_TRUE(vfs::InnerPackage::TryGetFileEntry(AssetBundleUtils::GetAssetBundlePath("data/small"), file, offset))
      << "the small bundle lives inside a content file";
  // The big bundle is in no content file, so the lookup gives no entry. Its path goes into the
  // archive instead, as the ".apk!" shows.
  EXPECT_FALSE(vfs::InnerPackage::TryGetFileEntry(AssetBundleUtils::GetAssetBundlePath("data/big"), file, offset));
  EXPECT_NE(AssetBundleUtils::GetAssetBundlePath("data/big").find(".apk!"), std::string::npos);

  std::vector<Answer> answers;
  AssetManager::LoadAssetAsync("Data/small", Text(), Record(answers, true), std::any());
  AssetManager::LoadAssetAsync("Data/big", Text(), Record(answers, true), std::any());
  ASSERT_TRUE(TickUntil([&] { return answers.size() == 2; }));
  EXPECT_EQ(answers[0].text, "small text");
  EXPECT_EQ(answers[1].text.size(), 200u * 1024);

  AssetRefPtr panel = AssetManager::LoadAsset("UI/panel", engine::AssetType::Of<engine::GameObject>());
  ASSERT_TRUE(panel && panel->AssetObject());
  // Loading as GameObject gives a template, not a live object; Instantiate makes the object with
  // its child and component.
  auto made = static_cast<engine::GameObjectTemplate*>(panel->AssetObject().get())->Instantiate();
  EXPECT_EQ(made->transform()->childCount(), 1);
  EXPECT_TRUE(made->GetComponent<engine::MeshRenderer>());
  // Asked for by the base type, though it was loaded as GameObject: the cached asset must satisfy
  // both.
  EXPECT_EQ(AssetManager::GetAssetStatus("UI/panel", engine::AssetType::Of<engine::Object>()), LocalAssetStatus::Ready);

  // Released, the bundles close after their time in the cache.
  for (const char* p : {"Data/small", "Data/big"}) AssetManager::LoadAsset(p, Text())->Release();
  Tick(10);
  // Ten frames after the release nothing has closed yet: data/small, data/big and ui are all still
  // open.
  EXPECT_EQ(engine::AssetBundle::GetAllLoadedAssetBundles().size(), 3u);
  // Long enough for big and ui to run out their time. Closing ui gives up its hold on small, which
  // needs a second wait of the same length.
  Tick(6 * 60);
  EXPECT_FALSE(AssetManager::IsAssetCached("Data/big"));
  EXPECT_FALSE(AssetManager::IsAssetCached("UI/panel")) << "never retained: collected too";
  ASSERT_EQ(engine::AssetBundle::GetAllLoadedAssetBundles().size(), 1u);
  EXPECT_EQ(engine::AssetBundle::GetAllLoadedAssetBundles()[0]->name(), "data/small")
      << "released by ui when ui closed, so its own stay in the cache started later";
  Tick(6 * 60);
  EXPECT_TRUE(engine::AssetBundle::GetAllLoadedAssetBundles().empty());
}

// A bundle packed into a content file opens at its offset; a big one stays a stored entry.
TEST_F(AppArchiveTest, BundlesOpenInPlaceFromContentFilesAndStoredEntries) {
  // Builds a bundle with one text asset "t" and returns it as a string, the form in which Put
  // takes file contents.
  auto bundle = [](const std::string& name, const std::string& text) {
    pack::AssetBundleBuilder b(name);
    b.AddTextAsset("t", std::vector<uint8_t>(text.begin(), text.end()));
    auto bytes = b.Finish();
    return std::string(bytes.begin(), bytes.end());
  };
  Put("Bundles/filler.txt", "xyz");
  Put("Bundles/small.bundle", bundle("small", "packed text"));
  Put("Bundles/large.bundle", bundle("large", std::string(80000, 'L')));
  vfs::pack::PackOptions options;
  options.buildId = "build-1";
  StopRuntime();
  vfs::pack::BuildAppArchive(Content().string(), (root_ / "app.apk").string(), options);
  StartRuntime();
  ASSERT_EQ(vfs::FileSystemLauncher().Execute(), core::VexaLaunchErrorFlag::None);
  // Makes sure the small bundle really was packed; otherwise the open at an offset below would not
  // be tested.
  ASSERT_TRUE(vfs::InnerPackage::ContainsInVFileContent("Bundles/small.bundle"));
  std::string file;
  uint64_t offset = 0;
  ASSERT_TRUE(vfs::InnerPackage::TryGetFileEntry(vfs::InnerPackage::GetFullPath("Bundles/small.bundle"), file, offset));
  // The bundle does not begin the content file, so opening without the offset would read other
  // bytes.
  EXPECT_GT(offset, 0u);
  auto small = engine::AssetBundle::LoadFromFile(file, offset);
  ASSERT_TRUE(small);
  // No offset is needed here: the full path leads to the stored entry itself.
  auto large = engine::AssetBundle::LoadFromFile(vfs::InnerPackage::GetFullPath("Bundles/large.bundle"));
  ASSERT_TRUE(large);
  small->Unload(true);
  large->Unload(true);
}

}  // namespace
}  // namespace vexa::asset::test
