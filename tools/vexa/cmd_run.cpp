// vexa run: the headless client. Framework start, the Lua host's Init and Start, then frames at
// the given rate until a script quits, the frame budget is spent or the process is stopped.
#include <cstdio>
#include <memory>

#include "ClientCommand.h"
#include "Command.h"
#include "lua/ClientRunner.h"
#include "lua/bind/LuaState.h"

VEXA_COMMAND(run, "Run the client headless on an app archive", [](CLI::App& cmd) -> vexa::tools::CommandRun {
  auto o = std::make_shared<vexa::lua::ClientOptions>();
  vexa::tools::AddClientOptions(cmd, *o);
  cmd.add_option("--frames", o->frames, "Stop after this many frames (0: run until quit)")
      ->check(CLI::NonNegativeNumber);
  cmd.add_option("--fps", o->fps, "Frames per second")->capture_default_str()->check(CLI::Range(1.0, 1000.0));
  return [o]() -> int {
    vexa::tools::StopClientOnSignals();
    try {
      vexa::lua::ClientRunner client(*o);
      client.Boot();
      client.StartScripts();
      client.RunFrames();
      client.Shutdown();
      // The run went on past script errors; its status remembers them.
      return client.scriptFailed() ? vexa::tools::kExitFailure : vexa::tools::kExitOk;
    } catch (const vexa::lua::bind::LuaException& e) {
      std::fprintf(stderr, "vexa run: the scripts failed to start:\n%s\n", e.what());
      return vexa::tools::kExitFailure;
    }
  };
});
