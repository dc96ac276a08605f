// The records the update pipeline works from: the build's update settings, the per-version
// control files on the content server with their patch entries, and the device's version record
// with the patches whose unpacking has not been confirmed.
#pragma once

#include <cstdint>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vexa::hotfix {

enum class HotFixType : int32_t { None = 0, AppStore = 1, Force = 2, Recommend = 3, AppStoreRecommend = 4 };
const char* HotFixTypeName(HotFixType type);

enum class HotfixTestMode : int32_t { Default = 0, Testing = 1, OnlyNormal = 2 };
const char* HotfixTestModeName(HotfixTestMode mode);

struct AppID2AppStoreUrl {
  std::string appId;
  std::string url;
};

// One patch entry of a control file.
struct HFPatchConfigData {
  HotFixType Type = HotFixType::None;
  std::string SourceVersion;
  std::string TargetVersion;
  std::string OpenTime;
  std::string AppStoreUrl;
  std::string SubChannelAppStoreUrl;
  std::string PatchMd5;
  std::string PatchPath;
  int64_t PatchSize = 0;
  int64_t PatchContentSize = 0;
  std::string FpPatchMd5;
  std::string FpPatchPath;
  int64_t FpPatchSize = 0;
  int64_t FpPatchContentSize = 0;

  // The alternative archive is for a device that has never started the game.
  bool UseFpPatchData() const;
  const std::string& GetPatchPath() const;
  const std::string& GetPatchMd5() const;
  int64_t GetPatchSize() const;
  std::vector<std::string> GetUrls(const std::vector<std::string>& ServerUrls) const;
  // "<outer>/HotFixTemp/<source>/<target>_<md5><ext>". Every part taken from the control file is
  // reduced to one plain file-name segment, so no control file can place the archive elsewhere.
  std::string GetPatchSavePath() const;
  std::string GetPatchUnzipPath() const;
  std::string GetAppStoreUrl() const;

  static HFPatchConfigData FromJson(const nlohmann::json& json, const std::string& file);
  nlohmann::json ToJson() const;
};
using HFPatchConfigDataPtr = std::shared_ptr<HFPatchConfigData>;

struct HFTestingData {
  HFPatchConfigDataPtr PatchConfigData;
};

// The control file of one resource version; absent entries count as `None`.
struct HFControlData {
  HFPatchConfigDataPtr PatchConfigData;
  HFPatchConfigDataPtr AppRecommendPatchConfigData;
  std::optional<HFTestingData> TestingData;

  // Throws FormatException for text that is not JSON; nullptr for an empty result (blank text,
  // null, or anything that is not an object).
  static std::shared_ptr<HFControlData> Parse(std::string_view json);
  nlohmann::json ToJson() const;
};
using HFControlDataPtr = std::shared_ptr<HFControlData>;

// The build's update settings ("HotfixLocalConfig.json" in the built-in settings folder).
struct HotfixLocalConfig {
  static constexpr const char* kFileName = "HotfixLocalConfig.json";

  std::vector<std::string> serverUrls;
  bool independentControlDataUrl = false;
  std::vector<std::string> controlDataUrls;
  std::string channelId;
  std::string ver;
  bool openHotfix = false;
  bool autoPreDownload = false;
  bool allowPreDownloadOnCarrierDataNetwork = false;
  int32_t preDownloadSpeedLimit = 1024;
  int32_t urlRefreshParam = 2;
  HotfixTestMode testMode = HotfixTestMode::Default;
  bool ignoreInit404Error = false;
  bool ignoreEmptyAppStoreUrl = false;
  bool saveOuterPackageVersionInFile = true;
  bool encodeOuterPackageVersion = true;

  const std::string& ChannelId() const { return channelId; }
  const std::string& Version() const { return ver; }

  static HotfixLocalConfig FromJson(std::string_view text, const std::string& file = kFileName);
  nlohmann::json ToJson() const;
};
using HotfixLocalConfigPtr = std::shared_ptr<HotfixLocalConfig>;

class HotfixLocalConfigHelper {
 public:
  // Read afresh from the installed package; defaults when the file is not shipped.
  static HotfixLocalConfigPtr LoadLocalConfig();
};

// Secrets and digests that a build chooses once and keeps across client versions: the key texts
// of the encrypted version record and the MD5 of the tester marker file. A build ships them as
// "HotfixSecuritySetting.json" in the built-in settings folder; absent keys keep these defaults.
struct HotfixSecuritySetting {
  static constexpr const char* kFileName = "HotfixSecuritySetting.json";

  std::string resVersionFileKey = "vexa.hotfix.resversion.file.key";
  std::string resVersionPrefKey = "vexa.hotfix.resversion.pref.key";
  std::string testerMarkerMd5 = "5a5abf9247ed34f0c616fd9b1077ae4b";

  // Cached per runtime after the first read.
  static const HotfixSecuritySetting& Get();
  static HotfixSecuritySetting FromJson(std::string_view text, const std::string& file = kFileName);
};

struct UnzipTask {
  std::string ResVersion;
  std::string PatchPath;
  std::string UnzipPath;
};

// The device's update state, stored encrypted in "HotFixTemp/vexa-hf-data.json" (or in the
// preferences). Saved after every change; the file is replaced atomically.
class ResVersionData {
 public:
  static constexpr const char* kTesterMarkerName = "kramtset.kramtset";

  std::string ResVersion;
  std::string BuildGUID;
  std::vector<UnzipTask> UnfinishedUnzipTasklist;

  // Process-wide settings (per runtime here).
  static bool& saveOuterPackageVersionInFile();
  static bool& encodeOuterPackageVersion();
  static std::string& innerVersion();
  static void InitHotfixLocalConfigSettingValue(const HotfixLocalConfig* config = nullptr);

  static std::string FilePath();
  // nullptr only when a fresh record cannot be saved.
  static std::shared_ptr<ResVersionData> Load();
  static std::shared_ptr<ResVersionData> InitData();
  bool Save();

  void RecordUnfinishedUnzipTask(const std::string& resVersion, const std::string& patchPath,
                                 const std::string& unzipPath);
  void FinishHotfix(const std::string& patchPath);
  void FinishHotfix(const UnzipTask& task);

  std::string ToJsonText() const;
  static std::optional<ResVersionData> FromJsonText(std::string_view text);
  // The stored text decrypted (when the record is encrypted) and parsed; for tools.
  static std::optional<ResVersionData> ReadStored(std::string* error = nullptr);
};
using ResVersionDataPtr = std::shared_ptr<ResVersionData>;

// A test device: testMode Testing, or Default with the tester marker file of the expected MD5.
bool IsTestDevice(const HotfixLocalConfig& config);

}  // namespace vexa::hotfix
