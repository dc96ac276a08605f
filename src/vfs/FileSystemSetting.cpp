#include "vfs/FileSystemSetting.h"

#include <nlohmann/json.hpp>

#include "base/Exceptions.h"
#include "core/JsonSettings.h"
#include "engine/Log.h"
#include "engine/Resources.h"
#include "vfs/VFileSystem.h"

namespace vexa::vfs {

namespace {

nlohmann::json ParseObject(std::string_view text) {
  std::optional<nlohmann::json> doc = core::ParseSettingsObject(text);
  if (!doc) throw FormatException("JSON parse error: expected an object.");
  return std::move(*doc);
}

}  // namespace

FileSystemSettingConfig FileSystemSettingConfig::FromJson(std::string_view text) {
  const nlohmann::json doc = ParseObject(text);
  const core::SettingsReader r(doc, "FileSystemSettingConfig.json");
  FileSystemSettingConfig c;
  r.Read("RetainFileDirectoryList", c.RetainFileDirectoryList);
  r.Read("InnerToOuterFileList", c.InnerToOuterFileList);
  r.Read("InnerToOuterJsonList", c.InnerToOuterJsonList);
  r.Read("isCombineFile", c.isCombineFile);
  return c;
}

std::string FileSystemSettingConfig::ToJson() const {
  nlohmann::ordered_json doc;
  doc["RetainFileDirectoryList"] = RetainFileDirectoryList;
  doc["InnerToOuterFileList"] = InnerToOuterFileList;
  doc["InnerToOuterJsonList"] = InnerToOuterJsonList;
  doc["isCombineFile"] = isCombineFile;
  return doc.dump(2);
}

std::string FileSystemSetting::FileSystemSettingPath() {
  return VFileSystem::GetBuildinSettingPath("FileSystemSettingConfig.json");
}

FileSystemSettingConfig FileSystemSetting::LoadLocalConfig() {
  const std::string path = FileSystemSettingPath();
  if (!VFileSystem::ExistsFile(path)) return {};
  return FileSystemSettingConfig::FromJson(VFileSystem::ReadAllText(path));
}

InApkSetting InApkSetting::FromJson(std::string_view text) {
  const nlohmann::json doc = ParseObject(text);
  InApkSetting s;
  core::SettingsReader(doc, kResourceName).Read("obbMode", s.obbMode);
  return s;
}

std::string InApkSetting::ToJson() const {
  nlohmann::ordered_json doc;
  doc["obbMode"] = static_cast<int32_t>(obbMode);
  return doc.dump();
}

InApkSetting InApkSetting::LoadSetting() {
  try {
    auto text = engine::Resources::LoadText(kResourceName);
    if (!text) throw FileNotFoundException("Built-in resource 'InApkSetting' not found.");
    return FromJson(*text);
  } catch (const std::exception& e) {
    engine::Log::Exception(e);
    engine::Log::Error("Get InApkSetting failed.");
    return {};
  }
}

}  // namespace vexa::vfs
