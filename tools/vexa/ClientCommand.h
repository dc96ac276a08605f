// What `vexa run` and `vexa lua` share: the app and data options and a stop on Ctrl-C/SIGTERM
// that ends the frame loop after the current frame.
#pragma once

#include <CLI/CLI.hpp>
#include <csignal>

#include "lua/ClientRunner.h"

namespace vexa::tools {

inline void AddClientOptions(CLI::App& cmd, lua::ClientOptions& options) {
  cmd.add_option("--app", options.app, "The app archive (built by vexa pack)")->required();
  cmd.add_option("--data", options.data, "The persistent data folder (created if missing)")->required();
  cmd.add_option("--platform", options.platform,
                 "The development platform's description (JSON; default: a signed-out player who logs in)")
      ->check(CLI::ExistingFile);
}

inline void StopClientOnSignals() {
  auto stop = [](int) { lua::ClientRunner::StopRequested().store(true); };
  std::signal(SIGINT, stop);
  std::signal(SIGTERM, stop);
}

}  // namespace vexa::tools
