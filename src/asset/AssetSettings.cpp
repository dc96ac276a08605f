/*
 * Turns the asset settings text into records and back, and keeps two user download switches in
 * step with the loaded settings. Reading starts from a default-constructed record and overwrites
 * the fields found in the JSON, with one ReadRecord overload per nested record; ToJson writes the
 * same keys out again. The switches live in two places, the preference store and the record held
 * by AssetManager. Setters write the preference and then the record if one is loaded, while
 * getters prefer the record and fall back to the preference.
 */
#include "asset/AssetSettings.h"

#include <nlohmann/json.hpp>

#include "asset/AssetManager.h"
#include "core/JsonSettings.h"
#include "engine/Prefs.h"

namespace vexa::asset {

namespace {

using core::SettingsReader;
using nlohmann::json;

// Each ReadRecord overload fills an existing record in place, so a key that is absent or has the
// wrong type leaves the default already in the field. The key strings must match those in ToJson,
// so a new field needs a line in both places.
void ReadRecord(const SettingsReader& r, ResourceLoaderSetting& s) {
  r.Read("MaxLoadingNum", s.MaxLoadingNum);
  r.Read("AddScenePathPrefix", s.AddScenePathPrefix);
  r.Read("ScenePathPrefix", s.ScenePathPrefix);
}
void ReadRecord(const SettingsReader& r, AssetDataBaseLoaderSetting& s) {
  r.Read("AddAssetPathPrefix", s.AddAssetPathPrefix);
  r.Read("AssetPathPrefix", s.AssetPathPrefix);
}
void ReadRecord(const SettingsReader& r, DefaultBundleCollectorSetting& s) {
  r.Read("maxGcNumPerFrame", s.maxGcNumPerFrame);
  r.Read("cacheBundleCount", s.cacheBundleCount);
  r.Read("cacheBundleLifeCycle", s.cacheBundleLifeCycle);
}
void ReadRecord(const SettingsReader& r, AssetBundleLoaderSetting& s) {
  r.Record("defaultBundleCollectorSetting",
           [&](const SettingsReader& c) { ReadRecord(c, s.defaultBundleCollectorSetting); });
  r.Read("useSubPackage", s.useSubPackage);
  r.Read("useBundleScatter", s.useBundleScatter);
  r.Read("fullAsyncCallback", s.fullAsyncCallback);
  r.Read("remoteURL", s.remoteURL);
  r.Read("mode", s.mode);
  r.Read("AssetBundleChunkSizeInMB", s.AssetBundleChunkSizeInMB);
  r.Read("TargetiOSAssetSizeInMB", s.TargetiOSAssetSizeInMB);
  // Without this key the optional stays empty, which is distinct from an empty scene list; ToJson
  // keeps that difference.
  r.Read("ScenesInBuild", s.ScenesInBuild);
  r.Read("isFillFirstPackageAndroid", s.isFillFirstPackageAndroid);
  r.Read("isFillFirstPackageiOS", s.isFillFirstPackageiOS);
  r.Read("isCarrierDataNetworkDownloadAllowed", s.isCarrierDataNetworkDownloadAllowed);
  r.Read("isSupportBackgroundDownload", s.isSupportBackgroundDownload);
  r.Read("isBackgroundDownloadAllowed", s.isBackgroundDownloadAllowed);
  r.Read("resourcesRootFolder", s.resourcesRootFolder);
  r.Read("assetAbsenceLogLevel", s.assetAbsenceLogLevel);
}

// Points into the shared settings object, so a write through it is seen by everyone using
// AssetManager::AssetSetting(). It is nullptr until the settings are loaded, so fetch it afresh
// for each use and test it.
AssetBundleLoaderSetting* LoadedBundleSetting() {
  const auto& setting = AssetManager::AssetSetting();
  return setting ? &setting->bundleLoaderSetting : nullptr;
}

}  // namespace

std::optional<AssetManagerSetting> AssetManagerSetting::FromJson(const std::string& text, std::string_view file) {
  const std::optional<json> j = core::ParseSettingsObject(text);
  if (!j) return std::nullopt;
  // The reader works on the parsed document, so j has to stay alive until the last Read below.
  const SettingsReader r(*j, std::string(file));
  AssetManagerSetting s;
  r.Read("assetLoaderType", s.assetLoaderType);
  r.Record("resourceLoaderSetting", [&](const SettingsReader& c) { ReadRecord(c, s.resourceLoaderSetting); });
  r.Record("bundleLoaderSetting", [&](const SettingsReader& c) { ReadRecord(c, s.bundleLoaderSetting); });
  r.Record("assetDatabaseSetting", [&](const SettingsReader& c) { ReadRecord(c, s.assetDatabaseSetting); });
  return s;
}

std::string AssetManagerSetting::ToJson() const {
  const auto& b = bundleLoaderSetting;
  const auto& c = b.defaultBundleCollectorSetting;
  // nlohmann::json makes an object from a braced list only when each element is a pair that starts
  // with a string; one element of another shape would turn the whole list into an array. Enums are
  // cast to int32_t so that they are written as numbers.
  json bundle = {
      {"defaultBundleCollectorSetting",
       {{"maxGcNumPerFrame", c.maxGcNumPerFrame},
        {"cacheBundleCount", c.cacheBundleCount},
        {"cacheBundleLifeCycle", c.cacheBundleLifeCycle}}},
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
  // The key is written only when a list is present, so a record without one reads back without
  // one.
  if (b.ScenesInBuild) bundle["ScenesInBuild"] = *b.ScenesInBuild;
  json j = {
      {"assetLoaderType", static_cast<int32_t>(assetLoaderType)},
      {"resourceLoaderSetting",
       {{"MaxLoadingNum", resourceLoaderSetting.MaxLoadingNum},
        {"AddScenePathPrefix", resourceLoaderSetting.AddScenePathPrefix},
        {"ScenePathPrefix", resourceLoaderSetting.ScenePathPrefix}}},
      {"bundleLoaderSetting", bundle},
      {"assetDatabaseSetting",
       {{"AddAssetPathPrefix", assetDatabaseSetting.AddAssetPathPrefix},
        {"AssetPathPrefix", assetDatabaseSetting.AssetPathPrefix}}},
  };
  // Indents by two spaces. Keys come out in alphabetical order, not in the order above, and dump
  // throws if a string is not valid UTF-8.
  return j.dump(2);
}

// The preference records the choice in either case, but the loaded record changes only if
// background download is supported. With isSupportBackgroundDownload false and value true, the
// preference becomes 1, the record stays as it was and IsBackgroundDownloadAllowed still returns
// false.
void AssetBundleLoaderSetting::SetAllowDownloadInBackground(bool value) {
  engine::Prefs::SetInt(kAllowBackgroundKey, value ? 1 : 0);
  if (auto* s = LoadedBundleSetting(); s && s->isSupportBackgroundDownload) s->isBackgroundDownloadAllowed = value;
  engine::Prefs::Save();
}

bool AssetBundleLoaderSetting::IsBackgroundDownloadAllowed() {
  if (auto* s = LoadedBundleSetting()) return s->isSupportBackgroundDownload && s->isBackgroundDownloadAllowed;
  // With no settings loaded, a preference that was never set reads as 0 and so as not allowed,
  // even though a fresh record defaults to true.
  return engine::Prefs::GetInt(kAllowBackgroundKey, 0) == 1;
}

// Unlike the background switch, this one has no support flag to pass, so a loaded record always
// takes the new value.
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
  static const char* const names[] = {"NetError",    "IOException",  "Exception", "CombineFile",
                                      "MissingFile", "HardDiskFull", "CheckFail"};
  // The array index is the bit number, so a new flag needs a name at its position and a higher
  // start for this loop. For e = 5, bits 0 and 2 are set, and bit 2 is met first, giving
  // "Exception".
  for (int bit = 6; bit >= 0; --bit)
    if (e & (1 << bit)) return names[bit];
  // Reached for 0 and also when only bits above 6 are set, for example 128.
  return "None";
}

}  // namespace vexa::asset
