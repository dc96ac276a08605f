#include "vfs/FileSystemSetting.h"

#include <nlohmann/json.hpp>

#include "base/Exceptions.h"
#include "engine/Log.h"
#include "engine/Resources.h"
#include "vfs/VFileSystem.h"

namespace vexa::vfs {

namespace {

nlohmann::json ParseObject(std::string_view text) {
  if (text.rfind("\xEF\xBB\xBF", 0) == 0) text.remove_prefix(3);
  nlohmann::json doc = nlohmann::json::parse(text, nullptr, false);
  if (doc.is_discarded() || !doc.is_object()) throw FormatException("JSON parse error: expected an object.");
  return doc;
}

template <class T>
void ReadKey(const nlohmann::json& doc, const char* key, T& field) {
  auto it = doc.find(key);
  if (it == doc.end() || it->is_null()) return;
  try {
    field = it->get<T>();
  } catch (const nlohmann::json::exception& e) {
    throw FormatException(std::string("JSON value of '") + key + "' has the wrong type: " + e.what());
  }
}

}  // namespace

FileSystemSettingConfig FileSystemSettingConfig::FromJson(std::string_view text) {
  const nlohmann::json doc = ParseObject(text);
  FileSystemSettingConfig c;
  ReadKey(doc, "RetainFileDirectoryList", c.RetainFileDirectoryList);
  ReadKey(doc, "InnerToOuterFileList", c.InnerToOuterFileList);
  ReadKey(doc, "InnerToOuterJsonList", c.InnerToOuterJsonList);
  ReadKey(doc, "isCombineFile", c.isCombineFile);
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
  int32_t mode = 0;
  ReadKey(doc, "obbMode", mode);
  InApkSetting s;
  s.obbMode = static_cast<VexaObbBuild>(mode);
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
