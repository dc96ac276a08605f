// vexa run: the game's start, headless. The start scene with its bootstrap (the framework, assets,
// the Lua host and the scripts' start), then frames until a script quits, the frame budget is
// spent or the process is stopped. The update screen is echoed and its box answered.
#include <cstdio>
#include <memory>

#include "ClientCommand.h"
#include "Command.h"
#include "app/ClientRunner.h"
#include "app/StartUp.h"

VEXA_COMMAND(run, "Run the client headless on an app archive", [](CLI::App& cmd) -> vexa::tools::CommandRun {
  auto o = std::make_shared<vexa::app::ClientOptions>();
  vexa::tools::AddClientOptions(cmd, *o);
  cmd.add_option("--frames", o->frames, "Stop after this many frames (0: run until quit)")
      ->check(CLI::NonNegativeNumber);
  cmd.add_option_function<double>(
         "--fps", [o](double fps) { o->fps = fps; },
         "A fixed frame rate (default: the game's target frame rate, 60 once it started)")
      ->check(CLI::Range(1.0, 1000.0));
  cmd.add_option_function<std::string>(
         "--bootstrap", [o](const std::string& b) { o->bootstrap = vexa::app::ParseBootstrap(b); },
         "The bootstrap on the start scene: game (the full start-up) or minimal")
      ->check(CLI::IsMember({"game", "minimal"}));
  cmd.add_option("--answer", o->answer, "How the update screen's box is answered: yes, no, or ask (a terminal)")
      ->capture_default_str()
      ->check(CLI::IsMember({"yes", "no", "ask"}));
  return [o]() -> int {
    vexa::tools::StopClientOnSignals();
    try {
      vexa::app::ClientRunner client(*o);
      client.Boot();
      client.RunFrames();
      client.Shutdown();
      // The run went on past script errors; its status remembers them.
      return client.scriptFailed() || client.declined() ? vexa::tools::kExitFailure : vexa::tools::kExitOk;
    } catch (const vexa::app::StartUpFailed&) {
      std::fprintf(stderr, "vexa run: the game failed to start (the error is above)\n");
      return vexa::tools::kExitFailure;
    }
  };
});
