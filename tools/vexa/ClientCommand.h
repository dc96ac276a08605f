// What `vexa run` and `vexa lua` share: the app and data options and a stop on Ctrl-C/SIGTERM
// that ends the frame loop after the current frame (`vexa update` shares the stop).
#pragma once

#include <CLI/CLI.hpp>
#include <csignal>

#include "app/ClientRunner.h"

namespace vexa::tools {

inline void AddClientOptions(CLI::App& cmd, app::ClientOptions& options) {
  cmd.add_option("--app", options.app, "The app archive (built by vexa pack)")->required();
  cmd.add_option("--data", options.data, "The persistent data folder (created if missing)")->required();
  cmd.add_option("--screen", options.screen, "The screen: WxH or WxH@DPI (default 1080x1920@440)");
  cmd.add_option("--safe-area", options.safeArea, "The screen's safe area in pixels: X,Y,W,H");
  cmd.add_option("--touch", options.touchFile, "Scripted touches, one step a line: FRAME GESTURE ARGS...")
      ->check(CLI::ExistingFile);
  cmd.add_option_function<std::vector<std::string>>(
         "--screenshot",
         [&options](const std::vector<std::string>& values) {
           for (const auto& s : values) options.screenshots.push_back(app::ParseScreenshotOption(s));
         },
         "Write a PNG of the screen after a frame: FRAME:PATH.png (repeatable)")
      ->allow_extra_args(false);
  cmd.add_option("--platform", options.platform,
                 "The development platform's description (JSON; default: a signed-out player who logs in)")
      ->check(CLI::ExistingFile);
}

inline void StopClientOnSignals() {
  auto stop = [](int) { app::ClientRunner::StopRequested().store(true); };
  std::signal(SIGINT, stop);
  std::signal(SIGTERM, stop);
}

}  // namespace vexa::tools
