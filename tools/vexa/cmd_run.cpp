// vexa run: the headless client. Framework start, the Lua host's Init and Start, then frames at
// the given rate until a script quits, the frame budget is spent or the process is stopped.
#include <csignal>
#include <cstdio>
#include <memory>

#include "Command.h"
#include "lua/ClientRunner.h"
#include "lua/bind/LuaState.h"

namespace {

struct RunOptions {
  std::string app, data;
  int64_t frames = 0;
  double fps = 60.0;
};

void OnStopSignal(int) { vexa::lua::ClientRunner::StopRequested().store(true); }

}  // namespace

VEXA_COMMAND(run, "Run the client headless on an app archive", [](CLI::App& cmd) -> vexa::tools::CommandRun {
  auto o = std::make_shared<RunOptions>();
  cmd.add_option("--app", o->app, "The app archive (built by vexa pack)")->required();
  cmd.add_option("--data", o->data, "The persistent data folder (created if missing)")->required();
  cmd.add_option("--frames", o->frames, "Stop after this many frames (0: run until quit)")->check(CLI::NonNegativeNumber);
  cmd.add_option("--fps", o->fps, "Frames per second")->capture_default_str()->check(CLI::Range(1.0, 1000.0));
  return [o]() -> int {
    std::signal(SIGINT, OnStopSignal);
    std::signal(SIGTERM, OnStopSignal);
    vexa::lua::ClientOptions options;
    options.app = o->app;
    options.data = o->data;
    options.frames = o->frames;
    options.fps = o->fps;
    try {
      vexa::lua::ClientRunner client(options);
      client.Boot();
      client.StartScripts();
      client.RunFrames();
    } catch (const vexa::lua::bind::LuaException& e) {
      std::fprintf(stderr, "vexa run: the scripts failed to start:\n%s\n", e.what());
      return vexa::tools::kExitFailure;
    }
    return vexa::tools::kExitOk;
  };
});
