// vexa patch OLD_DIR NEW_DIR --from V1 --to V2 --type force|recommend [--open-time T]
// [--channel C] -o CDN_DIR: writes the patch archive and the control file of V1, keeping the
// chain of control files (V2's is written empty when absent).
#include <cstdio>

#include "Command.h"
#include "hotfix/pack/PatchPack.h"

namespace {

struct PatchArgs {
  std::string oldDir;
  std::string newDir;
  std::string out;
  std::string type = "force";
  vexa::hotfix::pack::PatchOptions options;
};

vexa::tools::CommandRun SetupPatch(CLI::App& cmd) {
  auto a = std::make_shared<PatchArgs>();
  cmd.add_option("OLD_DIR", a->oldDir, "Content of the source version")->required()->check(CLI::ExistingDirectory);
  cmd.add_option("NEW_DIR", a->newDir, "Content of the target version")->required()->check(CLI::ExistingDirectory);
  cmd.add_option("--from", a->options.fromVersion, "Source version")->required();
  cmd.add_option("--to", a->options.toVersion, "Target version")->required();
  cmd.add_option("--type", a->type, "force or recommend")->check(CLI::IsMember({"force", "recommend"}));
  cmd.add_option("--open-time", a->options.openTime, "Date-time from which the patch is in force");
  cmd.add_option("--channel", a->options.channel, "Distribution channel (a path segment)");
  cmd.add_option("-o", a->out, "Content-server folder")->required();
  return [a]() -> int {
    using namespace vexa;
    a->options.type = a->type == "force" ? hotfix::HotFixType::Force : hotfix::HotFixType::Recommend;
    try {
      const auto r = hotfix::pack::BuildPatch(a->oldDir, a->newDir, a->out, a->options);
      std::printf("%s: %zu files, %lld bytes (md5 %s)\n%s\n", r.archivePath.c_str(), r.changedFiles,
                  static_cast<long long>(r.size), r.md5.c_str(), r.controlPath.c_str());
    } catch (const std::exception& e) {
      throw tools::Failure(e.what());
    }
    return tools::kExitOk;
  };
}

}  // namespace

VEXA_COMMAND(patch, "Build a patch between two content folders and its control file", SetupPatch);
