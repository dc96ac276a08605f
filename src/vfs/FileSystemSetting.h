// The two settings records the file system itself needs: the packaged file-system settings
// (read through the virtual file system) and the built-in "InApkSetting" resource.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace vexa::vfs {

// How the app's package is shipped.
enum class VexaObbBuild : int32_t {
  None = 0,    // one app archive
  Engine = 1,  // expansion file split off by the platform's app build
  Vexa = 2,    // expansion file from the framework's build step
  AAB = 3,     // app bundle: base archive plus an install-time asset archive
};

struct FileSystemSettingConfig {
  std::vector<std::string> RetainFileDirectoryList{"Bundles"};
  std::vector<std::string> InnerToOuterFileList;
  std::vector<std::string> InnerToOuterJsonList;
  bool isCombineFile = true;

  // Keys absent from the text, and values of the wrong type (logged), keep their defaults.
  // Throws FormatException for text that is not a JSON object.
  static FileSystemSettingConfig FromJson(std::string_view text);
  std::string ToJson() const;
};

class FileSystemSetting {
 public:
  // "VexaSetting/BuildinSetting/FileSystemSettingConfig.json"
  static std::string FileSystemSettingPath();
  // Read anew on every call; defaults when the file exists in neither package.
  static FileSystemSettingConfig LoadLocalConfig();
};

struct InApkSetting {
  static constexpr const char* kResourceName = "InApkSetting";
  VexaObbBuild obbMode = VexaObbBuild::None;

  // Read anew from the built-in resource on every call; never fails (falls back to None after
  // logging why).
  static InApkSetting LoadSetting();
  static InApkSetting FromJson(std::string_view text);
  std::string ToJson() const;
};

}  // namespace vexa::vfs
