// Lua host hot paths: a bound static call beside a raw lua_CFunction, a method found through
// bound bases beside one on its own class, require over the file system, and cjson / pb encode
// and decode of a 1 KiB message.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <fstream>

#include "engine/Runtime.h"
#include "lua/LuaScriptMgr.h"
#include "lua/bind/Class.h"
#include "lua/modules/NativeModules.h"
#include "support/ScopedRuntime.h"
#include "support/TempDir.h"
#include "vfs/FileSystemLauncher.h"
#include "vfs/pack/AppArchivePack.h"

namespace {

namespace fs = std::filesystem;
using vexa::lua::bind::LuaState;

double Add(double a, double b) {
  return a + b;
}
// Holds nothing and is never instantiated: it only gives the registrar a class to hang the two
// static functions on.
struct Api {};

// Does by hand what the binding does for Add: checks and reads two arguments (a non-number raises
// a Lua error), pushes the sum and returns 1, the number of results. The arithmetic is the same,
// so a difference in time comes from the binding.
int RawAdd(lua_State* L) {
  const lua_Number a = luaL_checknumber(L, 1);
  const lua_Number b = luaL_checknumber(L, 2);
  lua_pushnumber(L, a + b);
  return 1;
}

// Used both as the loop bound in the generated Lua and as the item count per iteration; the two
// must agree for items per second to mean calls per second.
constexpr int kCalls = 100000;

// Runs a chunk of kCalls calls once per iteration.
void RunCalls(benchmark::State& state, LuaState& s, const std::string& code) {
  for (auto _ : state) {
    // The chunk is compiled anew in each iteration and that is timed too, a small constant beside
    // 100,000 calls.
    vexa::lua::bind::LoadChunk(s.L(), code, "=bench");
    vexa::lua::bind::PCall(s.L(), 0, 1);
    benchmark::DoNotOptimize(lua_tonumber(s.L(), -1));
    // Drops the chunk's one result; without it the Lua stack would grow by a slot per iteration.
    lua_pop(s.L(), 1);
  }
  state.SetItemsProcessed(state.iterations() * kCalls);
}

void RunLoop(benchmark::State& state, const char* call) {
  LuaState s;
  vexa::lua::bind::Registrar reg(s.L());
  reg.Class<Api>("Api").Static<&Add>("Add").Raw("RawAdd", &RawAdd);
  // The function is looked up once into the local f, so the loop measures calls and not table
  // access. Each call feeds on the last result, and x ends at 100000.
  const std::string code = "local f = " + std::string(call) + " local x = 0 for i = 1, " + std::to_string(kCalls) +
                           " do x = f(x, 1) end return x";
  RunCalls(state, s, code);
}

void BM_BoundStaticTwoArgs(benchmark::State& state) {
  RunLoop(state, "Api.Add");
}
void BM_RawCFunctionTwoArgs(benchmark::State& state) {
  RunLoop(state, "Api.RawAdd");
}
BENCHMARK(BM_BoundStaticTwoArgs)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RawCFunctionTwoArgs)->Unit(benchmark::kMillisecond);

// A method of a shared record called on the record itself, and on a record two bound classes
// below it (the lookup walks two member tables, the self pointer two upcasts).
struct Counter {
  double n = 0;
  // Returns the running total, so a chunk that starts with a new object ends with x = 100000.
  double Step(double by) { return n += by; }
};
struct Middle : Counter {};
struct Leaf : Middle {};

void RunMethodLoop(benchmark::State& state, const char* make) {
  LuaState s;
  vexa::lua::bind::Registrar reg(s.L());
  reg.Class<Counter>("Counter").Constructor<>().Method<&Counter::Step>("Step");
  // Registered from the base down, each class naming its direct base. Middle gets no constructor
  // because the scripts create only Counter and Leaf objects.
  reg.Class<Middle>("Middle").Base<Counter>();
  reg.Class<Leaf>("Leaf").Base<Middle>().Constructor<>();
  // Unlike the cached f in RunLoop, c:Step looks the method up on every pass, which is the cost
  // the two benchmarks compare.
  const std::string code = "local c = " + std::string(make) + " local x = 0 for i = 1, " + std::to_string(kCalls) +
                           " do x = c:Step(1) end return x";
  RunCalls(state, s, code);
}

void BM_MethodOnItsClass(benchmark::State& state) {
  RunMethodLoop(state, "Counter.New()");
}
void BM_MethodTwoBasesUp(benchmark::State& state) {
  RunMethodLoop(state, "Leaf.New()");
}
BENCHMARK(BM_MethodOnItsClass)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MethodTwoBasesUp)->Unit(benchmark::kMillisecond);

// 1,000 small modules in an app archive, resolved through the search patterns.
void BM_Require1000Modules(benchmark::State& state) {
  const vexa::test::TempDir temp("vexa-bench-lua");
  const fs::path& dir = temp.path();
  fs::create_directories(dir / "content" / "Lua" / "mods");
  fs::create_directories(dir / "content" / "VexaSetting");
  // The unnamed streams here and below are destroyed at the end of their statements, which flushes
  // and closes the files before BuildAppArchive reads the directory.
  std::ofstream(dir / "content" / "VexaSetting" / "LuaSetting.json") << R"({"luaSearchPaths": ["Lua/?.lua"]})";
  std::ofstream(dir / "content" / "Lua" / "RequireList.lua") << "";
  for (int i = 0; i < 1000; ++i)
    std::ofstream(dir / "content" / "Lua" / "mods" / ("m" + std::to_string(i) + ".lua"))
        << "return { id = " << i << " }";
  vexa::vfs::pack::PackOptions options;
  options.buildId = "bench";
  vexa::vfs::pack::BuildAppArchive((dir / "content").string(), (dir / "app.apk").string(), options);
  // The dot in the module name stands for a directory: mods.m7 fits the pattern as
  // Lua/mods/m7.lua. The assert checks that each name brought back its own module, not just some
  // module.
  const std::string code = "for i = 0, 999 do assert(require('mods.m' .. i).id == i) end";
  for (auto _ : state) {
    state.PauseTiming();
    // Clears what the previous iteration left in the persistent path, so that each one starts from
    // the archive alone.
    fs::remove_all(dir / "data");
    {
      vexa::test::ScopedRuntimeOptions options;
      options.dataPath = (dir / "app.apk").string();
      options.persistentPath = dir / "data";
      options.stderrFrom = std::nullopt;
      // A new runtime for each iteration: require keeps loaded modules, so a second run in the
      // same Lua state would measure only cache hits.
      vexa::test::ScopedRuntime rt(options);
      vexa::vfs::FileSystemLauncher().Execute();
      auto& host = vexa::lua::LuaScriptMgr::Instance();
      host.Init();
      host.Start();
      state.ResumeTiming();
      host.lua->DoString(code, "=bench");
      // Stops the clock before the block closes, which leaves the runtime's teardown out of the
      // result.
      state.PauseTiming();
    }
    // Every pause needs its resume: the next iteration begins with PauseTiming, which expects a
    // running timer.
    state.ResumeTiming();
  }
}
// The count is fixed because the library would otherwise choose it from the timed part alone,
// repeating the much longer untimed set-up as often.
BENCHMARK(BM_Require1000Modules)->Unit(benchmark::kMillisecond)->Iterations(10);

// A message of about 1 KiB: an id, a name, 20 items of a few fields and a list of tags.
constexpr std::string_view kMessageSetup = R"lua(
  local pb, cjson = require "pb", require "cjson"
  Item = { {1, "id", "uint32"}, {2, "name", "string"}, {3, "count", "int32"}, {4, "price", "double"} }
  Msg = { {1, "player", "uint64"}, {2, "town", "string"}, {3, "items", Item, "repeated"},
          {4, "tags", "string", "repeated"}, {5, "flags", "int32", "packed"} }
  msg = { player = 123456789, town = "Riverside", items = {}, tags = {}, flags = {} }
  for i = 1, 20 do
    msg.items[i] = { id = i, name = "item-" .. i .. "-xxxxxxxx", count = i * 3, price = i * 1.25 }
    msg.tags[i] = "tag" .. i
    msg.flags[i] = i * 7
  end
  pbBytes = pb.encode(Msg, msg)
  jsonText = cjson.encode(msg)
)lua";

// body is a Lua expression, evaluated 1,000 times per iteration. It may use the locals pb and
// cjson and the globals left by kMessageSetup: msg, Msg, pbBytes and jsonText.
void RunCodec(benchmark::State& state, const std::string& body) {
  LuaState s;
  vexa::lua::modules::OpenNativeLibraries(s, false);
  // Must run before the timed chunks: it builds the message and encodes it once each way, which
  // gives the decode benchmarks their input.
  s.DoString(kMessageSetup, "=setup");
  const std::string code =
      "local pb, cjson = require 'pb', require 'cjson' local r for i = 1, 1000 do r = " + body + " end return r";
  for (auto _ : state) {
    vexa::lua::bind::LoadChunk(s.L(), code, "=bench");
    vexa::lua::bind::PCall(s.L(), 0, 1);
    lua_pop(s.L(), 1);
  }
  lua_getglobal(s.L(), "pbBytes");
  // For a string lua_objlen is its length in bytes, so the counters show how large the message
  // really is in each format.
  state.counters["pb_bytes"] = static_cast<double>(lua_objlen(s.L(), -1));
  lua_getglobal(s.L(), "jsonText");
  state.counters["json_bytes"] = static_cast<double>(lua_objlen(s.L(), -1));
  // Both strings are still on the stack; the second was read at -1 because it lay on top of the
  // first.
  lua_pop(s.L(), 2);
  state.SetItemsProcessed(state.iterations() * 1000);
}

void BM_CjsonEncode1KiB(benchmark::State& state) {
  RunCodec(state, "cjson.encode(msg)");
}
void BM_CjsonDecode1KiB(benchmark::State& state) {
  RunCodec(state, "cjson.decode(jsonText)");
}
void BM_PbEncode1KiB(benchmark::State& state) {
  RunCodec(state, "pb.encode(Msg, msg)");
}
void BM_PbDecode1KiB(benchmark::State& state) {
  // The schema goes in again because protobuf bytes carry field numbers and not names; the JSON
  // text brings its own keys.
  RunCodec(state, "pb.decode(Msg, pbBytes)");
}
BENCHMARK(BM_CjsonEncode1KiB)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CjsonDecode1KiB)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PbEncode1KiB)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PbDecode1KiB)->Unit(benchmark::kMillisecond);

}  // namespace

// Defines main, so it has to stand outside the unnamed namespace.
BENCHMARK_MAIN();
