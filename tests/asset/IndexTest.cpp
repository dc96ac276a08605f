#include <flatbuffers/flatbuffers.h>

#include "AssetFixture.h"
#include "asset_map_generated.h"
#include "engine/Prefs.h"

namespace vexa::asset::test {
namespace {

using engine::LogLevel;

TEST(AssetHashTest, HashesAndScatterFolders) {
  struct Case {
    std::string text;
    uint32_t hash;
    const char* folder;
  };
  const std::vector<Case> cases = {
      {"", 0, "000"},
      {"a", 97, "097"},
      {"ab", 12805, "005"},
      {"assetMapName.fb", 127330719, "119"},
      {"bundle2Atlas.fb", 280870863, "063"},
      {"unloadbleBundles.fb", 760627573, "173"},
      {"Android", 1592855347, "147"},
      {"Android.manifest", 1471973582, "182"},
      // Non-ASCII text hashes over UTF-16 code units, not UTF-8 bytes.
      {"\xC3\xA9", 0xE9, "033"},                                       // é, one unit
      {"\xE2\x82\xAC", 0x20AC, "164"},                                 // €, one unit
      {"\xF0\x9F\x98\x80", (0xD83Du * 131u + 0xDE00u) & 0x7FFFFFFF, nullptr},  // 😀, a surrogate pair
      {"\xFF", 0xFFFD, nullptr},                                       // invalid byte: replacement
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(AssetBundleUtils::GetHashCode(c.text), c.hash);
    if (c.folder) EXPECT_EQ(AssetBundleUtils::GetBundleScatterFolder(c.text), c.folder);
  }
  // Wrapping arithmetic, top bit cleared.
  uint32_t h = 0;
  for (char ch : std::string(40, 'z')) h = h * 131u + static_cast<unsigned char>(ch);
  EXPECT_EQ(AssetBundleUtils::GetHashCode(std::string(40, 'z')), h & 0x7FFFFFFFu);
  EXPECT_EQ(AssetBundleUtils::RelativeBundlePath("assetMapName.fb", true), "Bundles/Android/119/assetMapName.fb");
  EXPECT_EQ(AssetBundleUtils::RelativeBundlePath("assetMapName.fb", false), "Bundles/Android/assetMapName.fb");
  EXPECT_EQ(AssetBundleUtils::RelativeBundlePath("", true), "Bundles/Android/");
}

class SettingsTest : public AssetTest {};

TEST_F(SettingsTest, MissingFileGivesDefaults) {
  AssetBundleUtils::SetStorage(std::make_shared<FolderBundleStorage>(Inner().string(), Outer().string()));
  AssetManager::InitSetting();
  EXPECT_TRUE(log().Contains(LogLevel::Error, "VexaAssetManagerSetting.json missing!"));
  const auto& s = *AssetManager::AssetSetting();
  EXPECT_EQ(s.assetLoaderType, AssetLoaderType::AssetBundle);
  EXPECT_TRUE(s.bundleLoaderSetting.useBundleScatter);
  EXPECT_FALSE(s.bundleLoaderSetting.useSubPackage);
  EXPECT_EQ(s.bundleLoaderSetting.defaultBundleCollectorSetting.cacheBundleCount, 100);
  EXPECT_EQ(s.bundleLoaderSetting.defaultBundleCollectorSetting.cacheBundleLifeCycle, 5);
  EXPECT_EQ(s.bundleLoaderSetting.defaultBundleCollectorSetting.maxGcNumPerFrame, -1);
  EXPECT_EQ(s.bundleLoaderSetting.assetAbsenceLogLevel, AssetAbsenceLogLevel::EditorDevelopmentDevice);
  EXPECT_EQ(s.resourceLoaderSetting.MaxLoadingNum, 10);
  EXPECT_EQ(s.assetDatabaseSetting.AssetPathPrefix, "Resources/");
}

TEST_F(SettingsTest, ParsingKeepsDefaultsOfAbsentKeys) {
  auto only = AssetManagerSetting::FromJson(R"({"assetLoaderType": 2})");
  ASSERT_TRUE(only);
  EXPECT_EQ(only->assetLoaderType, AssetLoaderType::AssetDatabase);
  EXPECT_TRUE(only->bundleLoaderSetting.isSupportBackgroundDownload);
  EXPECT_EQ(only->bundleLoaderSetting.defaultBundleCollectorSetting.cacheBundleCount, 100);
  EXPECT_TRUE(only->assetDatabaseSetting.AddAssetPathPrefix);

  auto nested = AssetManagerSetting::FromJson(
      R"({"bundleLoaderSetting": {"defaultBundleCollectorSetting": {"cacheBundleCount": 3},
          "remoteURL": ["http://a", "http://b"], "fullAsyncCallback": true, "ScenesInBuild": ["S"]}})");
  ASSERT_TRUE(nested);
  const auto& b = nested->bundleLoaderSetting;
  EXPECT_EQ(b.defaultBundleCollectorSetting.cacheBundleCount, 3);
  EXPECT_EQ(b.defaultBundleCollectorSetting.cacheBundleLifeCycle, 5);
  EXPECT_EQ(b.remoteURL, (std::vector<std::string>{"http://a", "http://b"}));
  EXPECT_TRUE(b.fullAsyncCallback);
  EXPECT_TRUE(b.useBundleScatter);
  ASSERT_TRUE(b.ScenesInBuild);
  EXPECT_FALSE(AssetManagerSetting{}.bundleLoaderSetting.ScenesInBuild);

  // What the pack tool writes reads back as the defaults.
  auto round = AssetManagerSetting::FromJson(AssetManagerSetting{}.ToJson());
  ASSERT_TRUE(round);
  EXPECT_EQ(round->ToJson(), AssetManagerSetting{}.ToJson());

  for (const char* bad : {"", "[1,2]", "{not json", "null"}) EXPECT_FALSE(AssetManagerSetting::FromJson(bad)) << bad;
  WriteFile(Inner() / AssetManager::kSettingPath, "{oops");
  AssetBundleUtils::SetStorage(std::make_shared<FolderBundleStorage>(Inner().string(), Outer().string()));
  AssetManager::InitSetting();
  EXPECT_TRUE(log().Contains(LogLevel::Error, "VexaAssetManagerSetting.json error!"));
  EXPECT_EQ(AssetManager::AssetSetting()->bundleLoaderSetting.defaultBundleCollectorSetting.cacheBundleCount, 100);
}

TEST_F(SettingsTest, DownloadSwitchesUsePreferencesOnlyBeforeSettingsLoad) {
  engine::Prefs::SetInt(AssetBundleLoaderSetting::kAllowCarrierKey, 1);
  engine::Prefs::SetInt(AssetBundleLoaderSetting::kAllowBackgroundKey, 1);
  EXPECT_TRUE(AssetBundleLoaderSetting::GetCarrierDataNetworkDownloadingAllowed());
  EXPECT_TRUE(AssetBundleLoaderSetting::IsBackgroundDownloadAllowed());

  WriteFile(Inner() / AssetManager::kSettingPath,
            R"({"bundleLoaderSetting": {"isSupportBackgroundDownload": false}})");
  AssetBundleUtils::SetStorage(std::make_shared<FolderBundleStorage>(Inner().string(), Outer().string()));
  AssetManager::InitSetting();
  EXPECT_FALSE(AssetBundleLoaderSetting::GetCarrierDataNetworkDownloadingAllowed()) << "the settings answer now";
  EXPECT_FALSE(AssetBundleLoaderSetting::IsBackgroundDownloadAllowed());

  AssetBundleLoaderSetting::SetCarrierDataNetworkDownloading(true);
  EXPECT_TRUE(AssetBundleLoaderSetting::GetCarrierDataNetworkDownloadingAllowed());
  // Background download cannot be switched on in an app that does not support it.
  AssetBundleLoaderSetting::SetAllowDownloadInBackground(true);
  EXPECT_FALSE(AssetBundleLoaderSetting::IsBackgroundDownloadAllowed());
  RestartRuntime();  // the preference store was saved
  EXPECT_EQ(engine::Prefs::GetInt(AssetBundleLoaderSetting::kAllowCarrierKey, -1), 1);
  EXPECT_EQ(engine::Prefs::GetInt(AssetBundleLoaderSetting::kAllowBackgroundKey, -1), 1);
}

class IndexTest : public AssetTest {
 protected:
  void Init() {
    AssetManager::InitSetting();
    AssetBundleUtils::Init();
  }
  std::string BundleOf(const std::string& path) {
    std::string bundle, asset;
    return AssetBundleUtils::TryGetAssetBundleName(path, bundle, asset) ? bundle + "|" + asset : "<none>";
  }
};

TEST_F(IndexTest, AssetMapDependenciesAndAtlases) {
  pack::BundlesConfig config;
  config.bundles = {TextBundle("base", {"a"}), TextBundle("ui", {"b", "c"}, {"base"}), TextBundle("atlas1", {"x"}),
                    TextBundle("atlas2", {"y"})};
  config.atlas["ui"] = {"atlas2", "atlas1"};
  config.unloadable = {"atlas1"};
  Build(config);
  EXPECT_TRUE(AssetBundleUtils::IsUnloadbleBundle("atlas1")) << "the set loads itself before Init";
  Init();
  EXPECT_EQ(BundleOf("ui/b"), "ui|ui/b");
  EXPECT_EQ(BundleOf("ui\\b"), "ui|ui/b") << "backslashes are separators too";
  EXPECT_EQ(BundleOf("ui/none"), "<none>");
  EXPECT_EQ(BundleOf(""), "<none>");
  EXPECT_EQ(AssetBundleUtils::GetDirectDependencies("ui"), (std::vector<std::string>{"base", "atlas2", "atlas1"}));
  EXPECT_TRUE(AssetBundleUtils::GetDirectDependencies("base").empty());
  auto all = AssetBundleUtils::GetAllDependencies("ui");
  std::sort(all.begin(), all.end());
  EXPECT_EQ(all, (std::vector<std::string>{"atlas1", "atlas2", "base"}));
  EXPECT_TRUE(AssetBundleUtils::IsUnloadbleBundle("atlas1"));
  EXPECT_FALSE(AssetBundleUtils::IsUnloadbleBundle("ui"));
  std::string path;
  EXPECT_TRUE(AssetBundleUtils::TryGetAssetBundlePath("ui", path));
  EXPECT_EQ(path, BundleFile("ui"));
  EXPECT_EQ(AssetBundleUtils::GetAssetBundleOuterPackagePath("ui"),
            (Outer() / AssetBundleUtils::RelativeBundlePath("ui", true)).string());
  EXPECT_TRUE(log().Contains(LogLevel::Info, "hash2Bundle Count: 5 bundle Count: 4"));
  EXPECT_TRUE(log().Contains(LogLevel::Info, "_LoadUnloadbleBundles count : 1"));
  EXPECT_TRUE(log().ContainsFragment(LogLevel::Info, "_LoadAssetMapFB "));
  EXPECT_TRUE(log().ContainsFragment(LogLevel::Info, "_LoadBundle2AtlasFB"));

  // A file in the writable folder wins; the path cache keeps the first answer until ReInit.
  WriteFile(Outer() / AssetBundleUtils::RelativeBundlePath("ui", true), "x");
  EXPECT_EQ(AssetBundleUtils::GetAssetBundlePath("ui"), BundleFile("ui"));
  AssetBundleUtils::ReInit();
  EXPECT_EQ(AssetBundleUtils::GetAssetBundlePath("ui"), (Outer() / AssetBundleUtils::RelativeBundlePath("ui", true)).string());
}

TEST_F(IndexTest, CollidingPathsOfDifferentBundlesAreListedByPath) {
  // "Ba" and "A\u00E4" hash alike: 66*131+97 == 65*131+228.
  Put("p/Ba.txt", "1");
  Put("p/A\xC3\xA4.txt", "2");
  Put("q/Ba.txt", "3");
  Put("q/A\xC3\xA4.txt", "4");
  ASSERT_EQ(AssetBundleUtils::GetHashCode("p/Ba"), AssetBundleUtils::GetHashCode("p/A\xC3\xA4"));
  pack::BundlesConfig config;
  config.bundles = {{"one", {"p/Ba"}, {}}, {"two", {"p/A\xC3\xA4"}, {}}, {"three", {"q/Ba", "q/A\xC3\xA4"}, {}}};
  const auto result = Build(config);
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
    fbb.Finish(fb::CreateAssetMapBundleFB(fbb, fbb.CreateVector(h2b), fbb.CreateVector(p2b)));
    WriteFile(Inner() / AssetBundleUtils::RelativeBundlePath("assetMapName.fb", true),
              std::string(reinterpret_cast<const char*>(fbb.GetBufferPointer()), fbb.GetSize()));
  };
  pack::BundlesConfig config;
  config.bundles = {TextBundle("later", {"z"})};
  Build(config);
  writeMap(true);
  Init();
  EXPECT_EQ(BundleOf("x/a"), "later|x/a") << "hash rows first; a later equal hash overwrites";
  EXPECT_EQ(BundleOf("x/b"), "bypath|x/b");
  writeMap(false);
  AssetBundleUtils::ReInit();
  EXPECT_EQ(BundleOf("x/b"), "<none>");

  // A damaged map is an error out of Init; ReInit tries again.
  WriteFile(Inner() / AssetBundleUtils::RelativeBundlePath("assetMapName.fb", true), "garbage!");
  EXPECT_THROW(AssetBundleUtils::ReInit(), FormatException);
  EXPECT_TRUE(AssetBundleUtils::IsInited());
  writeMap(false);
  AssetBundleUtils::ReInit();
  EXPECT_EQ(BundleOf("x/a"), "later|x/a");
}

TEST_F(IndexTest, TextManifestWhenTheMainBundleIsMissing) {
  pack::BundlesConfig config;
  config.bundles = {TextBundle("base", {"a"}), TextBundle("ui", {"b"}, {"base"}), TextBundle("x", {"c"}, {"ui", "base"})};
  Build(config);
  fs::remove(BundleFile("Android"));
  Init();
  EXPECT_TRUE(log().Contains(LogLevel::Error, "Can't find main assetbundle."));
  EXPECT_TRUE(log().Contains(LogLevel::Error, "Load main assetbundle failed."));
  EXPECT_EQ(AssetBundleUtils::GetDirectDependencies("x"), (std::vector<std::string>{"ui", "base"}));
  EXPECT_TRUE(AssetBundleUtils::GetDirectDependencies("base").empty());
  EXPECT_THROW(AssetBundleUtils::GetDirectDependencies("unknown"), ArgumentException);

  // Irregular lines are passed over; a repeated record replaces the earlier one.
  WriteFile(Inner() / AssetBundleUtils::RelativeBundlePath("Android.manifest", true),
            "ManifestFileVersion: 0\nCRC: 1:2\n  Info_0:\n    Name: f\n    Dependencies:\n"
            "      Dependency_0:  c:extra \n  junk line\n  Info_1:\n    Name: a\n    Dependencies:\n"
            "      Dependency_0: b\n  Info_2:\n    Name: a\n    Dependencies:\n      Dependency_0: d\n"
            "  Info_3:\n    Name: e\n    Dependencies: {}\n");
  AssetBundleUtils::ReInit();
  EXPECT_EQ(AssetBundleUtils::GetDirectDependencies("f"), std::vector<std::string>{"c"});
  EXPECT_EQ(AssetBundleUtils::GetDirectDependencies("a"), std::vector<std::string>{"d"});
  EXPECT_TRUE(AssetBundleUtils::GetDirectDependencies("e").empty());

  fs::remove(Inner() / AssetBundleUtils::RelativeBundlePath("Android.manifest", true));
  EXPECT_THROW(AssetBundleUtils::ReInit(), std::exception);
}

TEST_F(IndexTest, UnreadableUnloadableListWarnsAndIsEmpty) {
  pack::BundlesConfig config;
  config.bundles = {TextBundle("b", {"a"})};
  config.unloadable = {"b"};
  Build(config);
  WriteFile(Inner() / AssetBundleUtils::RelativeBundlePath("unloadbleBundles.fb", true), "bad");
  Init();
  EXPECT_TRUE(log().Contains(LogLevel::Warning, "Unloadble bundle load failed"));
  EXPECT_FALSE(AssetBundleUtils::IsUnloadbleBundle("b"));
  fs::remove(Inner() / AssetBundleUtils::RelativeBundlePath("unloadbleBundles.fb", true));
  log().Clear();
  AssetBundleUtils::ReInit();
  EXPECT_EQ(log().Count(LogLevel::Warning), 0u);
  EXPECT_TRUE(log().Contains(LogLevel::Info, "_LoadUnloadbleBundles count : 0"));
}

TEST(BundlePackTest, RefusesInconsistentDescriptions) {
  vexa::test::TempDir dir;
  WriteFile(dir / "c/a.txt", "x");
  WriteFile(dir / "c/b.txt", "x");
  WriteFile(dir / "c/b.json", "{}");
  WriteFile(dir / "c/s.wav", "x");
  struct Case {
    const char* what;
    const char* json;
  };
  const std::vector<Case> cases = {
      {"unknown dependency", R"({"bundles":[{"name":"x","assets":["a"],"dependencies":["nope"]}]})"},
      {"asset twice", R"({"bundles":[{"name":"x","assets":["a"]},{"name":"y","assets":["a"]}]})"},
      {"bundle twice", R"({"bundles":[{"name":"x","assets":[]},{"name":"x","assets":[]}]})"},
      {"escaping name", R"({"bundles":[{"name":"../x","assets":["a"]}]})"},
      {"reserved name", R"({"bundles":[{"name":"Android","assets":["a"]}]})"},
      {"ambiguous asset", R"({"bundles":[{"name":"x","assets":["b"]}]})"},
      {"missing asset", R"({"bundles":[{"name":"x","assets":["zz"]}]})"},
      {"unsupported type", R"({"bundles":[{"name":"x","assets":["s"]}]})"},
      {"unknown atlas bundle", R"({"bundles":[{"name":"x","assets":["a"]}],"atlas":{"x":["nope"]}})"},
      {"unknown unloadable", R"({"bundles":[{"name":"x","assets":["a"]}],"unloadable":["nope"]})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_THROW(pack::BuildBundles((dir / "c").string(), pack::ParseBundlesConfig(c.json), (dir / "out").string()),
                 vexa::Exception);
  }
  EXPECT_FALSE(fs::exists(dir / "out" / "Bundles")) << "nothing is written for a broken description";
  for (const char* bad : {"[]", R"({"bundles":{}})", R"({"bundles":[{"assets":[]}]})", R"({"bundles":[{"name":"x","assets":[1]}]})"})
    EXPECT_THROW(pack::ParseBundlesConfig(bad), FormatException) << bad;
}

}  // namespace
}  // namespace vexa::asset::test
