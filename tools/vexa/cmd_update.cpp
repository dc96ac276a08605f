// vexa update --app APP --data DIR [--answer yes|no|ask] [--frames N]: mounts the file system as
// start-up does and runs the update pipeline with a terminal presentation. Exit 0 when the run
// ends with the game allowed to start, 1 on an error the user did not get past, 3 when a store
// update is required.
#include <unistd.h>

#include <chrono>
#include <cstdio>

#include "ClientCommand.h"
#include "Command.h"
#include "HotfixCommands.h"
#include "app/ClientRunner.h"
#include "app/UpdateScreenConsole.h"
#include "engine/Log.h"
#include "hotfix/HotfixService.h"
#include "hotfix/HotfixState.h"
#include "vfs/OuterPackage.h"

namespace {

using namespace vexa;
using namespace vexa::hotfix;

constexpr int kExitStoreUpdate = 3;
// Errors the user confirmed and that came back: a run that keeps failing ends here.
constexpr int kMaxErrorPrompts = 3;

struct UpdateArgs {
  std::string app;
  std::string data;
  std::string answer = "yes";
  int64_t frames = 0;
  int fps = 500;
};

// Whole division cuts the remainder: 1536 bytes give "1 KiB" and 1000 bytes "0 KiB".
std::string KiB(int64_t bytes) {
  return std::to_string(bytes / 1024) + " KiB";
}

// Switches unit at 1048576: 1572864 gives "1.5 MiB" and 524288 gives "512 KiB".
std::string Bytes(double b) {
  char buf[32];
  if (b >= 1048576.0)
    std::snprintf(buf, sizeof buf, "%.1f MiB", b / 1048576.0);
  else
    std::snprintf(buf, sizeof buf, "%.0f KiB", b / 1024.0);
  return buf;
}

// The pointer form of any_cast yields null instead of throwing, so an empty parameter or one of
// another type counts as 0. The type must match exactly: a plain int is not accepted.
int64_t ParamBytes(const std::any& a) {
  if (const auto* v = std::any_cast<int64_t>(&a)) return *v;
  return 0;
}

// Terminal side of the update pipeline. A prompt ends in one of two ways: its callback is answered
// and the pipeline goes on, or Stop records an exit code and the callback stays unanswered.
// RunUpdate polls finished_ and exitCode between frames to see which happened.
class TerminalService : public HotfixService {
 public:
  explicit TerminalService(const UpdateArgs& a) : args_(a), tty_(::isatty(STDOUT_FILENO) == 1) {}

  int exitCode = -1;  // set when the run must end here

  // Shows progress for the three long steps, as a redrawn bar on a terminal and as separate lines
  // elsewhere. Speed and remaining time are averages since the step began.
  void OnProcess(HotfixStep step, int64_t current, int64_t target) override {
    if (step != HotfixStep::Download && step != HotfixStep::Unzip && step != HotfixStep::CheckAndFinishLastHotfix)
      return;
    // Also keeps the percentage below from dividing by zero.
    if (target <= 1) return;
    const auto now = std::chrono::steady_clock::now();
    // A new step gets its own start time, and clearing lastPrint_ lets its first report through
    // the throttle.
    if (step != lastStep_) {
      EndBar();
      lastStep_ = step;
      stepStart_ = now;
      lastPrint_ = {};
      doneShown_ = false;
    }
    // Completion is printed once and skips the throttle, so the last line shows 100%. Falling
    // below the target again clears the flag.
    const bool done = current >= target;
    if (done && doneShown_) return;
    doneShown_ = done;
    if (!done && now - lastPrint_ < (tty_ ? std::chrono::milliseconds(100) : std::chrono::milliseconds(1000))) return;
    lastPrint_ = now;
    const double secs = std::chrono::duration<double>(now - stepStart_).count();
    // With 10 of 40 MiB after 5 s the speed is 2 MiB/s and the estimate 15 s. The first report of
    // a step has no elapsed time, so both show 0.
    const double speed = secs > 0 ? static_cast<double>(current) / secs : 0;
    const double eta = speed > 0 ? static_cast<double>(target - current) / speed : 0;
    const char* label = step == HotfixStep::Download ? "download" : "unpack";
    const int pct = static_cast<int>(100.0 * static_cast<double>(current) / static_cast<double>(target));
    if (tty_) {
      const int width = 30;
      // Whole division: 25% of 30 cells fills 7 and leaves 23 blank.
      const int fill = pct * width / 100;
      // The carriage return redraws the same line, and the trailing blanks cover the end of a
      // longer earlier one. With no newline written, barOpen_ must be set so that EndBar supplies
      // it.
      std::printf("\r%-8s [%s%s] %3d%% %s/%s %s/s ETA %.0fs   ", label, std::string(fill, '#').c_str(),
                  std::string(width - fill, ' ').c_str(), pct, Bytes(static_cast<double>(current)).c_str(),
                  Bytes(static_cast<double>(target)).c_str(), Bytes(speed).c_str(), eta);
      barOpen_ = true;
    } else {
      std::printf("%s %d%% %s/%s %s/s ETA %.0fs\n", label, pct, Bytes(static_cast<double>(current)).c_str(),
                  Bytes(static_cast<double>(target)).c_str(), Bytes(speed).c_str(), eta);
    }
    std::fflush(stdout);
  }

  void OnChoice(HotfixTips tips, const YesOrNoPtr& yesOrNo, std::any param) override {
    const int64_t bytes = ParamBytes(param);
    std::string q;
    switch (tips) {
      case HotfixTips::RecommendDownload:
        q = "Recommended update " + CurVersion() + " -> " + TargetVersion() + " (" + KiB(bytes) + "). Download now?";
        break;
      case HotfixTips::HardDiskFull:
        q = "Not enough free space, " + KiB(bytes) + " needed. Try again?";
        break;
      case HotfixTips::PreDownload:
        q = "Update " + CurVersion() + " -> " + TargetVersion() + " opens later (" + KiB(bytes) +
            "). Download it in the background?";
        break;
      case HotfixTips::AppStoreRecommandDownload:
        if (storeShown_) return yesOrNo->YesOrNo(false);  // shown once; go on with the resource patches
        q = "A new app version is available in the store. Open it?";
        break;
      default:
        q = std::string(HotfixTipsName(tips)) + "?";
        break;
    }
    const bool yes = Ask(q);
    // Only a yes is remembered; after it, the same tip is answered no without asking.
    if (tips == HotfixTips::AppStoreRecommandDownload) storeShown_ = yes;
    // Counts only yes answers, so the fourth one stops the run. The counter is shared with
    // OnConfirm.
    if (tips == HotfixTips::HardDiskFull && yes && ++diskPrompts_ > kMaxErrorPrompts) return Stop(1, "disk stays full");
    yesOrNo->YesOrNo(yes);
  }

  void OnConfirm(HotfixTips tips, const TriggerPtr& trigger, std::any param) override {
    const int64_t bytes = ParamBytes(param);
    switch (tips) {
      case HotfixTips::AppStoreDownload: {
        Say("A new app version is required: " + (AppStoreHFPatchData() ? AppStoreHFPatchData()->GetAppStoreUrl() : ""));
        // The trigger is left alone, so the pipeline does not go on. The empty reason keeps stderr
        // quiet, as the line above has already told the user.
        return Stop(kExitStoreUpdate, "");
      }
      case HotfixTips::ForceDownload:
        if (!Ask("Required update " + CurVersion() + " -> " + TargetVersion() + " (" + KiB(bytes) + "). Continue?"))
          return Stop(1, "the required update was declined");
        break;
      case HotfixTips::HardDiskFull:
        Say("Not enough free space, " + KiB(bytes) + " needed.");
        // Nothing is asked here, so the counter alone ends a run whose disk stays full.
        if (++diskPrompts_ > kMaxErrorPrompts) return Stop(1, "disk stays full");
        break;
      default:
        break;
    }
    trigger->Trigger();
  }

  // A no stops at once without being counted. Three retries are let through, and the fourth yes
  // stops the run with status 1.
  void OnErrorConfirm(HotfixError error, const TriggerPtr& trigger, std::any param) override {
    if (!Ask(std::string("Update failed (") + HotfixErrorName(error) + "). Retry?") ||
        ++errorPrompts_ > kMaxErrorPrompts)
      return Stop(1, std::string("update failed: ") + HotfixErrorName(error));
    trigger->Trigger();
  }

  // Shares its retry counter with OnErrorConfirm, but running out of retries declines the patch
  // instead of stopping the run.
  void OnErrorChoice(HotfixError error, const YesOrNoPtr& yesOrNo, std::any param) override {
    const bool yes = Ask(std::string("Optional update failed (") + HotfixErrorName(error) + "). Retry?");
    if (yes && ++errorPrompts_ > kMaxErrorPrompts) {
      yesOrNo->YesOrNo(false);  // the game may start without the optional patch
      return;
    }
    yesOrNo->YesOrNo(yes);
  }

  void OnFinish() override {
    EndBar();
    finished_ = true;
  }

  bool finished() const { return finished_; }

  // Must come before other output, or the text would land on the bar's line. Calling it with no
  // bar open does nothing.
  void EndBar() {
    if (barOpen_) std::printf("\n");
    barOpen_ = false;
  }

 private:
  void Say(const std::string& line) {
    EndBar();
    std::printf("%s\n", line.c_str());
    std::fflush(stdout);
  }

  // A preset answer is echoed after the question so that a log shows what was decided; otherwise
  // the terminal is read.
  bool Ask(const std::string& question) {
    EndBar();
    if (args_.answer == "yes" || args_.answer == "no") {
      std::printf("%s [y/n] %s\n", question.c_str(), args_.answer == "yes" ? "y" : "n");
      std::fflush(stdout);
      return args_.answer == "yes";
    }
    std::printf("%s [y/n] ", question.c_str());
    return vexa::app::ReadYesNoFromTerminal();
  }

  // Only records the code: the caller must return without answering its callback, and the loop in
  // RunUpdate ends at its next check.
  void Stop(int code, const std::string& why) {
    EndBar();
    if (!why.empty()) std::fprintf(stderr, "vexa: %s\n", why.c_str());
    exitCode = code;
  }

  // A reference, so the arguments must outlive the service.
  const UpdateArgs& args_;
  bool tty_;
  bool barOpen_ = false;
  bool doneShown_ = false;
  bool finished_ = false;
  bool storeShown_ = false;
  int errorPrompts_ = 0;
  int diskPrompts_ = 0;
  HotfixStep lastStep_ = HotfixStep::None;
  std::chrono::steady_clock::time_point stepStart_{};
  std::chrono::steady_clock::time_point lastPrint_{};
};

// The shared headless client with only the file system mounted: errors on the console, the
// rest of the log stays quiet behind the terminal presentation.
std::unique_ptr<app::ClientRunner> Mount(const std::string& archive, const std::string& data, int64_t frames = 0,
                                         double fps = 500) {
  app::ClientOptions options;
  options.app = archive;
  options.data = data;
  options.frames = frames;
  options.fps = fps;
  options.consoleLevel = engine::LogLevel::Error;
  auto client = std::make_unique<app::ClientRunner>(std::move(options));
  client->Mount();
  return client;
}

// Mounts first because the service works on the mounted file system. The inner block destroys the
// service while the client still exists.
int RunUpdate(const UpdateArgs& a) {
  auto client = Mount(a.app, a.data, a.frames, a.fps);
  tools::StopClientOnSignals();
  int code = 0;
  {
    TerminalService service(a);
    service.Execute();
    // The predicate means "keep going". The loop can also end with neither condition met, as on a
    // stop request, and the last branch below reports that as status 1.
    client->RunFrames([&service] { return !service.finished() && service.exitCode < 0; });
    service.EndBar();
    const bool stopped = app::ClientRunner::StopRequested().load();
    // Tested first, so a finished run returns 0 even if an exit code was recorded.
    if (service.finished()) {
      std::printf("version reached: %s\n", service.CurVersion().c_str());
      code = 0;
    } else if (service.exitCode >= 0) {
      std::printf("version reached: %s\n", service.CurVersion().c_str());
      code = service.exitCode;
    } else {
      std::fprintf(stderr, "vexa: the update did not finish%s\n", stopped ? " (stopped)" : "");
      std::printf("version reached: %s\n", service.CurVersion().c_str());
      code = 1;
    }
    std::fflush(stdout);
  }
  return code;
}

}  // namespace

namespace vexa::tools {

// Prints the stored update state after mounting only; no frames run and no pipeline starts. A
// missing or unreadable record is a normal answer and still returns success.
int InspectHotfix(const std::string& app, const std::string& data) {
  auto client = Mount(app, data);
  auto config = HotfixLocalConfigHelper::LoadLocalConfig();
  // Comes before the calls below that ask ResVersionData where and how the record is kept.
  ResVersionData::InitHotfixLocalConfigSettingValue(config.get());
  std::printf("shipped version: %s\n", config->ver.c_str());
  std::printf("build: %s\n", vfs::OuterPackage::QueryInnerPackageVersion().c_str());
  std::printf("record: %s%s\n",
              ResVersionData::saveOuterPackageVersionInFile() ? ResVersionData::FilePath().c_str()
                                                              : "preference VexaHotfixResVersionDataKey",
              ResVersionData::encodeOuterPackageVersion() ? " (encrypted)" : "");
  std::string error;
  auto record = ResVersionData::ReadStored(&error);
  if (!record) {
    std::printf("no readable record (%s): the next run starts from the shipped version\n", error.c_str());
    return kExitOk;
  }
  std::printf("ResVersion: %s\n", record->ResVersion.c_str());
  std::printf(
      "BuildGUID: %s%s\n", record->BuildGUID.c_str(),
      record->BuildGUID == vfs::OuterPackage::QueryInnerPackageVersion() ? "" : " (another build: will be replaced)");
  std::printf("UnfinishedUnzipTasklist: %zu\n", record->UnfinishedUnzipTasklist.size());
  for (const auto& t : record->UnfinishedUnzipTasklist)
    std::printf("  %s  %s -> %s\n", t.ResVersion.c_str(), t.PatchPath.c_str(), t.UnzipPath.c_str());
  return kExitOk;
}

}  // namespace vexa::tools

VEXA_COMMAND(
    update, "Run the hot update of an installed app against its content servers",
    [](CLI::App& cmd) -> vexa::tools::CommandRun {
      auto a = std::make_shared<UpdateArgs>();
      cmd.add_option("--app", a->app, "The app archive (built by vexa pack)")->required()->check(CLI::ExistingFile);
      // Unlike the archive, this folder is not checked for existence, because a first run may have
      // none.
      cmd.add_option("--data", a->data, "The persistent data folder (created if missing)")->required();
      cmd.add_option("--answer", a->answer, "How prompts are answered: yes, no, or ask (a terminal)")
          ->check(CLI::IsMember({"yes", "no", "ask"}));
      cmd.add_option("--frames", a->frames, "Stop after N frames (0: until the run ends)");
      cmd.add_option("--fps", a->fps, "Frames per second of the main loop")->check(CLI::Range(1, 10000));
      return [a]() -> int { return RunUpdate(*a); };
    });
