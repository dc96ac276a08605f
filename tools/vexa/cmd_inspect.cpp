// vexa inspect bundles APP: lists the bundles of an app archive, their assets and dependencies.
// vexa inspect subpackage APP [--data DIR]: lists its packs: tags, chunks, sizes, what is present.
// vexa inspect dump FILE: summarises an asset snapshot (the most referenced bundles, and the
// largest: by the bytes of their files with --app, else by the assets they hold).
#include <fmt/format.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "Command.h"
#include "HotfixCommands.h"
#include "asset/AssetBundleUtils.h"
#include "asset/AssetDumpHelper.h"
#include "asset/AssetManager.h"
#include "core/VexaFramework.h"
#include "engine/AppArchive.h"
#include "engine/AssetBundle.h"
#include "engine/Runtime.h"
#include "subpackage/SubPackageBundleInfoContainer.h"
#include "vfs/FileSystemLauncher.h"
#include "vfs/VFileSystem.h"

namespace {

// Prints what an app archive, its data folder or an asset snapshot holds, without changing a data
// folder's role: the caller's folder is kept and a temporary one is removed. SetupInspect binds
// these arguments to four subcommands and picks the function for the one that was parsed. The
// bundle and subpackage listings run as a body inside WithMountedApp, which sets up the runtime
// and takes it down again. InspectDump works on the snapshot alone and mounts an archive only to
// look up file sizes, while the hotfix listing is passed on to InspectHotfix.
struct InspectArgs {
  std::string app;
  std::string data;
  std::string dumpFile;
  std::string dumpApp;
  int top = 10;
};

std::string Join(const std::vector<std::string>& items) {
  std::string out;
  for (const auto& i : items) out += (out.empty() ? "" : ", ") + i;
  return out;
}

// Mounts the app archive (with a data folder, or a throw-away one) and runs `body` with the
// bundle index loaded.
template <class Body>
int WithMountedApp(const std::string& app, const std::string& dataFolder, bool bundleIndex, Body body) {
  using namespace vexa;
  namespace fs = std::filesystem;
  // Without a data folder the shipped content is shown, through a throw-away one.
  std::string data = dataFolder;
  const bool temporary = data.empty();
  // The process id keeps runs that go on at the same time out of each other's folder.
  if (temporary) data = (fs::temp_directory_path() / ("vexa-inspect-" + std::to_string(::getpid()))).string();
  // Removes the folder only if it is the temporary one, on every way out, including exceptions. It
  // is constructed before the runtime and so destroyed after it, when the runtime no longer uses
  // the folder. The error code keeps remove_all from throwing in a destructor.
  struct Cleanup {
    bool on;
    std::string dir;
    ~Cleanup() {
      std::error_code e;
      if (on) fs::remove_all(dir, e);
    }
  } cleanup{temporary, data};
  engine::RuntimeConfig config;
  config.dataPath = app;
  config.persistentDataPath = data;
  config.logSinks = {std::make_shared<engine::StderrSink>(engine::LogLevel::Error)};
  engine::Runtime runtime(config);
  // The launcher is registered before the framework starts, and the asset settings come before the
  // bundle index. The index is optional because InspectSubpackage reads an index of its own.
  vfs::RegisterFileSystemLauncher();
  core::VexaFramework::Start();
  asset::AssetManager::InitSetting();
  if (bundleIndex) asset::AssetBundleUtils::Init();
  // The body must finish its work here: the runtime and the temporary folder are gone once this
  // function has returned.
  return body();
}

// Bytes of a bundle as stored (its size prefix), or -1 when it cannot be read.
int64_t BundleBytes(const std::string& name) {
  using namespace vexa;
  std::string file;
  uint64_t offset = 0;
  const std::string path = asset::AssetBundleUtils::GetAssetBundlePath(name);
  asset::AssetBundleUtils::Storage().TryGetFileEntry(path, file, offset);
  engine::FileRegion region;
  try {
    // The entry may lie inside another file, so it is resolved to a file on disk and a position
    // there before a plain stream can read it.
    region = engine::ResolveFileRegion(file, static_cast<int64_t>(offset));
  } catch (const std::exception&) {
    return -1;
  }
  std::ifstream in(region.filePath, std::ios::binary);
  in.seekg(static_cast<std::streamoff>(region.offset));
  unsigned char prefix[4];
  // A file that cannot be opened or is too short also fails here, as a failed stream stays failed
  // through seekg and read.
  if (!in.read(reinterpret_cast<char*>(prefix), 4)) return -1;
  // The prefix is little-endian and does not count itself: bytes 00 01 00 00 are 256, so the
  // result is 260. Each byte is widened to 64 bits before the shift, so a high top byte cannot
  // turn the size negative.
  return 4 + (int64_t{prefix[0]} | int64_t{prefix[1]} << 8 | int64_t{prefix[2]} << 16 | int64_t{prefix[3]} << 24);
}

// Prints a summary and two rankings of the same bundle list: first by references, then by size.
// The second measures file bytes if an app is given and counts assets if not.
int InspectDump(const InspectArgs& a) {
  using namespace vexa;
  std::ifstream in(a.dumpFile, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  const asset::DumpInfo info = asset::DumpInfo::FromJson(text.str());
  static const char* kTypes[] = {"AssetBundle", "Resources", "AssetDatabase"};
  // The type comes from the snapshot, so it is checked against the table's range before it is used
  // as an index.
  const char* type = info.assetLoaderType >= 0 && info.assetLoaderType < 3 ? kTypes[info.assetLoaderType] : "unknown";
  int64_t assetRefs = 0;
  int32_t unreferenced = 0;
  for (const auto& asset : info.cachedAssetList) {
    assetRefs += asset.refCount;
    // Adds 1 for a true comparison, so assets with a count of zero or below are counted.
    unreferenced += asset.refCount <= 0;
  }
  std::printf("%s loader: %zu assets (%lld references, %d unreferenced), %zu bundles\n", type,
              info.cachedAssetList.size(), static_cast<long long>(assetRefs), unreferenced,
              info.cachedBundleList.size());
  if (info.cachedBundleList.empty()) return tools::kExitOk;
  // Sorting moves pointers, not the bundles with their lists. They point into `info`, whose list
  // must not change from here on.
  std::vector<const asset::CachedBundle*> bundles;
  for (const auto& b : info.cachedBundleList) bundles.push_back(&b);
  // Raised to at least 1 before the cast, since a negative number would become a huge size_t. With
  // 4 bundles and --top 10, 4 are shown.
  const size_t top = std::min(bundles.size(), static_cast<size_t>(std::max(a.top, 1)));
  // Captures `bundles` by reference and prints its current order, so each ranking has to sort
  // before it calls this.
  auto print = [&](const char* title, const std::function<std::string(const asset::CachedBundle&)>& measure) {
    std::printf("%s\n", title);
    for (size_t i = 0; i < top; ++i)
      std::printf("  %-32s %s\n", bundles[i]->name.c_str(), measure(*bundles[i]).c_str());
  };
  auto byName = [](const asset::CachedBundle* x, const asset::CachedBundle* y) { return x->name < y->name; };
  // Sorting by name first and then stably by count leaves bundles with equal counts in name order,
  // which makes the output repeatable.
  std::stable_sort(bundles.begin(), bundles.end(), byName);
  std::stable_sort(bundles.begin(), bundles.end(), [](auto* x, auto* y) { return x->refCount > y->refCount; });
  print("top bundles by reference count:", [](const asset::CachedBundle& b) {
    return fmt::format("{} references, {} assets, {} dependencies", b.refCount, b.assetList.size(),
                       b.depBundleList.size());
  });
  // Restores the name order; otherwise ties in the size ranking would keep the order of the
  // reference ranking.
  std::stable_sort(bundles.begin(), bundles.end(), byName);
  if (a.dumpApp.empty()) {
    std::stable_sort(bundles.begin(), bundles.end(),
                     [](auto* x, auto* y) { return x->assetList.size() > y->assetList.size(); });
    print("top bundles by size (assets held):", [](const asset::CachedBundle& b) {
      return fmt::format("{} assets, {} references", b.assetList.size(), b.refCount);
    });
    return tools::kExitOk;
  }
  // The empty data folder selects a temporary one, so the sizes come from the given app and not
  // from some player's downloads.
  return WithMountedApp(a.dumpApp, std::string(), true, [&] {
    std::unordered_map<std::string, int64_t> sizes;
    // Each size is read once up front, because the comparison below runs many times and would
    // otherwise open files each time.
    for (const auto* b : bundles) sizes[b->name] = BundleBytes(b->name);
    // Bundles that could not be read have -1 and sink to the end, where the listing says that they
    // are not in this app.
    std::stable_sort(bundles.begin(), bundles.end(), [&](auto* x, auto* y) { return sizes[x->name] > sizes[y->name]; });
    print("top bundles by size (bytes of the bundle file):", [&](const asset::CachedBundle& b) {
      const int64_t bytes = sizes[b.name];
      return bytes < 0 ? std::string("not in this app") : fmt::format("{} bytes, {} references", bytes, b.refCount);
    });
    return tools::kExitOk;
  });
}

// Opens every bundle in turn instead of trusting the index. One that cannot be opened is still
// listed with its dependencies and the loop goes on, but the exit code becomes 1.
int InspectBundles(const InspectArgs& a) {
  using namespace vexa;
  return WithMountedApp(a.app, a.data, true, [&] {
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
        // The names are copied into `assets` before the bundle is unloaded, as they are printed
        // further down. Unloading within the loop avoids holding all bundles open at once.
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
  });
}

// Lists the chunks tag by tag and checks for each whether its files are on disk. A chunk that
// belongs to several tags is listed under each of them.
int InspectSubpackage(const InspectArgs& a) {
  using namespace vexa;
  namespace fs = std::filesystem;
  return WithMountedApp(a.app, a.data, false, [&] {
    // Checked first so that an app without packs gets a clear message and exit code 1 instead of a
    // failed load.
    if (!vfs::VFileSystem::ExistsFile(subpackage::SubPackageBundleInfoContainer::SubpackageBundleInfoPath())) {
      std::fprintf(stderr, "%s has no subpackage index\n", a.app.c_str());
      return tools::kExitFailure;
    }
    const auto index = subpackage::SubPackageBundleInfoContainer::LoadSubPackageInfo();
    // A chunk made of bundles is present only if every one of its files exists; a single missing
    // file makes it missing. Any other chunk stands for one file. The error code overload turns a
    // missing path into false instead of an exception.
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
      // A tag is ready when all its chunks are present: 3 of 3 is, 2 of 3 is not.
      std::printf("tag %s: %zu chunks, %.0f bytes, %zu present%s\n", tag.c_str(), chunks->size(), sizes.at(tag), have,
                  have == chunks->size() ? " (ready)" : "");
      for (const auto& c : *chunks) {
        const auto* info = index->TryGetChunkInfo(c);
        std::string what;
        if (auto it = index->Chunk2Bundles().find(c); it != index->Chunk2Bundles().end())
          what = std::to_string(it->second.size()) + " bundles: " + Join(it->second);
        else if (const auto* other = index->TryGetOtherInfo(c))
          what = "file " + other->Path;
        // The checksum is cast to unsigned so that it prints as plain 32-bit hex: -1 shows as
        // ffffffff.
        std::printf("  %s %u bytes crc %08x %s  %s\n", c.c_str(), info->FileSize(),
                    static_cast<uint32_t>(info->Crc32()), present(c) ? "present" : "missing", what.c_str());
      }
    }
    return tools::kExitOk;
  });
}

// The subcommands can share one argument object because exactly one of them is required per run.
// The closure holds a share of it, while the CLI::App pointers belong to `cmd`, which must still
// exist when the closure asks which one was parsed.
vexa::tools::CommandRun SetupInspect(CLI::App& cmd) {
  auto a = std::make_shared<InspectArgs>();
  cmd.require_subcommand(1);
  CLI::App* bundles = cmd.add_subcommand("bundles", "List bundles, their assets and dependencies");
  bundles->add_option("APP", a->app, "App archive")->required()->check(CLI::ExistingFile);
  bundles->add_option("--data", a->data, "Persistent data folder whose OuterPackage/ shadows the archive");
  CLI::App* sub = cmd.add_subcommand("subpackage", "List the packs: tags, chunks, sizes and what a data folder has");
  sub->add_option("APP", a->app, "App archive")->required()->check(CLI::ExistingFile);
  sub->add_option("--data", a->data, "Persistent data folder to look for downloaded packs in");
  CLI::App* dump = cmd.add_subcommand("dump", "Summarise an asset snapshot (.vexaassetsnap)");
  dump->add_option("FILE", a->dumpFile, "Snapshot file")->required()->check(CLI::ExistingFile);
  dump->add_option("--app", a->dumpApp, "App archive whose bundle files give the sizes")->check(CLI::ExistingFile);
  dump->add_option("--top", a->top, "How many bundles each list shows")->check(CLI::PositiveNumber);
  CLI::App* hotfix = cmd.add_subcommand("hotfix", "Show the update record and its half-applied patches");
  hotfix->add_option("--app", a->app, "App archive")->required()->check(CLI::ExistingFile);
  hotfix->add_option("--data", a->data, "Persistent data folder")->required();
  return [a, bundles, sub, dump, hotfix]() -> int {
    if (bundles->parsed()) return InspectBundles(*a);
    if (sub->parsed()) return InspectSubpackage(*a);
    if (dump->parsed()) return InspectDump(*a);
    if (hotfix->parsed()) return vexa::tools::InspectHotfix(a->app, a->data);
    return vexa::tools::kExitUsage;
  };
}

}  // namespace

VEXA_COMMAND(inspect, "Show what an app archive holds", SetupInspect);
