/*
 * Builds small bundle sets on disk and checks how the index over them is read: which bundle holds
 * a path, what a bundle depends on and where its file lies. Several tests then replace or remove
 * one index file and read the index again, because loaded tables and paths are kept until ReInit.
 * The later tests start the whole manager to see how the loader copes with dependency data that
 * has a cycle or lacks a record.
 */
#include <flatbuffers/flatbuffers.h>

#include "AssetFixture.h"
#include "asset_map_generated.h"
#include "engine/AssetBundle.h"

namespace vexa::asset::test {
namespace {

using engine::LogLevel;

class IndexTest : public AssetTest {
 protected:
  // Loads the settings and then the index, without creating a loader, so the tables are tested on
  // their own.
  void Init() {
    AssetManager::InitSetting();
    AssetBundleUtils::Init();
  }
  // Joins both results into one text, such as "ui|ui/b", so that a single comparison covers the
  // bundle and the asset name.
  std::string BundleOf(const std::string& path) {
    std::string bundle, asset;
    return AssetBundleUtils::TryGetAssetBundleName(path, bundle, asset) ? bundle + "|" + asset : "<none>";
  }
};

TEST_F(IndexTest, AssetMapDependenciesAndAtlases) {
  pack::BundlesConfig config;
  config.bundles = {TextBundle("base", {"a"}), TextBundle("ui", {"b", "c"}, {"base"}), TextBundle("atlas1", {"x"}),
                    TextBundle("atlas2", {"y"})};
  // Listed in reverse name order on purpose, to show that the configured order is kept and not
  // sorted.
  config.atlas["ui"] = {"atlas2", "atlas1"};
  config.unloadable = {"atlas1"};
  Build(config);
  EXPECT_TRUE(AssetBundleUtils::IsUnloadbleBundle("atlas1")) << "the set loads itself before Init";
  Init();
  EXPECT_EQ(BundleOf("ui/b"), "ui|ui/b");
  EXPECT_EQ(BundleOf("ui\\b"), "ui|ui/b") << "backslashes are separators too";
  EXPECT_EQ(BundleOf("ui/none"), "<none>");
  EXPECT_EQ(BundleOf(""), "<none>");
  // Declared dependencies come first, followed by the atlas bundles in their configured order.
  EXPECT_EQ(AssetBundleUtils::GetDirectDependencies("ui"), (std::vector<std::string>{"base", "atlas2", "atlas1"}));
  EXPECT_TRUE(AssetBundleUtils::GetDirectDependencies("base").empty());
  auto all = AssetBundleUtils::GetAllDependencies("ui");
  // Sorted because the test fixes which bundles are in the full list, not their order.
  std::sort(all.begin(), all.end());
  EXPECT_EQ(all, (std::vector<std::string>{"atlas1", "atlas2", "base"}));
  EXPECT_TRUE(AssetBundleUtils::IsUnloadbleBundle("atlas1"));
  EXPECT_FALSE(AssetBundleUtils::IsUnloadbleBundle("ui"));
  std::string path;
  EXPECT_TRUE(AssetBundleUtils::TryGetAssetBundlePath("ui", path));
  EXPECT_EQ(path, BundleFile("ui"));
  // The outer path is worked out from the name alone; nothing has been written there yet.
  EXPECT_EQ(AssetBundleUtils::GetAssetBundleOuterPackagePath("ui"),
            (Outer() / AssetBundleUtils::RelativeBundlePath("ui", true)).string());
  // Five assets, a, b, c, x and y, spread over four bundles.
  EXPECT_TRUE(log().Contains(LogLevel::Info, "hash2Bundle Count: 5 bundle Count: 4"));
  EXPECT_TRUE(log().Contains(LogLevel::Info, "_LoadUnloadbleBundles count : 1"));
  EXPECT_TRUE(log().ContainsFragment(LogLevel::Info, "_LoadAssetMapFB "));
  EXPECT_TRUE(log().ContainsFragment(LogLevel::Info, "_LoadBundle2AtlasFB"));

  // A file in the writable folder wins; the path cache keeps the first answer until ReInit.
  WriteFile(Outer() / AssetBundleUtils::RelativeBundlePath("ui", true), "x");
  EXPECT_EQ(AssetBundleUtils::GetAssetBundlePath("ui"), BundleFile("ui"));
  AssetBundleUtils::ReInit();
  EXPECT_EQ(AssetBundleUtils::GetAssetBundlePath("ui"),
            (Outer() / AssetBundleUtils::RelativeBundlePath("ui", true)).string());
}

TEST_F(IndexTest, CollidingPathsOfDifferentBundlesAreListedByPath) {
  // "Ba" and "A\u00E4" hash alike: 66*131+97 == 65*131+228.
  Put("p/Ba.txt", "1");
  Put("p/A\xC3\xA4.txt", "2");
  Put("q/Ba.txt", "3");
  Put("q/A\xC3\xA4.txt", "4");
  // Both sums come to 8743, and the equal prefix keeps the full hashes equal. The two bytes C3 A4
  // must count as the one character 228 for this. Without a real collision the rest of the test
  // would prove nothing, so it stops here.
  ASSERT_EQ(AssetBundleUtils::GetHashCode("p/Ba"), AssetBundleUtils::GetHashCode("p/A\xC3\xA4"));
  pack::BundlesConfig config;
  config.bundles = {{"one", {"p/Ba"}, {}}, {"two", {"p/A\xC3\xA4"}, {}}, {"three", {"q/Ba", "q/A\xC3\xA4"}, {}}};
  const auto result = Build(config);
  // Only p/Ba and the path that collides with it lie in different bundles, so these two need a row
  // by path. For the pair under q the shared hash already leads to the right bundle.
  EXPECT_EQ(result.pathRows, 2) << "the pair in one bundle shares a hash row";
  Init();
  EXPECT_EQ(BundleOf("p/Ba"), "one|p/Ba");
  EXPECT_EQ(BundleOf("p/A\xC3\xA4"), "two|p/A\xC3\xA4");
  EXPECT_EQ(BundleOf("q/A\xC3\xA4"), "three|q/A\xC3\xA4");
}

TEST_F(IndexTest, HashRowsWinOverPathRowsAndPathMapIsOptional) {
  // Hand-made maps: the reader must follow the file's rows, whatever a tool wrote.
  auto writeMap = [&](bool withPathRow) {
    flatbuffers::FlatBufferBuilder fbb;
    std::vector<flatbuffers::Offset<fb::AssetHashMapBundleFB>> h2b = {
        fb::CreateAssetHashMapBundleFB(fbb, AssetBundleUtils::GetHashCode("x/a"), fbb.CreateString("first")),
        fb::CreateAssetHashMapBundleFB(fbb, AssetBundleUtils::GetHashCode("x/a"), fbb.CreateString("later")),
    };
    std::vector<flatbuffers::Offset<fb::AssetPathMapBundleFB>> p2b;
    if (withPathRow) {
      p2b.push_back(fb::CreateAssetPathMapBundleFB(fbb, fbb.CreateString("x/a"), fbb.CreateString("bypath")));
      p2b.push_back(fb::CreateAssetPathMapBundleFB(fbb, fbb.CreateString("x/b"), fbb.CreateString("bypath")));
    }
    // Strings and vectors are finished before the table that refers to them, since FlatBuffers
    // doesn't allow one to be built inside another.
    fbb.Finish(fb::CreateAssetMapBundleFB(fbb, fbb.CreateVector(h2b), fbb.CreateVector(p2b)));
    WriteFile(Inner() / AssetBundleUtils::RelativeBundlePath("assetMapName.fb", true),
              std::string(reinterpret_cast<const char*>(fbb.GetBufferPointer()), fbb.GetSize()));
  };
  pack::BundlesConfig config;
  config.bundles = {TextBundle("later", {"z"})};
  // Build comes first because it writes a complete index; the map made by hand then replaces only
  // the asset map.
  Build(config);
  writeMap(true);
  Init();
  EXPECT_EQ(BundleOf("x/a"), "later|x/a") << "hash rows first; a later equal hash overwrites";
  // No hash row fits x/b, so the reader falls back on the path rows.
  EXPECT_EQ(BundleOf("x/b"), "bypath|x/b");
  writeMap(false);
  // Needed because the tables already in memory would still answer with the old path row.
  AssetBundleUtils::ReInit();
  EXPECT_EQ(BundleOf("x/b"), "<none>");

  // A damaged map is an error out of Init; ReInit tries again.
  WriteFile(Inner() / AssetBundleUtils::RelativeBundlePath("assetMapName.fb", true), "garbage!");
  EXPECT_THROW(AssetBundleUtils::ReInit(), FormatException);
  // The failed ReInit leaves the index marked as initialised, and a good file followed by another
  // ReInit brings it back to use.
  EXPECT_TRUE(AssetBundleUtils::IsInited());
  writeMap(false);
  AssetBundleUtils::ReInit();
  EXPECT_EQ(BundleOf("x/a"), "later|x/a");
}

TEST_F(IndexTest, TextManifestWhenTheMainBundleIsMissing) {
  pack::BundlesConfig config;
  config.bundles = {TextBundle("base", {"a"}), TextBundle("ui", {"b"}, {"base"}),
                    TextBundle("x", {"c"}, {"ui", "base"})};
  Build(config);
  // Dependencies normally come from this main bundle. With it gone the loader logs two errors and
  // reads the text manifest beside it.
  fs::remove(BundleFile("Android"));
  Init();
  EXPECT_TRUE(log().Contains(LogLevel::Error, "Can't find main assetbundle."));
  EXPECT_TRUE(log().Contains(LogLevel::Error, "Load main assetbundle failed."));
  EXPECT_EQ(AssetBundleUtils::GetDirectDependencies("x"), (std::vector<std::string>{"ui", "base"}));
  EXPECT_TRUE(AssetBundleUtils::GetDirectDependencies("base").empty());
  // With the text manifest, a bundle that has no record throws, whereas one that has a record
  // without dependencies gives an empty list.
  EXPECT_THROW(AssetBundleUtils::GetDirectDependencies("unknown"), ArgumentException);

  // Irregular lines are passed over; a repeated record replaces the earlier one.
  WriteFile(Inner() / AssetBundleUtils::RelativeBundlePath("Android.manifest", true),
            "ManifestFileVersion: 0\nCRC: 1:2\n  Info_0:\n    Name: f\n    Dependencies:\n"
            "      Dependency_0:  c:extra \n  junk line\n  Info_1:\n    Name: a\n    Dependencies:\n"
            "      Dependency_0: b\n  Info_2:\n    Name: a\n    Dependencies:\n      Dependency_0: d\n"
            "  Info_3:\n    Name: e\n    Dependencies: {}\n");
  AssetBundleUtils::ReInit();
  // The line held "c:extra" with spaces around it; the name ends at the colon and is trimmed,
  // which leaves "c".
  EXPECT_EQ(AssetBundleUtils::GetDirectDependencies("f"), std::vector<std::string>{"c"});
  // The record for a appears twice, with b and then with d; the later one replaces the earlier
  // instead of adding to it.
  EXPECT_EQ(AssetBundleUtils::GetDirectDependencies("a"), std::vector<std::string>{"d"});
  // The braces on the line itself mean an empty list, not a dependency with that name.
  EXPECT_TRUE(AssetBundleUtils::GetDirectDependencies("e").empty());

  // With neither the main bundle nor the text manifest there is no source for dependencies, so
  // ReInit throws.
  fs::remove(Inner() / AssetBundleUtils::RelativeBundlePath("Android.manifest", true));
  EXPECT_THROW(AssetBundleUtils::ReInit(), std::exception);
}

// An index written by another tool may hold a dependency cycle. It is reported once, and the
// bundles of the cycle are closed once nobody holds them.
TEST_F(IndexTest, CycleInAForeignIndexDoesNotPinItsBundles) {
  pack::BundlesConfig config;
  config.bundles = {TextBundle("p", {"a"}), TextBundle("q", {"a"}), TextBundle("r", {"a"})};
  Build(config);
  // Forces the loader onto the text manifest, where a cycle can be written by hand: p needs q, q
  // needs r, and r needs both p and itself.
  fs::remove(BundleFile("Android"));
  WriteFile(Inner() / AssetBundleUtils::RelativeBundlePath("Android.manifest", true),
            "ManifestFileVersion: 0\n"
            "  Info_0:\n    Name: p\n    Dependencies:\n      Dependency_0: q\n"
            "  Info_1:\n    Name: q\n    Dependencies:\n      Dependency_0: r\n"
            "  Info_2:\n    Name: r\n    Dependencies:\n      Dependency_0: p\n      Dependency_1: r\n");
  AssetManager::Init();
  auto& loader = dynamic_cast<AssetBundleLoader&>(*AssetManager::Loader());
  std::vector<Answer> answers;
  // Two members are requested before any tick, so both loads run through the cycle together. Each
  // answer keeps a reference, which holds the bundles open for the checks.
  AssetManager::LoadAssetAsync("q/a", Text(), Record(answers, /*retain=*/true), std::any());
  AssetManager::LoadAssetAsync("p/a", Text(), Record(answers, /*retain=*/true), std::any());
  ASSERT_TRUE(TickUntil([&] { return answers.size() == 2; }));
  EXPECT_EQ(answers[0].text, "q:a");
  EXPECT_EQ(answers[1].text, "p:a");
  EXPECT_EQ(loader.CachedBundles().size(), 3u) << "each member still opens the others it needs";
  // Counts the error lines that name the whole cycle. The comparison is a bool, so each matching
  // line adds 1.
  auto cycleLines = [&] {
    size_t n = 0;
    for (const std::string& line : log().Lines(LogLevel::Error))
      n += line.find("dependency cycle") != std::string::npos && line.find("p, q, r") != std::string::npos;
    return n;
  };
  EXPECT_EQ(cycleLines(), 1u);
  EXPECT_TRUE(log().ContainsFragment(LogLevel::Error, "\"r\" depends on itself"));
  // Gives back the references taken by the callbacks, after which only the members themselves
  // could still hold each other.
  AssetManager::LoadAsset("p/a", Text())->Release();
  AssetManager::LoadAsset("q/a", Text())->Release();
  // Each member passes through the cache once the one holding it has closed.
  Tick(3 * 6 * 60);
  EXPECT_TRUE(loader.CachedBundles().empty()) << "no member of the cycle holds the others forever";
  EXPECT_TRUE(engine::AssetBundle::GetAllLoadedAssetBundles().empty());
  EXPECT_EQ(cycleLines(), 1u) << "reported once";
}

// A text manifest that lists a dependency it has no record of: requests for the bundle fail
// before the loader changes anything, and nothing is thrown into the caller.
TEST_F(IndexTest, InconsistentTextManifestFailsTheRequestCleanly) {
  pack::BundlesConfig config;
  config.bundles = {TextBundle("base", {"a"}), TextBundle("ui", {"b"}, {"base"})};
  Build(config);
  fs::remove(BundleFile("Android"));
  // The only record is that of ui, which names base; base is packed and on disk but has no record
  // of its own.
  WriteFile(Inner() / AssetBundleUtils::RelativeBundlePath("Android.manifest", true),
            "  Info_0:\n    Name: ui\n    Dependencies:\n      Dependency_0: base\n");
  AssetManager::Init();
  auto& loader = dynamic_cast<AssetBundleLoader&>(*AssetManager::Loader());
  std::vector<std::pair<AssetLoadErrorType, std::string>> errors;
  AssetManager::SetAssetLoadExceptionObserver(
      [&](AssetLoadErrorType e, const std::string& m) { errors.emplace_back(e, m); });
  std::vector<Answer> answers;
  EXPECT_NO_THROW(AssetManager::LoadAssetAsync("ui/b", Text(), Record(answers), std::any()));
  // The failure reaches the callback like any other answer, as a null result in a later tick.
  ASSERT_TRUE(TickUntil([&] { return answers.size() == 1; }));
  EXPECT_EQ(answers[0].text, "<none>");
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors[0].first, AssetLoadErrorType::BundleLoadFailed);
  // The message has to name the asset asked for and the dependency at fault, so that the broken
  // record can be found.
  EXPECT_NE(errors[0].second.find("ui/b"), std::string::npos) << errors[0].second;
  EXPECT_NE(errors[0].second.find("base"), std::string::npos) << errors[0].second;
  // These tables and queues must all be empty: a half-made entry would stay behind with no load to
  // finish it.
  EXPECT_TRUE(loader.CachedAssets().empty());
  EXPECT_TRUE(loader.CachedBundles().empty());
  EXPECT_TRUE(loader.LoadingBundles().empty());
  EXPECT_EQ(loader.PendingAssetTasks() + loader.PendingBundleTasks(), 0u);
  EXPECT_FALSE(AssetManager::LoadAsset("ui/b", Text()));
  // One more error for the second load, so a failure is reported each time and not just for the
  // first request.
  EXPECT_EQ(errors.size(), 2u) << "the synchronous load fails the same way";
  EXPECT_TRUE(loader.CachedBundles().empty());
}

TEST_F(IndexTest, UnreadableUnloadableListWarnsAndIsEmpty) {
  pack::BundlesConfig config;
  config.bundles = {TextBundle("b", {"a"})};
  config.unloadable = {"b"};
  Build(config);
  WriteFile(Inner() / AssetBundleUtils::RelativeBundlePath("unloadbleBundles.fb", true), "bad");
  Init();
  // A damaged list costs only a warning, unlike a damaged asset map, and no bundle then counts as
  // unloadable.
  EXPECT_TRUE(log().Contains(LogLevel::Warning, "Unloadble bundle load failed"));
  EXPECT_FALSE(AssetBundleUtils::IsUnloadbleBundle("b"));
  // A missing file is an ordinary case, as not every set has such bundles: the set is empty and
  // nothing is warned about.
  fs::remove(Inner() / AssetBundleUtils::RelativeBundlePath("unloadbleBundles.fb", true));
  // The warning from the damaged file is still in the log and would spoil the count below.
  log().Clear();
  AssetBundleUtils::ReInit();
  EXPECT_EQ(log().Count(LogLevel::Warning), 0u);
  EXPECT_TRUE(log().Contains(LogLevel::Info, "_LoadUnloadbleBundles count : 0"));
}

}  // namespace
}  // namespace vexa::asset::test
