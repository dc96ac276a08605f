// vexa vfs --app APP --data DIR [--startup] <cat|exists|real-path|ls|check> [PATH]: mounts the
// file system and answers one question about it. A reading tool: by default it mounts without the
// start-up steps (moves, clean-up after an app update, copy of shipped files) and writes nothing;
// --startup runs them as the game would.
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <map>
#include <optional>

#include "Command.h"
#include "core/VexaFramework.h"
#include "engine/Runtime.h"
#include "vfs/FileSystemLauncher.h"
#include "vfs/InnerPackage.h"
#include "vfs/OuterPackage.h"
#include "vfs/VFileSystem.h"

namespace {

struct VfsArgs {
  std::string app;
  std::string data;
  std::string action;
  std::string path;
  bool startup = false;
};

void PrintList(const char* title, const std::vector<std::string>& items) {
  std::printf("%s (%zu)\n", title, items.size());
  for (const auto& i : items) std::printf("  %s\n", i.c_str());
}

// The merged view below a folder: shipped files, and outer files marked as such (they shadow a
// shipped file of the same path). Links in the outer folder are listed, never followed.
void PrintMergedList(const std::string& folder) {
  namespace fs = std::filesystem;
  std::map<std::string, bool> files;  // virtual path -> has an outer copy
  for (const auto& p : vexa::vfs::InnerPackage::ListFiles(folder)) files.emplace(p, false);
  std::string prefix = folder;
  while (!prefix.empty() && prefix.back() == '/') prefix.pop_back();
  const fs::path outerRoot = vexa::vfs::OuterPackage::_ROOT();
  const fs::path start = prefix.empty() ? outerRoot : outerRoot / prefix;
  std::error_code ec;
  if (fs::is_directory(fs::symlink_status(start, ec)))
    for (fs::recursive_directory_iterator it(start, ec), end; !ec && it != end; it.increment(ec)) {
      std::error_code typeEc;
      if (it->is_symlink(typeEc) || !it->is_directory(typeEc))
        files[it->path().lexically_relative(outerRoot).generic_string()] = true;
    }
  else if (!prefix.empty() && fs::exists(fs::symlink_status(start, ec)))
    files[prefix] = true;
  for (const auto& [path, outer] : files) std::printf("%s%s\n", path.c_str(), outer ? " (outer)" : "");
}

// Removes a folder the run created, when it is left empty.
struct RemoveIfCreated {
  explicit RemoveIfCreated(std::string dir) : dir_(std::move(dir)) {}
  RemoveIfCreated(const RemoveIfCreated&) = delete;
  RemoveIfCreated& operator=(const RemoveIfCreated&) = delete;
  ~RemoveIfCreated() {
    std::error_code ec;
    if (!dir_.empty() && std::filesystem::is_empty(dir_, ec)) std::filesystem::remove(dir_, ec);
  }

 private:
  std::string dir_;
};

}  // namespace

VEXA_COMMAND(
    vfs, "Mount an app archive and a data folder and read the virtual file system",
    [](CLI::App& cmd) -> vexa::tools::CommandRun {
      auto a = std::make_shared<VfsArgs>();
      cmd.add_option("--app", a->app, "App archive (the engine's data path)")->required()->check(CLI::ExistingFile);
      cmd.add_option("--data", a->data, "Persistent data folder (holds OuterPackage/)")->required();
      cmd.add_option("action", a->action, "cat | exists | real-path | ls | check")
          ->required()
          ->check(CLI::IsMember({"cat", "exists", "real-path", "ls", "check"}));
      cmd.add_option("path", a->path, "Virtual path (a folder for ls; none lists everything)");
      cmd.add_flag("--startup", a->startup,
                   "Run the start-up steps as the game does (deferred moves, clean-up after an app update, copy of "
                   "shipped files); they may delete and write files in the data folder");
      return [a]() -> int {
        using namespace vexa;
        if (a->path.empty() && a->action != "ls" && a->action != "check") {
          std::fprintf(stderr, "vexa vfs: %s needs a virtual path\n", a->action.c_str());
          return tools::kExitUsage;
        }
        namespace fs = std::filesystem;
        // Reading must leave the disk as it was, including a data folder that did not exist.
        std::error_code ec;
        const bool dataExisted = fs::exists(a->data, ec);
        const RemoveIfCreated removeIfCreated((!dataExisted && !a->startup) ? a->data : std::string());
        engine::RuntimeConfig config;
        config.dataPath = a->app;
        config.persistentDataPath = a->data;
        config.logSinks = {std::make_shared<engine::StderrSink>(engine::LogLevel::Warning)};
        engine::Runtime runtime(config);
        if (a->startup) {
          vfs::RegisterFileSystemLauncher();
        } else {
          core::VexaFramework::m_ListLauncher().assign(1, std::make_shared<vfs::ReadOnlyFileSystemLauncher>());
        }
        core::VexaFramework::Start();

        if (a->action == "cat") {
          auto bytes = vfs::VFileSystem::ReadAllBytes(a->path);
          if (!bytes) return tools::kExitFailure;
          size_t done = 0;
          while (done < bytes->size()) {
            const ssize_t n = ::write(STDOUT_FILENO, bytes->data() + done, bytes->size() - done);
            if (n <= 0) return tools::kExitFailure;
            done += static_cast<size_t>(n);
          }
          return tools::kExitOk;
        }
        if (a->action == "exists") {
          const bool exists = vfs::VFileSystem::Exists(a->path);
          std::printf("%s\n", exists ? "true" : "false");
          return tools::kExitOk;
        }
        if (a->action == "real-path") {
          std::printf("%s\n", vfs::VFileSystem::GetRealPath(a->path).c_str());
          return tools::kExitOk;
        }
        if (a->action == "ls") {
          if (!a->path.empty()) vfs::VFileSystem::Exists(a->path);  // refuses a folder outside both packages
          PrintMergedList(a->path);
          return tools::kExitOk;
        }
        std::optional<vfs::OuterPackageFileCheckResult> result;
        vfs::VFileSystem::CheckOuterPackageFile([&result](const vfs::OuterPackageFileCheckResult& r) { result = r; },
                                                vfs::OuterPackageFileCheckType::All);
        while (!result) {
          runtime.Tick(0.0);
          if (!result) ::usleep(1000);
        }
        PrintList("FirstPackageCheckFailFile", result->FirstPackageCheckFailFile);
        PrintList("FirstPackageMissingFile", result->FirstPackageMissingFile);
        PrintList("SubPackageCheckFailFile", result->SubPackageCheckFailFile);
        PrintList("SubPackageMissingFile", result->SubPackageMissingFile);
        const bool clean = result->FirstPackageCheckFailFile.empty() && result->FirstPackageMissingFile.empty() &&
                           result->SubPackageCheckFailFile.empty() && result->SubPackageMissingFile.empty();
        return clean ? tools::kExitOk : tools::kExitFailure;
      };
    });
