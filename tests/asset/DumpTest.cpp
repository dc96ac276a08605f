// Snapshot dumps: the JSON written beside a screenshot of the same frame, against the loader's
// tables.
#include <regex>

#include "AssetFixture.h"
#include "asset/AssetDumpHelper.h"
#include "engine/FrameCapture.h"

namespace vexa::asset::test {
namespace {

using engine::LogLevel;

// Works on the files that a dump leaves in the snapshot folder and reads them back through
// DumpInfo, so writing and parsing are tested together.
class DumpTest : public AssetTest {
 protected:
  // Every snapshot written so far, by file name.
  std::vector<fs::path> Snapshots(const std::string& extension) const {
    // With the error code passed in, a folder that doesn't exist gives an empty list instead of an
    // exception. The result is sorted because a directory is listed in no fixed order.
    std::vector<fs::path> out;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(Outer() / AssetDumpHelper::kFolder, ec))
      if (e.path().extension() == extension) out.push_back(e.path());
    std::sort(out.begin(), out.end());
    return out;
  }
};

TEST_F(DumpTest, BundleLoaderSnapshotMatchesItsTablesAndHasItsScreenshot) {
  pack::BundlesConfig config;
  config.bundles = {TextBundle("base", {"x"}), TextBundle("ui", {"a", "b"}, {"base"})};
  Build(config);
  AssetManager::Init();
  // LoadAsset takes no reference itself, so these calls leave ui/a at 1 and ui/b at 2, two
  // different counts to find again in the dump.
  AssetManager::LoadAsset("ui/a", Text())->Retain();
  AssetManager::LoadAsset("ui/b", Text())->Retain();
  AssetManager::LoadAsset("ui/b", Text())->Retain();
  std::vector<std::string> captured;
  // Takes the place of a renderer: it notes the path asked for and writes a small file there, so
  // the dump can be matched with its picture.
  engine::FrameCapture::SetCapture([&](const std::string& path) {
    captured.push_back(path);
    WriteFile(path, "png");
  });
  AssetManager::Dump();
  // Two assets are cached, not three, because base was opened only as a dependency and its asset x
  // was never loaded.
  EXPECT_TRUE(log().ContainsFragment(LogLevel::Info, "_cachedAssetDict.count:2"));
  const auto files = Snapshots(AssetDumpHelper::kExtension);
  ASSERT_EQ(files.size(), 1u);
  const std::string stem = files[0].stem().string();
  EXPECT_TRUE(std::regex_match(stem, std::regex(R"(AssetBundle_\d{4}-\d\d-\d\d-\d\d-\d\d-\d\d-\d{4})"))) << stem;
  ASSERT_EQ(captured.size(), 1u);
  // Dump and picture share one stem and differ in their extension, which is how they are paired.
  EXPECT_EQ(fs::path(captured[0]).stem().string(), stem);
  EXPECT_TRUE(fs::exists(captured[0]));

  const std::string text = ReadFile(files[0]);
  EXPECT_NE(text.find("\n    \"cachedAssetList\""), std::string::npos) << "indented";
  const DumpInfo info = DumpInfo::FromJson(text);
  EXPECT_EQ(info.assetLoaderType, 0);
  // The sizes are compared first, since the loop below would not notice a record missing from the
  // dump; at() throws on a path the loader doesn't have.
  ASSERT_EQ(info.cachedAssetList.size(), Loader().CachedAssets().size());
  for (const CachedAsset& a : info.cachedAssetList) {
    SCOPED_TRACE(a.path);
    const auto& record = Loader().CachedAssets().at(a.path);
    EXPECT_EQ(a.bundleName, record->BundleName());
    EXPECT_EQ(a.refCount, record->RefCount());
  }
  ASSERT_EQ(info.cachedBundleList.size(), Loader().CachedBundles().size());
  for (const CachedBundle& b : info.cachedBundleList) {
    SCOPED_TRACE(b.name);
    const auto& bundle = Loader().CachedBundles().at(b.name);
    EXPECT_EQ(b.refCount, bundle->RefCount());
    EXPECT_EQ(b.depBundleList, b.name == "ui" ? std::vector<std::string>{"base"} : std::vector<std::string>{});
    std::vector<std::string> assets;
    for (const auto& r : bundle->AssetRefList()) assets.push_back(r->AssetPath());
    // Compared in order, so the dump must list the assets as the bundle itself holds them.
    EXPECT_EQ(b.assetList, assets);
  }
  // Taking the snapshot must not retain or release anything, so the count is still the 2 set
  // above.
  EXPECT_EQ(Loader().CachedAssets().at("ui/b")->RefCount(), 2);
}

TEST_F(DumpTest, WithoutARendererTheSnapshotIsWrittenAloneAndAGivenFolderIsUsed) {
  // No capture is set in this test, and the records are passed in directly, so no loader has to be
  // running.
  const std::string file = AssetDumpHelper::GenerateDumpSnapshotFile(AssetLoaderType::Resources, {{"Texts/a", 3}},
                                                                     (root_ / "dumps").string());
  EXPECT_EQ(fs::path(file).parent_path(), root_ / "dumps");
  EXPECT_TRUE(log().ContainsFragment(LogLevel::Warning, "No screenshot taken for"));
  const DumpInfo info = DumpInfo::FromJson(ReadFile(file));
  // The loader type is stored as a number: 1 here for Resources, where the bundle loader's dump
  // above has 0.
  EXPECT_EQ(info.assetLoaderType, 1);
  ASSERT_EQ(info.cachedAssetList.size(), 1u);
  EXPECT_EQ(info.cachedAssetList[0].bundleName, "");
  EXPECT_EQ(info.cachedAssetList[0].refCount, 3);
  EXPECT_TRUE(info.cachedBundleList.empty());
  // The root has to be an object, and a count given as text is refused rather than read as 0.
  EXPECT_THROW(DumpInfo::FromJson("[1]"), FormatException);
  EXPECT_THROW(DumpInfo::FromJson(R"({"cachedAssetList": [{"refCount": "x"}]})"), FormatException);
}

}  // namespace
}  // namespace vexa::asset::test
