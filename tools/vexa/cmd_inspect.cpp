// vexa inspect bundles APP: lists the bundles of an app archive, their assets and dependencies.
// vexa inspect subpackage APP [--data DIR]: lists its packs: tags, chunks, sizes, what is present.
#include <unistd.h>

#include <cstdio>
#include <filesystem>

#include "Command.h"
#include "HotfixCommands.h"
#include "asset/AssetBundleUtils.h"
#include "asset/AssetManager.h"
#include "core/VexaFramework.h"
#include "engine/AssetBundle.h"
#include "engine/Runtime.h"
#include "subpackage/SubPackageBundleInfoContainer.h"
#include "vfs/FileSystemLauncher.h"
#include "vfs/VFileSystem.h"

namespace {

struct InspectArgs {
  std::string app;
  std::string data;
};

std::string Join(const std::vector<std::string>& items) {
  std::string out;
  for (const auto& i : items) out += (out.empty() ? "" : ", ") + i;
  return out;
}

int InspectBundles(const InspectArgs& a) {
  using namespace vexa;
  namespace fs = std::filesystem;
  // Without a data folder the shipped content is shown, through a throw-away one.
  std::string data = a.data;
  std::error_code ec;
  const bool temporary = data.empty();
  if (temporary) data = (fs::temp_directory_path() / ("vexa-inspect-" + std::to_string(::getpid()))).string();
  struct Cleanup {
    bool on;
    std::string dir;
    ~Cleanup() {
      std::error_code e;
      if (on) fs::remove_all(dir, e);
    }
  } cleanup{temporary, data};
  {
    engine::RuntimeConfig config;
    config.dataPath = a.app;
    config.persistentDataPath = data;
    config.logSinks = {std::make_shared<engine::StderrSink>(engine::LogLevel::Error)};
    engine::Runtime runtime(config);
    vfs::RegisterFileSystemLauncher();
    core::VexaFramework::Start();
    asset::AssetManager::InitSetting();
    asset::AssetBundleUtils::Init();
    auto& storage = asset::AssetBundleUtils::Storage();
    const auto bundles = asset::AssetBundleUtils::GetAllAssetBundles();
    std::printf("%zu bundles\n", bundles.size());
    int failures = 0;
    for (const auto& name : bundles) {
      const std::string path = asset::AssetBundleUtils::GetAssetBundlePath(name);
      std::string file;
      uint64_t offset = 0;
      storage.TryGetFileEntry(path, file, offset);
      auto bundle = engine::AssetBundle::LoadFromFile(file, offset);
      std::vector<std::string> assets;
      if (bundle) {
        assets = bundle->GetAllAssetNames();
        bundle->Unload(true);
      } else {
        ++failures;
      }
      std::printf("%s (%s)\n", name.c_str(),
                  bundle ? (std::to_string(assets.size()) + " assets").c_str() : "cannot be opened");
      const auto& deps = asset::AssetBundleUtils::GetDirectDependencies(name);
      if (!deps.empty()) std::printf("  depends on: %s\n", Join(deps).c_str());
      if (asset::AssetBundleUtils::IsUnloadbleBundle(name)) std::printf("  closed once its asset is out\n");
      for (const auto& asset : assets) std::printf("  %s\n", asset.c_str());
    }
    return failures == 0 ? tools::kExitOk : tools::kExitFailure;
  }
}

int InspectSubpackage(const InspectArgs& a) {
  using namespace vexa;
  namespace fs = std::filesystem;
  std::string data = a.data;
  const bool temporary = data.empty();
  if (temporary) data = (fs::temp_directory_path() / ("vexa-inspect-" + std::to_string(::getpid()))).string();
  struct Cleanup {
    bool on;
    std::string dir;
    ~Cleanup() {
      std::error_code e;
      if (on) fs::remove_all(dir, e);
    }
  } cleanup{temporary, data};
  engine::RuntimeConfig config;
  config.dataPath = a.app;
  config.persistentDataPath = data;
  config.logSinks = {std::make_shared<engine::StderrSink>(engine::LogLevel::Error)};
  engine::Runtime runtime(config);
  vfs::RegisterFileSystemLauncher();
  core::VexaFramework::Start();
  asset::AssetManager::InitSetting();
  if (!vfs::VFileSystem::ExistsFile(subpackage::SubPackageBundleInfoContainer::SubpackageBundleInfoPath())) {
    std::fprintf(stderr, "%s has no subpackage index\n", a.app.c_str());
    return tools::kExitFailure;
  }
  const auto index = subpackage::SubPackageBundleInfoContainer::LoadSubPackageInfo();
  auto present = [&](const std::string& chunk) {
    std::error_code ec;
    if (auto it = index->Chunk2Bundles().find(chunk); it != index->Chunk2Bundles().end()) {
      for (const auto& b : it->second)
        if (!fs::is_regular_file(asset::AssetBundleUtils::GetAssetBundleOuterPackagePath(b), ec)) return false;
      return true;
    }
    std::string path;
    return index->TryGetOtherFilePath(chunk, path) && fs::is_regular_file(path, ec);
  };
  const auto sizes = index->GetTag2Size();
  std::printf("chunk list %s\n%zu tags, %zu chunks, %lld bytes\n", index->ChunkListName().value_or("-").c_str(),
              index->TagSequence().size(), index->GetChunkSequence({}).size(),
              static_cast<long long>(index->GetChunkTotalSize()));
  for (const std::string& tag : index->TagSequence()) {
    const auto* chunks = index->TryGetTag2ChunkNames(tag);
    size_t have = 0;
    for (const auto& c : *chunks) have += present(c) ? 1 : 0;
    std::printf("tag %s: %zu chunks, %.0f bytes, %zu present%s\n", tag.c_str(), chunks->size(), sizes.at(tag), have,
                have == chunks->size() ? " (ready)" : "");
    for (const auto& c : *chunks) {
      const auto* info = index->TryGetChunkInfo(c);
      std::string what;
      if (auto it = index->Chunk2Bundles().find(c); it != index->Chunk2Bundles().end())
        what = std::to_string(it->second.size()) + " bundles: " + Join(it->second);
      else if (const auto* other = index->TryGetOtherInfo(c))
        what = "file " + other->Path;
      std::printf("  %s %u bytes crc %08x %s  %s\n", c.c_str(), info->FileSize(), static_cast<uint32_t>(info->Crc32()),
                  present(c) ? "present" : "missing", what.c_str());
    }
  }
  return tools::kExitOk;
}

vexa::tools::CommandRun SetupInspect(CLI::App& cmd) {
  auto a = std::make_shared<InspectArgs>();
  cmd.require_subcommand(1);
  CLI::App* bundles = cmd.add_subcommand("bundles", "List bundles, their assets and dependencies");
  bundles->add_option("APP", a->app, "App archive")->required()->check(CLI::ExistingFile);
  bundles->add_option("--data", a->data, "Persistent data folder whose OuterPackage/ shadows the archive");
  CLI::App* sub = cmd.add_subcommand("subpackage", "List the packs: tags, chunks, sizes and what a data folder has");
  sub->add_option("APP", a->app, "App archive")->required()->check(CLI::ExistingFile);
  sub->add_option("--data", a->data, "Persistent data folder to look for downloaded packs in");
  CLI::App* hotfix = cmd.add_subcommand("hotfix", "Show the update record and its half-applied patches");
  hotfix->add_option("--app", a->app, "App archive")->required()->check(CLI::ExistingFile);
  hotfix->add_option("--data", a->data, "Persistent data folder")->required();
  return [a, bundles, sub, hotfix]() -> int {
    if (bundles->parsed()) return InspectBundles(*a);
    if (sub->parsed()) return InspectSubpackage(*a);
    if (hotfix->parsed()) return vexa::tools::InspectHotfix(a->app, a->data);
    return vexa::tools::kExitUsage;
  };
}

}  // namespace

VEXA_COMMAND(inspect, "Show what an app archive holds", SetupInspect);
