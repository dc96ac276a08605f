// vexa lua: runs a script against an app archive with the bound types, for trying scripts and
// testing bindings end to end. The start scene comes up with the tool bootstrap, which runs the
// script in place of the start file and also starts on content without asset bundles.
#include <cstdio>
#include <fstream>
#include <memory>
#include <sstream>

#include "ClientCommand.h"
#include "Command.h"
#include "app/ClientRunner.h"
#include "app/StartScene.h"
#include "app/StartUp.h"
#include "lua/LuaBinder.h"
#include "lua/bind/Api.h"
#include "lua/bind/LuaState.h"

namespace {

struct LuaOptions {
  vexa::app::ClientOptions client;
  std::string code, file;
  bool api = false;
  std::string format = "json";
  LuaOptions() {
    client.frames = 600;
    client.fps = 60.0;
    client.stopOnScriptError = true;
    client.bootstrap = vexa::app::Bootstrap::Tool;
  }
};

}  // namespace

VEXA_COMMAND(lua, "Run a Lua chunk or file with the bound types against an app archive",
             [](CLI::App& cmd) -> vexa::tools::CommandRun {
               auto o = std::make_shared<LuaOptions>();
               vexa::tools::AddClientOptions(cmd, o->client);
               auto* code = cmd.add_option("-e", o->code, "Lua code to run in place of the start file");
               cmd.add_option("file", o->file, "A Lua file to run in place of the start file")->excludes(code);
               cmd.add_option("--frames", o->client.frames, "Frames to run unless a script quits first")
                   ->capture_default_str()
                   ->check(CLI::NonNegativeNumber);
               auto* api = cmd.add_flag("--api", o->api, "Print every type and member bound for scripts, then exit");
               cmd.add_option("--format", o->format, "With --api: json, or luals for editor annotations")
                   ->capture_default_str()
                   ->check(CLI::IsMember({"json", "luals"}))
                   ->needs(api);
               // The description needs no app: the two are required only for running scripts.
               for (const char* name : {"--app", "--data"}) cmd.get_option(name)->required(false)->excludes(api);
               return [o]() -> int {
                 if (o->api) {
                   // Binding into a state of its own needs no app: the registrar records what it binds.
                   vexa::app::RegisterAppBindings();
                   vexa::lua::bind::LuaState state;
                   vexa::lua::LuaBinder::Bind(state.L());
                   const auto& registry = vexa::lua::bind::ApiRegistry::Instance();
                   const std::string text = o->format == "luals" ? registry.ToLuaLs() : registry.ToJson();
                   std::fwrite(text.data(), 1, text.size(), stdout);
                   return vexa::tools::kExitOk;
                 }
                 if (o->client.app.empty() || o->client.data.empty()) {
                   std::fprintf(stderr, "vexa lua: --app and --data are required\n");
                   return vexa::tools::kExitUsage;
                 }
                 std::string chunk = o->code;
                 std::string chunkName = "=(command line)";
                 if (!o->file.empty()) {
                   std::ifstream in(o->file, std::ios::binary);
                   if (!in) throw vexa::tools::Failure("cannot read " + o->file);
                   std::ostringstream ss;
                   ss << in.rdbuf();
                   chunk = ss.str();
                   chunkName = "@" + o->file;
                 } else if (o->code.empty()) {
                   std::fprintf(stderr, "vexa lua: give -e CODE or a FILE\n");
                   return vexa::tools::kExitUsage;
                 }
                 vexa::tools::StopClientOnSignals();
                 try {
                   vexa::app::ClientRunner client(o->client);
                   client.Boot(chunk, chunkName);
                   if (o->client.frames > 1) client.RunFrames();
                   client.Shutdown();
                   return client.scriptFailed() ? vexa::tools::kExitFailure : vexa::tools::kExitOk;
                 } catch (const vexa::app::StartUpFailed&) {
                   return vexa::tools::kExitFailure;  // the error was printed as it happened
                 }
               };
             });
