// Sub-commands of the vexa tool register themselves from their own source files.
//
//   VEXA_COMMAND(get, "Download one file", [](CLI::App& cmd) {
//     auto opts = std::make_shared<Options>();
//     cmd.add_option("url", opts->urls)->required();
//     return [opts]() -> int { ...; return 0; };
//   });
//
// A command returns its exit code: 0 ok, 1 failure (after one line on stderr), 2 usage.
// Throwing vexa::tools::Failure prints "vexa: <message>" and exits 1.
#pragma once

#include <CLI/CLI.hpp>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

namespace vexa::tools {

using CommandRun = std::function<int()>;
using CommandSetup = std::function<CommandRun(CLI::App&)>;

struct CommandInfo {
  std::string name;
  std::string description;
  CommandSetup setup;
};

std::vector<CommandInfo>& Commands();

struct CommandRegistrar {
  CommandRegistrar(std::string name, std::string description, CommandSetup setup) {
    Commands().push_back({std::move(name), std::move(description), std::move(setup)});
  }
};

class Failure : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

constexpr int kExitOk = 0;
constexpr int kExitFailure = 1;
constexpr int kExitUsage = 2;

}  // namespace vexa::tools

#define VEXA_COMMAND(name, description, setup) \
  static ::vexa::tools::CommandRegistrar vexa_command_registrar_##name(#name, description, setup)
