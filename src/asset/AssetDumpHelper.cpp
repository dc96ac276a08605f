/*
 * Copies a loader's live tables into a DumpInfo, serialises it and writes it beside a screenshot.
 * Both GenerateDumpSnapshotFile overloads only fill the DumpInfo and hand it to Write, which picks
 * the folder, builds one time-stamped name for the two files and saves them. DumpInfo::FromJson
 * reads the same layout back. Counts are recorded as they stand at the call; none is taken.
 */
#include "asset/AssetDumpHelper.h"

#include <fmt/format.h>
#include <time.h>

#include <chrono>
#include <filesystem>
#include <nlohmann/json.hpp>

#include "asset/AssetBundleUtils.h"
#include "base/Exceptions.h"
#include "core/FileUtil.h"
#include "engine/Files.h"
#include "engine/FrameCapture.h"

namespace vexa::asset {

using nlohmann::ordered_json;

namespace {

const char* LoaderTypeName(int32_t type) {
  switch (static_cast<AssetLoaderType>(type)) {
    case AssetLoaderType::AssetBundle:
      return "AssetBundle";
    case AssetLoaderType::Resources:
      return "Resources";
    case AssetLoaderType::AssetDatabase:
      return "AssetDatabase";
  }
  // Values outside the enum get the editor database name, matching AssetManager::Init, whose
  // default case builds that loader for them.
  return "AssetDatabase";
}

}  // namespace

std::string DumpInfo::ToJson() const {
  // ordered_json keeps keys in insertion order, so assetLoaderType stays first in the file. The
  // dump call throws on text that is not valid UTF-8.
  ordered_json j;
  j["assetLoaderType"] = assetLoaderType;
  j["cachedAssetList"] = ordered_json::array();
  for (const CachedAsset& a : cachedAssetList)
    j["cachedAssetList"].push_back({{"path", a.path}, {"bundleName", a.bundleName}, {"refCount", a.refCount}});
  j["cachedBundleList"] = ordered_json::array();
  for (const CachedBundle& b : cachedBundleList)
    j["cachedBundleList"].push_back(
        {{"name", b.name}, {"depBundleList", b.depBundleList}, {"assetList", b.assetList}, {"refCount", b.refCount}});
  return j.dump(4);
}

DumpInfo DumpInfo::FromJson(std::string_view text) {
  // With exceptions turned off, bad syntax comes back as a discarded value and takes the same exit
  // as valid JSON that is no object, such as [1].
  const ordered_json j = ordered_json::parse(text, nullptr, false);
  if (j.is_discarded() || !j.is_object()) throw FormatException("The snapshot is not a JSON object.");
  DumpInfo info;
  try {
    // A missing key takes its default, so {} reads as loader type 0 with two empty lists. A value
    // of the wrong type, or a list element that is no object, throws and leaves as
    // FormatException.
    info.assetLoaderType = j.value("assetLoaderType", 0);
    for (const auto& a : j.value("cachedAssetList", ordered_json::array()))
      info.cachedAssetList.push_back(
          {a.value("path", std::string()), a.value("bundleName", std::string()), a.value("refCount", 0)});
    for (const auto& b : j.value("cachedBundleList", ordered_json::array()))
      info.cachedBundleList.push_back({b.value("name", std::string()),
                                       b.value("depBundleList", std::vector<std::string>{}),
                                       b.value("assetList", std::vector<std::string>{}), b.value("refCount", 0)});
  } catch (const nlohmann::json::exception& e) {
    throw FormatException(std::string("The snapshot has a value of the wrong type: ") + e.what());
  }
  return info;
}

std::string AssetDumpHelper::Stamp() {
  const auto now = std::chrono::system_clock::now();
  const time_t seconds = std::chrono::system_clock::to_time_t(now);
  struct tm local {};
  localtime_r(&seconds, &local);
  const auto sinceSecond = now - std::chrono::system_clock::from_time_t(seconds);
  // The part of the second past the whole one, in units of 100 microseconds: 0.0019 s is 1900
  // microseconds, which gives 19 and prints as 0019.
  const auto tenThousandths = std::chrono::duration_cast<std::chrono::microseconds>(sinceSecond).count() / 100;
  return fmt::format("{:04}-{:02}-{:02}-{:02}-{:02}-{:02}-{:04}", local.tm_year + 1900, local.tm_mon + 1, local.tm_mday,
                     local.tm_hour, local.tm_min, local.tm_sec, tenThousandths);
}

std::string AssetDumpHelper::Write(const DumpInfo& info, const std::string& dir) {
  // Serialised before the disk is touched, so a failure here leaves no folder or screenshot
  // behind.
  const std::string text = info.ToJson();
  const std::string name = std::string(LoaderTypeName(info.assetLoaderType)) + "_" + Stamp();
  std::string base;
  if (dir.empty()) {
    base = (std::filesystem::path(AssetBundleUtils::Storage().GetOuterRealPath(kFolder)) / name).string();
    core::FileUtil::EnsureFolder(base);
  } else {
    std::error_code ec;
    std::filesystem::create_directories(dir, ec);
    if (ec) throw IOException("Cannot create \"" + dir + "\": " + ec.message());
    base = (std::filesystem::path(dir) / name).string();
  }
  engine::FrameCapture::CaptureScreenshot(base + ".png");
  engine::WriteFileAtomic(base + kExtension, text);
  return base + kExtension;
}

std::string AssetDumpHelper::GenerateDumpSnapshotFile(const CachedAssetDict& assets, const CachedBundleDict& bundles,
                                                      const std::string& dir) {
  DumpInfo info;
  info.assetLoaderType = static_cast<int32_t>(AssetLoaderType::AssetBundle);
  info.cachedAssetList.reserve(assets.size());
  for (const auto& [path, record] : assets)
    info.cachedAssetList.push_back({path, record->BundleName(), record->RefCount()});
  info.cachedBundleList.reserve(bundles.size());
  for (const auto& [name, bundle] : bundles) {
    // The dependencies come from the index, not from the loaded bundle, so they can name bundles
    // that have no entry of their own in the snapshot.
    CachedBundle b{name, AssetBundleUtils::GetAllDependencies(name), {}, bundle->RefCount()};
    for (const auto& record : bundle->AssetRefList()) b.assetList.push_back(record->AssetPath());
    info.cachedBundleList.push_back(std::move(b));
  }
  return Write(info, dir);
}

std::string AssetDumpHelper::GenerateDumpSnapshotFile(AssetLoaderType type, const std::vector<PlainAssetRecord>& assets,
                                                      const std::string& dir) {
  DumpInfo info;
  info.assetLoaderType = static_cast<int32_t>(type);
  // Without bundles the name stays empty and cachedBundleList is written as an empty array.
  for (const PlainAssetRecord& a : assets) info.cachedAssetList.push_back({a.path, std::string(), a.refCount});
  return Write(info, dir);
}

}  // namespace vexa::asset
