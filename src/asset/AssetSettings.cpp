#include "asset/AssetSettings.h"

#include <nlohmann/json.hpp>

#include "asset/AssetManager.h"
#include "engine/Prefs.h"

namespace vexa::asset {

namespace {

using nlohmann::json;

void ReadRecord(const json& j, ResourceLoaderSetting& s);
void ReadRecord(const json& j, AssetDataBaseLoaderSetting& s);
void ReadRecord(const json& j, DefaultBundleCollectorSetting& s);
void ReadRecord(const json& j, AssetBundleLoaderSetting& s);

// Assigns a key's value when present and of a fitting kind; anything else keeps the default.
template <class T>
void Read(const json& j, const char* key, T& out) {
  auto it = j.find(key);
  if (it == j.end() || it->is_null()) return;
  if constexpr (std::is_same_v<T, bool>) {
    if (it->is_boolean()) out = it->get<bool>();
  } else if constexpr (std::is_integral_v<T>) {
    if (it->is_number_integer()) out = static_cast<T>(it->get<int64_t>());
  } else if constexpr (std::is_enum_v<T>) {
    if (it->is_number_integer()) out = static_cast<T>(it->get<int32_t>());
  } else if constexpr (std::is_same_v<T, std::string>) {
    if (it->is_string()) out = it->get<std::string>();
  } else if constexpr (std::is_same_v<T, std::vector<std::string>>) {
    if (!it->is_array()) return;
    out.clear();
    for (const auto& e : *it)
      if (e.is_string()) out.push_back(e.get<std::string>());
  } else if constexpr (std::is_same_v<T, std::optional<std::vector<std::string>>>) {
    std::vector<std::string> v;
    if (!it->is_array()) return;
    Read(j, key, v);
    out = std::move(v);
  } else {
    if (it->is_object()) ReadRecord(*it, out);
  }
}

void ReadRecord(const json& j, ResourceLoaderSetting& s) {
  Read(j, "MaxLoadingNum", s.MaxLoadingNum);
  Read(j, "AddScenePathPrefix", s.AddScenePathPrefix);
  Read(j, "ScenePathPrefix", s.ScenePathPrefix);
}
void ReadRecord(const json& j, AssetDataBaseLoaderSetting& s) {
  Read(j, "AddAssetPathPrefix", s.AddAssetPathPrefix);
  Read(j, "AssetPathPrefix", s.AssetPathPrefix);
}
void ReadRecord(const json& j, DefaultBundleCollectorSetting& s) {
  Read(j, "maxGcNumPerFrame", s.maxGcNumPerFrame);
  Read(j, "cacheBundleCount", s.cacheBundleCount);
  Read(j, "cacheBundleLifeCycle", s.cacheBundleLifeCycle);
}
void ReadRecord(const json& j, AssetBundleLoaderSetting& s) {
  Read(j, "defaultBundleCollectorSetting", s.defaultBundleCollectorSetting);
  Read(j, "useSubPackage", s.useSubPackage);
  Read(j, "useBundleScatter", s.useBundleScatter);
  Read(j, "fullAsyncCallback", s.fullAsyncCallback);
  Read(j, "remoteURL", s.remoteURL);
  Read(j, "mode", s.mode);
  Read(j, "AssetBundleChunkSizeInMB", s.AssetBundleChunkSizeInMB);
  Read(j, "TargetiOSAssetSizeInMB", s.TargetiOSAssetSizeInMB);
  Read(j, "ScenesInBuild", s.ScenesInBuild);
  Read(j, "isFillFirstPackageAndroid", s.isFillFirstPackageAndroid);
  Read(j, "isFillFirstPackageiOS", s.isFillFirstPackageiOS);
  Read(j, "isCarrierDataNetworkDownloadAllowed", s.isCarrierDataNetworkDownloadAllowed);
  Read(j, "isSupportBackgroundDownload", s.isSupportBackgroundDownload);
  Read(j, "isBackgroundDownloadAllowed", s.isBackgroundDownloadAllowed);
  Read(j, "resourcesRootFolder", s.resourcesRootFolder);
  Read(j, "assetAbsenceLogLevel", s.assetAbsenceLogLevel);
}

AssetBundleLoaderSetting* LoadedBundleSetting() {
  const auto& setting = AssetManager::AssetSetting();
  return setting ? &setting->bundleLoaderSetting : nullptr;
}

}  // namespace

std::optional<AssetManagerSetting> AssetManagerSetting::FromJson(const std::string& text) {
  json j = json::parse(text, nullptr, false);
  if (j.is_discarded() || !j.is_object()) return std::nullopt;
  AssetManagerSetting s;
  Read(j, "assetLoaderType", s.assetLoaderType);
  Read(j, "resourceLoaderSetting", s.resourceLoaderSetting);
  Read(j, "bundleLoaderSetting", s.bundleLoaderSetting);
  Read(j, "assetDatabaseSetting", s.assetDatabaseSetting);
  return s;
}

std::string AssetManagerSetting::ToJson() const {
  const auto& b = bundleLoaderSetting;
  const auto& c = b.defaultBundleCollectorSetting;
  json bundle = {
      {"defaultBundleCollectorSetting",
       {{"maxGcNumPerFrame", c.maxGcNumPerFrame}, {"cacheBundleCount", c.cacheBundleCount}, {"cacheBundleLifeCycle", c.cacheBundleLifeCycle}}},
      {"useSubPackage", b.useSubPackage},
      {"useBundleScatter", b.useBundleScatter},
      {"fullAsyncCallback", b.fullAsyncCallback},
      {"remoteURL", b.remoteURL},
      {"mode", static_cast<int32_t>(b.mode)},
      {"AssetBundleChunkSizeInMB", b.AssetBundleChunkSizeInMB},
      {"TargetiOSAssetSizeInMB", b.TargetiOSAssetSizeInMB},
      {"isFillFirstPackageAndroid", b.isFillFirstPackageAndroid},
      {"isFillFirstPackageiOS", b.isFillFirstPackageiOS},
      {"isCarrierDataNetworkDownloadAllowed", b.isCarrierDataNetworkDownloadAllowed},
      {"isSupportBackgroundDownload", b.isSupportBackgroundDownload},
      {"isBackgroundDownloadAllowed", b.isBackgroundDownloadAllowed},
      {"resourcesRootFolder", b.resourcesRootFolder},
      {"assetAbsenceLogLevel", static_cast<int32_t>(b.assetAbsenceLogLevel)},
  };
  if (b.ScenesInBuild) bundle["ScenesInBuild"] = *b.ScenesInBuild;
  json j = {
      {"assetLoaderType", static_cast<int32_t>(assetLoaderType)},
      {"resourceLoaderSetting",
       {{"MaxLoadingNum", resourceLoaderSetting.MaxLoadingNum},
        {"AddScenePathPrefix", resourceLoaderSetting.AddScenePathPrefix},
        {"ScenePathPrefix", resourceLoaderSetting.ScenePathPrefix}}},
      {"bundleLoaderSetting", bundle},
      {"assetDatabaseSetting",
       {{"AddAssetPathPrefix", assetDatabaseSetting.AddAssetPathPrefix}, {"AssetPathPrefix", assetDatabaseSetting.AssetPathPrefix}}},
  };
  return j.dump(2);
}

void AssetBundleLoaderSetting::SetAllowDownloadInBackground(bool value) {
  engine::Prefs::SetInt(kAllowBackgroundKey, value ? 1 : 0);
  if (auto* s = LoadedBundleSetting(); s && s->isSupportBackgroundDownload) s->isBackgroundDownloadAllowed = value;
  engine::Prefs::Save();
}

bool AssetBundleLoaderSetting::IsBackgroundDownloadAllowed() {
  if (auto* s = LoadedBundleSetting()) return s->isSupportBackgroundDownload && s->isBackgroundDownloadAllowed;
  return engine::Prefs::GetInt(kAllowBackgroundKey, 0) == 1;
}

void AssetBundleLoaderSetting::SetCarrierDataNetworkDownloading(bool isAllowed) {
  engine::Prefs::SetInt(kAllowCarrierKey, isAllowed ? 1 : 0);
  if (auto* s = LoadedBundleSetting()) s->isCarrierDataNetworkDownloadAllowed = isAllowed;
  engine::Prefs::Save();
}

bool AssetBundleLoaderSetting::GetCarrierDataNetworkDownloadingAllowed() {
  if (auto* s = LoadedBundleSetting()) return s->isCarrierDataNetworkDownloadAllowed;
  return engine::Prefs::GetInt(kAllowCarrierKey, 0) == 1;
}

std::string DownloadErrorName(int32_t e) {
  // The reported error of a download is its highest flag.
  static const char* const names[] = {"NetError", "IOException", "Exception", "CombineFile", "MissingFile", "HardDiskFull", "CheckFail"};
  for (int bit = 6; bit >= 0; --bit)
    if (e & (1 << bit)) return names[bit];
  return "None";
}

}  // namespace vexa::asset
