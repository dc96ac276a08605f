/*
 * Loads the two settings records from JSON and writes them back as JSON. FromJson throws on bad
 * text, while LoadLocalConfig and LoadSetting catch that, log it and go on with defaults.
 * LoadLocalConfig tries the outer package's copy first and then the shipped one, so the inner
 * package's archives must be published before it is called.
 */
#include "vfs/FileSystemSetting.h"

#include <nlohmann/json.hpp>

#include "base/Exceptions.h"
#include "core/JsonSettings.h"
#include "engine/Log.h"
#include "engine/Resources.h"
#include "vfs/InnerPackage.h"
#include "vfs/OuterPackage.h"
#include "vfs/VFileSystem.h"
#include "vfs/VfsState.h"

namespace vexa::vfs {

namespace {

// Turns a missing result into an exception, so both FromJson functions can count on an object.
nlohmann::json ParseObject(std::string_view text) {
  std::optional<nlohmann::json> doc = core::ParseSettingsObject(text);
  if (!doc) throw FormatException("JSON parse error: expected an object.");
  return std::move(*doc);
}

std::string_view StripByteOrderMark(std::string_view text) {
  if (text.size() >= 3 && text.substr(0, 3) == "\xEF\xBB\xBF") text.remove_prefix(3);
  return text;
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
  // The ordered type writes the keys in the order set here; plain json would sort them.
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
  // A damaged copy must not stop every launch: the outer copy falls back to the shipped one,
  // the shipped one to the defaults, each failure logged with where it was read.
  auto parse = [](const std::string& where, std::string_view text) -> std::optional<FileSystemSettingConfig> {
    try {
      return FileSystemSettingConfig::FromJson(text);
    } catch (const std::exception& e) {
      engine::Log::Error("Read of " + where + " failed, it is ignored: " + e.what());
      return std::nullopt;
    }
  };
  if (detail::OuterIsFile(path)) {
    const std::string real = OuterPackage::GetRealPath(path);
    // parse handles its own errors, so this catch is for a failing ReadAllText; both cases go on
    // to the shipped copy.
    try {
      if (auto c = parse(real, VFileSystem::ReadAllText(path))) return std::move(*c);
    } catch (const std::exception& e) {
      engine::Log::Error("Read of " + real + " failed, it is ignored: " + e.what());
    }
  }
  // Asking first keeps an absent file quiet, because ReadAllBytes logs an error for it.
  if (!InnerPackage::ExistsFile(path)) return {};
  auto bytes = InnerPackage::ReadAllBytes(path);
  if (!bytes) return {};
  // The stripped view points into text, so text must live until parse returns.
  const std::string text(bytes->begin(), bytes->end());
  if (auto c = parse(InnerPackage::GetFullPath(path), StripByteOrderMark(text))) return std::move(*c);
  return {};
}

InApkSetting InApkSetting::FromJson(std::string_view text) {
  const nlohmann::json doc = ParseObject(text);
  InApkSetting s;
  core::SettingsReader(doc, kResourceName).Read("obbMode", s.obbMode);
  return s;
}

std::string InApkSetting::ToJson() const {
  nlohmann::ordered_json doc;
  // Written as a number: AAB gives {"obbMode":3}.
  doc["obbMode"] = static_cast<int32_t>(obbMode);
  return doc.dump();
}

InApkSetting InApkSetting::LoadSetting() {
  try {
    auto text = engine::Resources::LoadText(kResourceName);
    // Thrown to reach the handler below, so a missing resource is logged and defaulted just like
    // bad text.
    if (!text) throw FileNotFoundException("Built-in resource 'InApkSetting' not found.");
    return FromJson(*text);
  } catch (const std::exception& e) {
    engine::Log::Exception(e);
    engine::Log::Error("Get InApkSetting failed.");
    return {};
  }
}

}  // namespace vexa::vfs
