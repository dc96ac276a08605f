// The asset settings record and the download switches kept in preferences.
#include "AssetFixture.h"
#include "engine/Prefs.h"

namespace vexa::asset::test {
namespace {

using engine::LogLevel;

class SettingsTest : public AssetTest {};

// An empty storage makes InitSetting log an error and still leave a usable record, so AssetSetting
// can be dereferenced afterwards. The values below pin the built-in defaults that the other tests
// here rely on.
TEST_F(SettingsTest, MissingFileGivesDefaults) {
  // The storage is set before InitSetting, which is then expected to find no settings file in
  // either folder.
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
  // The loader type is stored as its number, and 2 reads back as AssetDatabase.
  auto only = AssetManagerSetting::FromJson(R"({"assetLoaderType": 2})");
  ASSERT_TRUE(only);
  EXPECT_EQ(only->assetLoaderType, AssetLoaderType::AssetDatabase);
  EXPECT_TRUE(only->bundleLoaderSetting.isSupportBackgroundDownload);
  EXPECT_EQ(only->bundleLoaderSetting.defaultBundleCollectorSetting.cacheBundleCount, 100);
  EXPECT_TRUE(only->assetDatabaseSetting.AddAssetPathPrefix);

  // Defaults are kept at each level of nesting: an inner object that names only cacheBundleCount
  // changes that value to 3 and leaves cacheBundleLifeCycle at 5, instead of replacing the whole
  // collector setting.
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
  // ScenesInBuild can be absent as well as filled: it tests true once the key is given and false
  // on a default record.
  ASSERT_TRUE(b.ScenesInBuild);
  EXPECT_FALSE(AssetManagerSetting{}.bundleLoaderSetting.ScenesInBuild);

  // What the pack tool writes reads back as the defaults.
  auto round = AssetManagerSetting::FromJson(AssetManagerSetting{}.ToJson());
  ASSERT_TRUE(round);
  // Comparing the two texts covers whatever ToJson writes, without naming the fields one by one.
  EXPECT_EQ(round->ToJson(), AssetManagerSetting{}.ToJson());

  // The root must be a JSON object. Empty text, an array, broken syntax and a valid null each give
  // an empty result, and no exception.
  for (const char* bad : {"", "[1,2]", "{not json", "null"}) EXPECT_FALSE(AssetManagerSetting::FromJson(bad)) << bad;
  // A file that is there but cannot be parsed ends in the same defaults as a missing one; only the
  // logged message differs.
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

  // The file leaves the carrier switch out, so its getter turns false although the preference
  // still holds 1. Background support defaults to true and therefore has to be switched off
  // explicitly.
  WriteFile(Inner() / AssetManager::kSettingPath, R"({"bundleLoaderSetting": {"isSupportBackgroundDownload": false}})");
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
  // The fallback of -1 tells a key that was lost in the restart from a stored 0 or 1.
  EXPECT_EQ(engine::Prefs::GetInt(AssetBundleLoaderSetting::kAllowCarrierKey, -1), 1);
  EXPECT_EQ(engine::Prefs::GetInt(AssetBundleLoaderSetting::kAllowBackgroundKey, -1), 1);
}

}  // namespace
}  // namespace vexa::asset::test
