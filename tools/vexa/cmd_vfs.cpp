// vexa vfs --app APP --data DIR <cat|exists|real-path|ls|check> [PATH]: mounts the file system as
// start-up does and answers one question about it.
#include <unistd.h>

#include <cstdio>
#include <optional>

#include "Command.h"
#include "core/VexaCore.h"
#include "core/VexaFramework.h"
#include "engine/Runtime.h"
#include "vfs/FileSystemLauncher.h"
#include "vfs/InnerPackage.h"
#include "vfs/VFileSystem.h"

namespace {

struct VfsArgs {
  std::string app;
  std::string data;
  std::string action;
  std::string path;
};

void PrintList(const char* title, const std::vector<std::string>& items) {
  std::printf("%s (%zu)\n", title, items.size());
  for (const auto& i : items) std::printf("  %s\n", i.c_str());
}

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
      cmd.add_option("path", a->path, "Virtual path (a folder for ls)");
      return [a]() -> int {
        using namespace vexa;
        if (a->path.empty() && a->action != "ls" && a->action != "check")
          throw tools::Failure(a->action + " needs a virtual path");
        engine::RuntimeConfig config;
        config.dataPath = a->app;
        config.persistentDataPath = a->data;
        config.logSinks = {std::make_shared<engine::StderrSink>(engine::LogLevel::Warning)};
        engine::Runtime runtime(config);
        vfs::RegisterFileSystemLauncher();
        core::VexaCore::Instance();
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
          for (const auto& p : vfs::InnerPackage::ListFiles(a->path)) std::printf("%s\n", p.c_str());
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
