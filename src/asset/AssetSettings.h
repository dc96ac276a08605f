// The asset settings file ("VexaSetting/VexaAssetManagerSetting.json") and its records.
// Absent keys keep the defaults below (those of freshly constructed records).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "asset/AssetEnums.h"

namespace vexa::asset {

struct ResourceLoaderSetting {
  int32_t MaxLoadingNum = 10;
  bool AddScenePathPrefix = false;
  std::string ScenePathPrefix = "Resources/";
};

struct AssetDataBaseLoaderSetting {
  bool AddAssetPathPrefix = true;
  std::string AssetPathPrefix = "Resources/";
};

struct DefaultBundleCollectorSetting {
  int32_t maxGcNumPerFrame = -1;
  int32_t cacheBundleCount = 100;
  int32_t cacheBundleLifeCycle = 5;  // seconds
};

struct AssetBundleLoaderSetting {
  static constexpr const char* kAllowBackgroundKey = "Vexa_Asset_AllowBackgroundDownloading";
  static constexpr const char* kAllowCarrierKey = "Vexa_Asset_AllowCarrierDataNetworkDownloading";

  DefaultBundleCollectorSetting defaultBundleCollectorSetting;
  bool useSubPackage = false;
  bool useBundleScatter = true;
  bool fullAsyncCallback = false;
  std::vector<std::string> remoteURL;
  SubpackageMode mode = SubpackageMode::CreateOtherTagForUnrecordedAsset;
  int32_t AssetBundleChunkSizeInMB = 2;
  int32_t TargetiOSAssetSizeInMB = 3700;
  std::optional<std::vector<std::string>> ScenesInBuild;
  bool isFillFirstPackageAndroid = false;
  bool isFillFirstPackageiOS = false;
  bool isCarrierDataNetworkDownloadAllowed = false;
  bool isSupportBackgroundDownload = true;
  bool isBackgroundDownloadAllowed = true;
  std::string resourcesRootFolder = "Resources/";
  AssetAbsenceLogLevel assetAbsenceLogLevel = AssetAbsenceLogLevel::EditorDevelopmentDevice;

  // The two download switches, kept in the preference store and in the loaded settings.
  static void SetAllowDownloadInBackground(bool value);
  static bool IsBackgroundDownloadAllowed();
  static void SetCarrierDataNetworkDownloading(bool isAllowed);
  static bool GetCarrierDataNetworkDownloadingAllowed();
};

struct AssetManagerSetting {
  AssetLoaderType assetLoaderType = AssetLoaderType::AssetBundle;
  ResourceLoaderSetting resourceLoaderSetting;
  AssetBundleLoaderSetting bundleLoaderSetting;
  AssetDataBaseLoaderSetting assetDatabaseSetting;

  // Parses the settings text; nullopt when it is not a JSON object. `file` names the record in
  // the warning about a value of the wrong type (which keeps its default).
  static std::optional<AssetManagerSetting> FromJson(const std::string& text,
                                                     std::string_view file = "VexaAssetManagerSetting.json");
  // The settings as a JSON object with every key (what the pack tool writes).
  std::string ToJson() const;
};

}  // namespace vexa::asset
