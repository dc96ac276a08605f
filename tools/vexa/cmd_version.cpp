/*
 * Prints the version set by the build, or 0.0.0 without one, and the compiler's.
 */
#include <cstdio>

#include "Command.h"

#ifndef VEXA_VERSION
#define VEXA_VERSION "0.0.0"
#endif

VEXA_COMMAND(version, "Print the runtime's version", [](CLI::App&) -> vexa::tools::CommandRun {
  return [] {
    std::printf("vexa %s (C++20, %s)\n", VEXA_VERSION, __VERSION__);
    return 0;
  };
});
