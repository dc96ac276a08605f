/*
 * Converts the update pipeline's records to and from JSON and keeps the device's version record in
 * a file or in the preferences. Control text goes through Parse into patch entries, whose getters
 * pick one of two archives from a flag in HotfixState. InitHotfixLocalConfigSettingValue copies
 * the storage place, the encryption choice and the shipped version into that same state, and the
 * version record relies on them, so it has to run before Load or Save. Load then decrypts, parses
 * and checks the stored text and falls back to a fresh record; RecordUnfinishedUnzipTask and
 * FinishHotfix change the loaded record and save it.
 */
#include "hotfix/HotfixData.h"

#include <filesystem>
#include <system_error>

#include "base/ErrorText.h"
#include "base/Exceptions.h"
#include "core/EncryptUtil.h"
#include "core/FileUtil.h"
#include "core/JsonSettings.h"
#include "core/JsonUtilityExtension.h"
#include "core/MD5Util.h"
#include "core/UriUtil.h"
#include "engine/Files.h"
#include "engine/Log.h"
#include "engine/Prefs.h"
#include "hotfix/HotfixState.h"
#include "vfs/InnerPackage.h"
#include "vfs/OuterPackage.h"
#include "vfs/VFileSystem.h"

namespace vexa::hotfix {

namespace fs = std::filesystem;

namespace {

constexpr const char* kHotFixTempFolder = "HotFixTemp";
constexpr const char* kLocalVerDataFile = "vexa-hf-data.json";
constexpr const char* kLocalVerDataKey = "VexaHotfixResVersionDataKey";

// One file-name segment: separators and NULs become "_", and "." / ".." / "" cannot stand alone.
std::string SafeSegment(std::string_view text) {
  std::string out(text);
  // The colon is replaced too, since on Windows it can mark a drive or a stream inside a file
  // name.
  for (char& c : out)
    if (c == '/' || c == '\\' || c == '\0' || c == ':') c = '_';
  // A leading "_" turns "" into "_" and ".." into "_..", so the segment can neither vanish from a
  // path nor climb out of its folder.
  if (out.empty() || out == "." || out == "..") out.insert(out.begin(), '_');
  return out;
}

// The extension of the last segment of a URL path (".zip"), query and fragment ignored.
std::string UrlPathExtension(std::string_view path) {
  // The query goes first because it may hold slashes and dots of its own: "a/p.zip?x=b/c.d"
  // becomes "a/p.zip", then "p.zip", then ".zip".
  const size_t cut = path.find_first_of("?#");
  if (cut != std::string_view::npos) path = path.substr(0, cut);
  // Cutting at the last separator before looking for the dot makes "v1.2/patch" give "" and not
  // ".2/patch". GetPatchSavePath appends the result without SafeSegment, so it must not contain a
  // slash or backslash.
  const size_t slash = path.find_last_of("/\\");
  if (slash != std::string_view::npos) path = path.substr(slash + 1);
  const size_t dot = path.rfind('.');
  // A trailing dot, as in "patch.", counts as no extension.
  if (dot == std::string_view::npos || dot + 1 == path.size()) return "";
  return std::string(path.substr(dot));
}

// The entry is created inside the callback, so a key for which Record does not run it gives
// nullptr, which callers can tell from an entry full of defaults.
HFPatchConfigDataPtr ReadEntry(const core::SettingsReader& reader, std::string_view key) {
  HFPatchConfigDataPtr out;
  // out is captured by reference, so this relies on Record running the callback before it returns.
  reader.Record(key, [&out](const core::SettingsReader& r) {
    out = std::make_shared<HFPatchConfigData>();
    r.Read("Type", out->Type);
    r.Read("SourceVersion", out->SourceVersion);
    r.Read("TargetVersion", out->TargetVersion);
    r.Read("OpenTime", out->OpenTime);
    r.Read("AppStoreUrl", out->AppStoreUrl);
    r.Read("SubChannelAppStoreUrl", out->SubChannelAppStoreUrl);
    r.Read("PatchMd5", out->PatchMd5);
    r.Read("PatchPath", out->PatchPath);
    r.Read("PatchSize", out->PatchSize);
    r.Read("PatchContentSize", out->PatchContentSize);
    r.Read("FpPatchMd5", out->FpPatchMd5);
    r.Read("FpPatchPath", out->FpPatchPath);
    r.Read("FpPatchSize", out->FpPatchSize);
    r.Read("FpPatchContentSize", out->FpPatchContentSize);
  });
  return out;
}

nlohmann::json EntryJson(const HFPatchConfigDataPtr& e) {
  return e ? e->ToJson() : nlohmann::json();
}

}  // namespace

const char* HotFixTypeName(HotFixType type) {
  switch (type) {
    case HotFixType::None:
      return "None";
    case HotFixType::AppStore:
      return "AppStore";
    case HotFixType::Force:
      return "Force";
    case HotFixType::Recommend:
      return "Recommend";
    case HotFixType::AppStoreRecommend:
      return "AppStoreRecommend";
  }
  // Reached for a number outside the enum, which a cast value can hold. With no default label in
  // the switch, compilers can warn when a new enumerator is left out.
  return "Unknown";
}

const char* HotfixTestModeName(HotfixTestMode mode) {
  switch (mode) {
    case HotfixTestMode::Default:
      return "Default";
    case HotfixTestMode::Testing:
      return "Testing";
    case HotfixTestMode::OnlyNormal:
      return "OnlyNormal";
  }
  return "Unknown";
}

void HotfixPlatform::OpenURL(const std::string& url) {
  auto& opener = HotfixState::Get().urlOpener;
  // With no opener installed the address is only logged, so the call does nothing visible to the
  // user.
  if (opener)
    opener(url);
  else
    engine::Log::Info("Application.OpenURL:" + url);
}

// ---- HFPatchConfigData ----

bool HFPatchConfigData::UseFpPatchData() const {
  // Evaluated on every call, so the answer changes once hasLaunchedGame is set. With PatchSize 500
  // and FpPatchSize 900, GetPatchSize gives 900 before the first launch and 500 after it. A zero
  // size or an empty path also selects the normal archive.
  return !HotfixState::Get().hasLaunchedGame && FpPatchSize > 0 && !FpPatchPath.empty();
}
const std::string& HFPatchConfigData::GetPatchPath() const {
  // Path, digest and size must all go through UseFpPatchData, or a download of one archive would
  // be checked against the other's values. The reference points into this entry and must not
  // outlive it.
  return UseFpPatchData() ? FpPatchPath : PatchPath;
}
const std::string& HFPatchConfigData::GetPatchMd5() const {
  return UseFpPatchData() ? FpPatchMd5 : PatchMd5;
}
int64_t HFPatchConfigData::GetPatchSize() const {
  return UseFpPatchData() ? FpPatchSize : PatchSize;
}

std::vector<std::string> HFPatchConfigData::GetUrls(const std::vector<std::string>& ServerUrls) const {
  std::vector<std::string> urls;
  urls.reserve(ServerUrls.size());
  // One address per server in the order of the list, duplicates kept; an empty list gives an empty
  // result.
  for (const auto& base : ServerUrls) urls.push_back(core::UriUtil::CombineUri(base, GetPatchPath()));
  return urls;
}

std::string HFPatchConfigData::GetPatchSavePath() const {
  // The digest in the name keeps two archives for the same target apart. SourceVersion "1.0",
  // TargetVersion "1.1", digest "ab" and path "p/x.zip?t=1" give "HotFixTemp/1.0/1.1_ab.zip". As
  // the getters follow hasLaunchedGame, the save path can change with it.
  const std::string name =
      SafeSegment(TargetVersion) + "_" + SafeSegment(GetPatchMd5()) + UrlPathExtension(GetPatchPath());
  return vfs::OuterPackage::GetRealPath(std::string(kHotFixTempFolder) + "/" + SafeSegment(SourceVersion) + "/" + name);
}

std::string HFPatchConfigData::GetPatchUnzipPath() const {
  return vfs::OuterPackage::GetRealPath("");
}

std::string HFPatchConfigData::GetAppStoreUrl() const {
  // The sub-channel text is a JSON array of appId and url pairs, and the first usable match wins.
  // Bad JSON, no match or an empty text all end at AppStoreUrl.
  if (!SubChannelAppStoreUrl.empty()) {
    try {
      const auto list = core::JsonUtilityExtension::FromJsonArray<nlohmann::json>(SubChannelAppStoreUrl);
      const std::string& appId = HotfixState::Get().applicationIdentifier;
      for (const auto& item : list) {
        // value() throws on anything but an object, so other items are skipped to keep the search
        // going.
        if (!item.is_object()) continue;
        // A present key of the wrong type, such as a numeric appId, still throws; the catch then
        // ends the search and later items are not tried.
        const std::string id = item.value("appId", std::string());
        const std::string url = item.value("url", std::string());
        // The test for an empty id matters when applicationIdentifier is empty too: without it, an
        // item lacking appId would match.
        if (!id.empty() && id == appId && !url.empty()) return url;
      }
    } catch (const std::exception& e) {
      engine::Log::Error(std::string("[HotFix] GetAppStoreUrl Fail:") + base::ErrorText(e));
    }
  }
  return AppStoreUrl;
}

HFPatchConfigData HFPatchConfigData::FromJson(const nlohmann::json& json, const std::string& file) {
  // ReadEntry looks an entry up by key, so the bare entry is wrapped as {"e": entry} to share the
  // same field list.
  nlohmann::json wrapped = {{"e", json}};
  core::SettingsReader reader(wrapped, file);
  auto e = ReadEntry(reader, "e");
  // A null entry becomes a default one, whose Type is None.
  return e ? *e : HFPatchConfigData{};
}

nlohmann::json HFPatchConfigData::ToJson() const {
  // The keys mirror those in ReadEntry. A field added to only one of the two is lost on a round
  // trip.
  return nlohmann::json{{"Type", static_cast<int32_t>(Type)},
                        {"SourceVersion", SourceVersion},
                        {"TargetVersion", TargetVersion},
                        {"OpenTime", OpenTime},
                        {"AppStoreUrl", AppStoreUrl},
                        {"SubChannelAppStoreUrl", SubChannelAppStoreUrl},
                        {"PatchMd5", PatchMd5},
                        {"PatchPath", PatchPath},
                        {"PatchSize", PatchSize},
                        {"PatchContentSize", PatchContentSize},
                        {"FpPatchMd5", FpPatchMd5},
                        {"FpPatchPath", FpPatchPath},
                        {"FpPatchSize", FpPatchSize},
                        {"FpPatchContentSize", FpPatchContentSize}};
}

// ---- HFControlData ----

std::shared_ptr<HFControlData> HFControlData::Parse(std::string_view json) {
  // Blank text is not valid JSON and would end in the throw below, so it is sorted out first as an
  // empty result.
  if (json.find_first_not_of(" \t\r\n") == std::string_view::npos) return nullptr;
  std::string error;
  auto record = core::ParseSettingsObject(json, &error);
  if (!record) {
    // Valid JSON that is not an object is an empty result, not a parse failure.
    if (nlohmann::json::accept(json)) return nullptr;
    throw vexa::FormatException("HFControlData parse error: " + error);
  }
  core::SettingsReader reader(*record, "HFControlData");
  auto data = std::make_shared<HFControlData>();
  data->PatchConfigData = ReadEntry(reader, "PatchConfigData");
  data->AppRecommendPatchConfigData = ReadEntry(reader, "AppRecommendPatchConfigData");
  reader.Record("TestingData", [&data](const core::SettingsReader& r) {
    // TestingData can be set while the entry inside it is null, so readers have to check both
    // levels.
    data->TestingData = HFTestingData{ReadEntry(r, "PatchConfigData")};
  });
  return data;
}

nlohmann::json HFControlData::ToJson() const {
  nlohmann::json j = nlohmann::json::object();
  if (PatchConfigData) j["PatchConfigData"] = EntryJson(PatchConfigData);
  if (AppRecommendPatchConfigData) j["AppRecommendPatchConfigData"] = EntryJson(AppRecommendPatchConfigData);
  // An empty TestingData is left out, so after writing and parsing again it comes back as absent.
  if (TestingData && TestingData->PatchConfigData)
    j["TestingData"] = nlohmann::json{{"PatchConfigData", EntryJson(TestingData->PatchConfigData)}};
  return j;
}

// ---- HotfixLocalConfig ----

HotfixLocalConfig HotfixLocalConfig::FromJson(std::string_view text, const std::string& file) {
  HotfixLocalConfig c;
  std::string error;
  auto record = core::ParseSettingsObject(text, &error);
  if (!record) {
    engine::Log::Error("[HotFix] " + file + " is not a settings record: " + error);
    // Text that cannot be used yields the plain defaults, in which openHotfix is false, and no
    // exception reaches the caller.
    return c;
  }
  core::SettingsReader r(*record, file);
  r.Read("serverUrls", c.serverUrls);
  r.Read("independentControlDataUrl", c.independentControlDataUrl);
  r.Read("controlDataUrls", c.controlDataUrls);
  r.Read("channelId", c.channelId);
  r.Read("ver", c.ver);
  r.Read("openHotfix", c.openHotfix);
  r.Read("autoPreDownload", c.autoPreDownload);
  r.Read("allowPreDownloadOnCarrierDataNetwork", c.allowPreDownloadOnCarrierDataNetwork);
  r.Read("preDownloadSpeedLimit", c.preDownloadSpeedLimit);
  r.Read("urlRefreshParam", c.urlRefreshParam);
  r.Read("testMode", c.testMode);
  r.Read("ignoreInit404Error", c.ignoreInit404Error);
  r.Read("ignoreEmptyAppStoreUrl", c.ignoreEmptyAppStoreUrl);
  r.Read("saveOuterPackageVersionInFile", c.saveOuterPackageVersionInFile);
  r.Read("encodeOuterPackageVersion", c.encodeOuterPackageVersion);
  return c;
}

nlohmann::json HotfixLocalConfig::ToJson() const {
  // testMode is written as its number. The keys must stay the same as those read in FromJson.
  return nlohmann::json{{"serverUrls", serverUrls},
                        {"independentControlDataUrl", independentControlDataUrl},
                        {"controlDataUrls", controlDataUrls},
                        {"channelId", channelId},
                        {"ver", ver},
                        {"openHotfix", openHotfix},
                        {"autoPreDownload", autoPreDownload},
                        {"allowPreDownloadOnCarrierDataNetwork", allowPreDownloadOnCarrierDataNetwork},
                        {"preDownloadSpeedLimit", preDownloadSpeedLimit},
                        {"urlRefreshParam", urlRefreshParam},
                        {"testMode", static_cast<int32_t>(testMode)},
                        {"ignoreInit404Error", ignoreInit404Error},
                        {"ignoreEmptyAppStoreUrl", ignoreEmptyAppStoreUrl},
                        {"saveOuterPackageVersionInFile", saveOuterPackageVersionInFile},
                        {"encodeOuterPackageVersion", encodeOuterPackageVersion}};
}

HotfixLocalConfigPtr HotfixLocalConfigHelper::LoadLocalConfig() {
  // The result is never null, and each call builds a new object, so a caller may change its copy
  // without affecting others.
  const std::string path = vfs::VFileSystem::GetBuildinSettingPath(HotfixLocalConfig::kFileName);
  if (vfs::InnerPackage::ExistsFile(path))
    return std::make_shared<HotfixLocalConfig>(HotfixLocalConfig::FromJson(vfs::VFileSystem::ReadAllText(path)));
  return std::make_shared<HotfixLocalConfig>();
}

// ---- HotfixSecuritySetting ----

HotfixSecuritySetting HotfixSecuritySetting::FromJson(std::string_view text, const std::string& file) {
  HotfixSecuritySetting s;
  auto record = core::ParseSettingsObject(text);
  // Unlike HotfixLocalConfig::FromJson, this falls back to the defaults without a log line.
  if (!record) return s;
  core::SettingsReader r(*record, file);
  r.Read("resVersionFileKey", s.resVersionFileKey);
  r.Read("resVersionPrefKey", s.resVersionPrefKey);
  r.Read("testerMarkerMd5", s.testerMarkerMd5);
  return s;
}

const HotfixSecuritySetting& HotfixSecuritySetting::Get() {
  auto& state = HotfixState::Get();
  if (!state.security) {
    // Only the installed package may name these: a patch must not change the keys.
    const std::string path = vfs::VFileSystem::GetBuildinSettingPath(kFileName);
    HotfixSecuritySetting s;
    try {
      if (vfs::InnerPackage::ExistsFile(path)) {
        auto bytes = vfs::InnerPackage::ReadAllBytes(path);
        // If no bytes come back, s keeps its defaults.
        if (bytes) s = FromJson(std::string_view(reinterpret_cast<const char*>(bytes->data()), bytes->size()));
      }
    } catch (const std::exception& e) {
      engine::Log::Error("[HotFix] " + std::string(kFileName) + ": " + base::ErrorText(e));
    }
    // Stored even when reading failed, so the file is not tried again and the keys stay the same
    // for the whole run. A key that changed between Save and Load would make the record
    // unreadable.
    state.security = std::move(s);
  }
  return *state.security;
}

// ---- ResVersionData ----

bool& ResVersionData::saveOuterPackageVersionInFile() {
  // Returns a reference into HotfixState, so the same call serves for reading and for assigning.
  return HotfixState::Get().saveOuterPackageVersionInFile;
}
bool& ResVersionData::encodeOuterPackageVersion() {
  return HotfixState::Get().encodeOuterPackageVersion;
}
std::string& ResVersionData::innerVersion() {
  return HotfixState::Get().innerVersion;
}

void ResVersionData::InitHotfixLocalConfigSettingValue(const HotfixLocalConfig* config) {
  // Holds the loaded settings alive while the raw pointer config refers to them.
  HotfixLocalConfigPtr loaded;
  if (!config) {
    loaded = HotfixLocalConfigHelper::LoadLocalConfig();
    config = loaded.get();
  }
  // Switching these two after a record was saved makes Load look in the other place, or decrypt
  // text that was stored plain.
  saveOuterPackageVersionInFile() = config->saveOuterPackageVersionInFile;
  encodeOuterPackageVersion() = config->encodeOuterPackageVersion;
  innerVersion() = config->ver;
}

std::string ResVersionData::FilePath() {
  // The record shares its folder with the downloaded archives, so clearing that folder whole would
  // lose the version record as well.
  return vfs::OuterPackage::GetRealPath(kHotFixTempFolder) + "/" + kLocalVerDataFile;
}

std::string ResVersionData::ToJsonText() const {
  // Starting from array() writes an empty list as [] and not as null. The order of the tasks is
  // kept.
  nlohmann::json tasks = nlohmann::json::array();
  for (const auto& t : UnfinishedUnzipTasklist)
    tasks.push_back({{"ResVersion", t.ResVersion}, {"PatchPath", t.PatchPath}, {"UnzipPath", t.UnzipPath}});
  return nlohmann::json{{"ResVersion", ResVersion}, {"BuildGUID", BuildGUID}, {"UnfinishedUnzipTasklist", tasks}}
      .dump();
}

std::optional<ResVersionData> ResVersionData::FromJsonText(std::string_view text) {
  auto record = core::ParseSettingsObject(text);
  if (!record) return std::nullopt;
  ResVersionData d;
  core::SettingsReader r(*record, kLocalVerDataFile);
  r.Read("ResVersion", d.ResVersion);
  r.Read("BuildGUID", d.BuildGUID);
  auto it = record->find("UnfinishedUnzipTasklist");
  if (it != record->end() && it->is_array()) {
    for (const auto& t : *it) {
      // Elements that are not objects are dropped, because value() would throw on them.
      if (!t.is_object()) continue;
      UnzipTask task;
      task.ResVersion = t.value("ResVersion", std::string());
      task.PatchPath = t.value("PatchPath", std::string());
      task.UnzipPath = t.value("UnzipPath", std::string());
      d.UnfinishedUnzipTasklist.push_back(std::move(task));
    }
  }
  return d;
}

namespace {

// The stored text, or empty (after the error line) when there is none or it cannot be read.
std::string ReadStoredText() {
  if (ResVersionData::saveOuterPackageVersionInFile()) {
    const std::string path = ResVersionData::FilePath();
    std::error_code ec;
    // A missing file is normal on a first start and is not logged. With ec, a failed query counts
    // as missing instead of throwing.
    if (!fs::exists(path, ec)) return "";
    try {
      return core::FileUtil::LoadFileText(path);
    } catch (const std::exception& e) {
      engine::Log::Error(std::string("Load encryptJson exception:") + e.what());
      return "";
    }
  }
  return engine::Prefs::GetString(kLocalVerDataKey, "");
}

const std::string& KeyText() {
  const auto& s = HotfixSecuritySetting::Get();
  // The key follows the storage place, so text copied from the file to the preferences decrypts
  // only if both keys are equal.
  return ResVersionData::saveOuterPackageVersionInFile() ? s.resVersionFileKey : s.resVersionPrefKey;
}

}  // namespace

std::optional<ResVersionData> ResVersionData::ReadStored(std::string* error) {
  // Only looks: unlike Load, it deletes nothing, creates no fresh record and does not compare
  // BuildGUID, so it can return a record that Load would discard.
  std::string text = ReadStoredText();
  if (text.empty()) {
    if (error) *error = "no stored record";
    return std::nullopt;
  }
  if (encodeOuterPackageVersion()) {
    try {
      text = core::EncryptUtil::AesDecrypt(text, KeyText());
    } catch (const std::exception& e) {
      if (error) *error = base::ErrorText(e);
      return std::nullopt;
    }
  }
  auto d = FromJsonText(text);
  if (!d && error) *error = "the record is not JSON";
  return d;
}

std::shared_ptr<ResVersionData> ResVersionData::Load() {
  std::string text = ReadStoredText();
  if (!text.empty() && encodeOuterPackageVersion()) {
    try {
      text = core::EncryptUtil::AesDecrypt(text, KeyText());
    } catch (const std::exception& e) {
      // A record that cannot be decrypted is removed from whichever place it came from; clearing
      // text below then leads to InitData, which writes a new one.
      if (saveOuterPackageVersionInFile()) {
        std::error_code ec;
        fs::remove(FilePath(), ec);
      } else {
        engine::Prefs::DeleteKey(kLocalVerDataKey);
      }
      engine::Log::Error("encryptJson:" + text + " exception:" + e.what());
      text.clear();
    }
  }
  if (!text.empty()) {
    auto d = FromJsonText(text);
    // A record from another installed package is ignored along with its unfinished tasks. If the
    // old package had reached "1.3" and the new one ships "1.5", the fresh record starts at "1.5".
    if (d && d->BuildGUID == vfs::OuterPackage::QueryInnerPackageVersion())
      return std::make_shared<ResVersionData>(std::move(*d));
  }
  return InitData();
}

std::shared_ptr<ResVersionData> ResVersionData::InitData() {
  auto d = std::make_shared<ResVersionData>();
  // Uses the version set by InitHotfixLocalConfigSettingValue, so that must have run first.
  d->ResVersion = innerVersion();
  d->BuildGUID = vfs::OuterPackage::QueryInnerPackageVersion();
  // A record that could not be stored is not handed out, so callers of Load have to handle
  // nullptr.
  if (!d->Save()) return nullptr;
  return d;
}

bool ResVersionData::Save() {
  std::string text = ToJsonText();
  if (encodeOuterPackageVersion()) text = core::EncryptUtil::AesEncrypt(text, KeyText());
  if (saveOuterPackageVersionInFile()) {
    const std::string path = FilePath();
    try {
      // EnsureFolder may report failure by returning false or by throwing; both end in the same
      // log line and result.
      if (!core::FileUtil::EnsureFolder(path)) {
        engine::Log::Error("EnsureFolder " + path + " failed");
        return false;
      }
    } catch (const std::exception&) {
      engine::Log::Error("EnsureFolder " + path + " failed");
      return false;
    }
    // Side file, fsync, rename: a kill leaves either the old record or the new one.
    try {
      engine::WriteFileAtomic(path, text);
    } catch (const std::exception& e) {
      engine::Log::Error("[HotFix] Save ResVersionData failed: " + base::ErrorText(e));
      return false;
    }
    return true;
  }
  engine::Prefs::SetString(kLocalVerDataKey, text);
  engine::Prefs::Save();
  return true;
}

void ResVersionData::RecordUnfinishedUnzipTask(const std::string& resVersion, const std::string& patchPath,
                                               const std::string& unzipPath) {
  // No check for duplicates: recording the same task twice leaves two entries, and each
  // FinishHotfix call removes one. Until then the task stays in the list for later runs to pick
  // up.
  UnfinishedUnzipTasklist.push_back({resVersion, patchPath, unzipPath});
  Save();
}

void ResVersionData::FinishHotfix(const std::string& patchPath) {
  // The first task with this path is passed on as a copy. The other overload erases the element
  // from the list and then reads task.ResVersion, which a reference to that element would no
  // longer hold. With no match nothing changes.
  for (const auto& t : UnfinishedUnzipTasklist)
    if (t.PatchPath == patchPath) return FinishHotfix(UnzipTask(t));
}

void ResVersionData::FinishHotfix(const UnzipTask& task) {
  for (auto it = UnfinishedUnzipTasklist.begin(); it != UnfinishedUnzipTasklist.end(); ++it) {
    // All three fields must match, so an unknown task neither advances the version nor triggers a
    // save.
    if (it->ResVersion == task.ResVersion && it->PatchPath == task.PatchPath && it->UnzipPath == task.UnzipPath) {
      // Erasing invalidates the iterator, so the version is taken from task and the loop is left
      // at once. One Save covers both changes: with ResVersion "1.0" and tasks for "1.1" and
      // "1.2", finishing the first stores "1.1" with only "1.2" left.
      UnfinishedUnzipTasklist.erase(it);
      ResVersion = task.ResVersion;
      Save();
      return;
    }
  }
}

bool IsTestDevice(const HotfixLocalConfig& config) {
  if (config.testMode == HotfixTestMode::Testing) return true;
  // OnlyNormal ends here, so the marker file has no effect in that mode; it counts in Default
  // alone.
  if (config.testMode != HotfixTestMode::Default) return false;
  const std::string marker = vfs::OuterPackage::GetRealPath(ResVersionData::kTesterMarkerName);
  std::error_code ec;
  if (!fs::is_regular_file(marker, ec)) return false;
  try {
    // This is an exact text comparison, so testerMarkerMd5 must use the same letter case as
    // GetMD5FromFile returns.
    return core::MD5Util::GetMD5FromFile(marker) == HotfixSecuritySetting::Get().testerMarkerMd5;
  } catch (const std::exception&) {
    // A marker that cannot be read makes the device a normal one.
    return false;
  }
}

}  // namespace vexa::hotfix
