// vexa: the runtime's command-line tool. Each sub-command lives in its own cmd_*.cpp.
#include <cstdio>
#include <exception>
#include <map>

#include "Command.h"

namespace vexa::tools {
// The function-local static is built on the first call, so code running during static
// initialization can append entries whatever the order of translation units.
std::vector<CommandInfo>& Commands() {
  static std::vector<CommandInfo> commands;
  return commands;
}
}  // namespace vexa::tools

int main(int argc, char** argv) {
  using namespace vexa::tools;
  CLI::App app{"vexa - client runtime of a Lua-scripted town-building game"};
  app.require_subcommand(1);
  app.fallthrough();
  std::map<CLI::App*, CommandRun> runs;
  for (auto& info : Commands()) {
    CLI::App* sub = app.add_subcommand(info.name, info.description);
    // Setup runs before parsing; the returned callable is kept until the parse shows which
    // sub-command was chosen.
    runs[sub] = info.setup(*sub);
  }
  try {
    app.parse(argc, argv);
  } catch (const CLI::CallForHelp& e) {
    return app.exit(e);
  } catch (const CLI::CallForAllHelp& e) {
    return app.exit(e);
  } catch (const CLI::ParseError& e) {
    // Prints the message but drops CLI11's own code. The help handlers must come first, since
    // their types also derive from ParseError and would end as kExitUsage.
    app.exit(e);
    return kExitUsage;
  }
  for (auto& [sub, run] : runs) {
    if (!sub->parsed()) continue;
    try {
      return run();
    } catch (const Failure& e) {
      std::fprintf(stderr, "vexa: %s\n", e.what());
      return kExitFailure;
    } catch (const std::exception& e) {
      std::fprintf(stderr, "vexa: error: %s\n", e.what());
      return kExitFailure;
    }
  }
  return kExitUsage;
}
