// The Lua host over small archives: search patterns, bytecode, outer-before-inner, the loader
// environment, AsyncRequire, lifecycle forwarding and errors.
#include <gtest/gtest.h>

#include <algorithm>

#include "HostFixture.h"
#include "core/MD5Util.h"
#include "core/VexaCore.h"
#include "lua/LuaSetting.h"
#include "vfs/RedundantFileCheckSumInfo.h"
#include "vfs/pack/AppArchivePack.h"

namespace vexa::test {
namespace {

using lua::bind::LuaException;

// Boots the Lua host over files written by each case and checks what scripts see and what the host
// logs or throws. Files are put first; Boot then brings the host up to the point where RequireList
// has run, and Lua evaluates an expression in its state. Cases that need outer files, or that
// expect the start to fail, call Mount, Init and Start themselves, since outer files are written
// after Mount and before Init. Frame-driven cases then step the runtime with Tick or raise pause,
// focus and quit on it.
TEST_F(HostTest, SearchPatternsKeepTheirOrderWithoutDuplicates) {
  // Two kinds of repeat are offered: Game/?.lua appears twice in the setting, and the Framework
  // pattern is already a built-in one. Each must appear once in the result, at its first position.
  Put("VexaSetting/LuaSetting.json",
      R"({"luaSearchPaths": ["Game/?.lua", "Vexa/Lua/Framework/?.lua", "Game/?.lua"], "luaConfigPath": "Config/?.lua"})");
  Put("Vexa/Lua/Framework/shared.lua", "return 'framework'");
  Put("Game/shared.lua", "return 'game'");
  Put("Game/only.lua", "return 'game only'");
  Put("Config/cfg.lua", "return 'config'");
  Put("Vexa/Lua/Framework/RequireList.lua", "");
  Boot();
  // The four built-in patterns lead, the setting's own follow, and luaConfigPath closes the list.
  const std::vector<std::string> expected = {"Vexa/LuaBinding/Lua/?.lua",
                                             "Vexa/Lua/Framework/?.lua",
                                             "Vexa/Lua/Thrift/?.lua",
                                             "Vexa/Lua/Utils/?.lua",
                                             "Game/?.lua",
                                             "Config/?.lua"};
  EXPECT_EQ(Host().luaLoader->SearchPaths(), expected);
  // Both Framework and Game hold this module; Framework sits at index 1 and Game at index 4, so
  // the earlier pattern wins.
  EXPECT_EQ(Lua("require 'shared'"), "framework");
  EXPECT_EQ(Lua("require 'only'"), "game only");
  EXPECT_EQ(Lua("require 'cfg'"), "config");
  // A name that already ends in .lua is not given the extension a second time.
  EXPECT_EQ(Host().luaLoader->m_FindFile("only.lua"), "Game/only.lua");
  // An empty name gives an empty path, not the nullopt of a failed search.
  EXPECT_EQ(Host().luaLoader->m_FindFile(""), "");
  // An absolute name skips the patterns and only gains its extension; no such file was put, so
  // existence is not checked here.
  EXPECT_EQ(Host().luaLoader->m_FindFile("/abs/x"), "/abs/x.lua");
  EXPECT_EQ(Host().luaLoader->m_FindFile("missing"), std::nullopt);
}

TEST_F(HostTest, BytecodePatternsFollowThePointerSize) {
  // LuaJIT bytecode as `luajit -b` writes it: string.dump of the compiled chunk.
  std::string bytecode;
  {
    // A separate state compiles the chunk, so the host's state does not exist yet. The true
    // argument strips debug information, and the three dots inside the chunk receive the module
    // name that require passes.
    lua::bind::LuaState s;
    bytecode = Eval(s, "return string.dump(loadstring(\"return 'from bytecode ' .. ... \"), true)");
  }
  // Stops here if the dump is not in LuaJIT's format, because the later checks would then fail for
  // an unrelated reason.
  ASSERT_EQ(bytecode.substr(0, 3), "\x1bLJ");
  // The setting still says Game/?.lua; with luaEncrypt 2 the host must swap the extension itself.
  Put("VexaSetting/LuaSetting.json", R"({"luaEncrypt": 2, "luaSearchPaths": ["Game/?.lua"]})");
  Put("Vexa/Lua/Framework/a/b.64bytes", bytecode);
  // A source twin in the same folder: if .lua were still searched, the require below could return
  // 'source'.
  Put("Vexa/Lua/Framework/a/b.lua", "return 'source'");
  Put("Vexa/Lua/Framework/RequireList.64bytes", "");
  Boot();
  // The .64bytes names used here hold only for a 64-bit process, so this is asserted before the
  // patterns.
  ASSERT_TRUE(lua::LuaScriptMgr::IsX64());
  EXPECT_EQ(Host().luaLoader->SearchPaths()[1], "Vexa/Lua/Framework/?.64bytes");
  // Built-in patterns fill indexes 0 to 3, so the first one from the settings is at 4.
  EXPECT_EQ(Host().luaLoader->SearchPaths()[4], "Game/?.64bytes");
  // The dot becomes a slash for the file lookup, but the chunk still receives the dotted name.
  EXPECT_EQ(Lua("require 'a.b'"), "from bytecode a.b");
}

// A patch that damaged a bytecode file must not crash every start: the outer copy is checked
// against its row in the outer checksum index before it is loaded.
TEST_F(HostTest, DamagedOuterBytecodeIsRefusedInFavourOfTheShippedCopy) {
  // Each dump comes from a fresh state, stripped, and returns its own text, so the result of
  // require tells which copy was loaded.
  auto dump = [](const std::string& text) {
    lua::bind::LuaState s;
    return Eval(s, "return string.dump(loadstring(\"return '" + text + "'\"), true)");
  };
  const std::string shipped = dump("shipped"), patched = dump("patched"), extra = dump("only outer");
  std::string damaged = patched;
  // XOR with a non-zero value changes each byte it touches. The length stays the same, so size
  // alone cannot reveal the damage.
  for (size_t at : {damaged.size() / 3, damaged.size() / 2, damaged.size() - 2}) damaged[at] ^= 0x5a;
  Put("VexaSetting/LuaSetting.json", R"({"luaEncrypt": 2})");
  Put("Vexa/Lua/Framework/RequireList.64bytes", "");
  Put("Vexa/Lua/Framework/town.64bytes", shipped);
  Mount();
  // The checksum is taken from the undamaged patch, as an index written along with that patch
  // would hold it.
  const std::string md5 = core::MD5Util::GetMD5FromBytes(patched);
  // All three rows carry the same sum, so only fine will match; town and lone hold damaged bytes.
  // The module unlisted is left out on purpose.
  const std::vector<uint8_t> index = vfs::pack::BuildChecksumIndex({{"Vexa/Lua/Framework/town.64bytes", md5},
                                                                    {"Vexa/Lua/Framework/lone.64bytes", md5},
                                                                    {"Vexa/Lua/Framework/fine.64bytes", md5}});
  PutOuter(vfs::RedundantFileCheckSumInfo::RedundantFileCheckSumInfoFB_RelativePath(),
           std::string(index.begin(), index.end()));
  // Four situations: town is damaged but has an inner copy, lone is damaged with nothing to fall
  // back on, fine is intact, and unlisted has no row at all.
  PutOuter("Vexa/Lua/Framework/town.64bytes", damaged);
  PutOuter("Vexa/Lua/Framework/lone.64bytes", damaged);
  PutOuter("Vexa/Lua/Framework/fine.64bytes", patched);
  PutOuter("Vexa/Lua/Framework/unlisted.64bytes", extra);
  Host().Init();
  Host().Start();
  EXPECT_EQ(Lua("require 'town'"), "shipped");
  // Falling back must not be silent: the refused outer copy is still logged as an error.
  EXPECT_TRUE(log().ContainsFragment(
      engine::LogLevel::Error, "the bytecode file 'Vexa/Lua/Framework/town.64bytes' does not match its checksum"));
  // pcall returns false and then the message; select(2, ...) keeps the message. Without an inner
  // copy, the require itself has to fail.
  const std::string lone = Lua("select(2, pcall(require, 'lone'))");
  EXPECT_NE(lone.find("the bytecode file 'Vexa/Lua/Framework/lone.64bytes' does not match its checksum"),
            std::string::npos)
      << lone;
  EXPECT_NE(lone.find("it is refused"), std::string::npos) << lone;
  EXPECT_EQ(Lua("require 'fine'"), "patched");
  // Without a row there is nothing to compare with, so the outer file loads as it is.
  EXPECT_EQ(Lua("require 'unlisted'"), "only outer");
}

TEST_F(HostTest, BytecodeOutsideAPhoneUses64BitFiles) {
  // The platform has to be set before Boot, since the extension is chosen while the host starts.
  platform = "Windows";
  Put("VexaSetting/LuaSetting.json", R"({"luaEncrypt": 2})");
  // The start file exists only as .64bytes, so the global can be set only if that extension was
  // searched.
  Put("Vexa/Lua/Framework/RequireList.64bytes", "started = true");
  Boot();
  EXPECT_EQ(Lua("started"), "true");
}

// The same path exists in both packages, so the search pattern cannot decide between them; the
// outer package must win.
TEST_F(HostTest, OuterPackageShadowsInnerModules) {
  Put("Vexa/Lua/Framework/town.lua", "return 'inner'");
  Put("Vexa/Lua/Framework/RequireList.lua", "");
  Mount();
  PutOuter("Vexa/Lua/Framework/town.lua", "return 'outer'");
  Host().Init();
  Host().Start();
  EXPECT_EQ(Lua("require 'town'"), "outer");
}

TEST_F(HostTest, SettingsAreWrittenToTheOuterPackageWhenAbsent) {
  Put("Vexa/Lua/Framework/RequireList.lua", "");
  // No settings file was put, so the start has to write one with the defaults.
  Boot();
  const fs::path written = Outer() / "VexaSetting" / "LuaSetting.json";
  ASSERT_TRUE(fs::exists(written));
  const lua::LuaSetting back = lua::LuaSetting::Parse(ReadFile(written));
  EXPECT_EQ(back.luaEncrypt, lua::LuaEncrypt::None);
  EXPECT_TRUE(back.luaSearchPaths.empty());
  // The next launch reads the record from there.
  WriteFile(written, R"({"luaSearchPaths": ["Next/?.lua"]})");
  // The restart drops the loaded settings; without it GetInstance could still return the record
  // from before the rewrite.
  RestartRuntime();
  vfs::FileSystemLauncher().Execute();
  EXPECT_EQ(lua::LuaSetting::GetInstance().luaSearchPaths, std::vector<std::string>{"Next/?.lua"});
  // The rewritten record has no luaEncrypt key, and a missing key leaves the default.
  EXPECT_EQ(lua::LuaSetting::GetInstance().luaEncrypt, lua::LuaEncrypt::None);
}

TEST_F(HostTest, BrokenSettingsFileStopsInit) {
  // A value of the wrong type only keeps its default; text that is no record stops the start.
  const lua::LuaSetting typed = lua::LuaSetting::Parse(R"({"luaEncrypt": "two", "luaConfigPath": "c"})");
  // The bad value affects its own key only: luaConfigPath, which comes after it, is still read.
  EXPECT_EQ(typed.luaEncrypt, lua::LuaEncrypt::None);
  EXPECT_EQ(typed.luaConfigPath, "c");
  EXPECT_TRUE(log().ContainsFragment(engine::LogLevel::Warning, "LuaSetting.json: the value of 'luaEncrypt'"));
  // The closing brace is missing, so the text is not JSON at all and no defaults are substituted.
  Put("VexaSetting/LuaSetting.json", R"({"luaEncrypt": 2)");
  Mount();
  EXPECT_THROW(Host().Init(), FormatException);
}

TEST_F(HostTest, LoaderEnvironmentAndChunkNames) {
  // The probe reads where as a global, which shows the environment it was loaded with. It also
  // needs debug, which the sandbox supplies through its __index to _G.
  Put("Vexa/Lua/Framework/env/probe.lua", "return { where = where, source = debug.getinfo(1, 'S').source }");
  Put("Vexa/Lua/Framework/plain.lua", "return where");
  // Order matters: the environment applies to modules loaded while it is set. probe is required
  // under the sandbox, and plain only after nil has put the globals back.
  Put("Vexa/Lua/Framework/RequireList.lua", R"(
    where = "global"
    LuaInternalFunction.SetLoaderEnv(nil)        -- nothing set yet: no change
    LuaInternalFunction.SetLoaderEnv(42)         -- ignored
    sandbox = setmetatable({ where = "sandbox" }, { __index = _G })
    LuaInternalFunction.SetLoaderEnv(sandbox)
    probe = require "env.probe"
    LuaInternalFunction.SetLoaderEnv(nil)
    plain = require "plain"
  )");
  Boot();
  EXPECT_EQ(Lua("probe.where"), "sandbox");
  // The chunk name is the module's slashed path without folder or extension, which is what error
  // positions later show.
  EXPECT_EQ(Lua("probe.source"), "@env/probe");
  EXPECT_EQ(Lua("plain"), "global");
  EXPECT_FALSE(Host()._loaderEnvChanged);
}

TEST_F(HostTest, MissingAndBrokenModulesFailInTheCallingScript) {
  Put("Vexa/Lua/Framework/broken.lua", "return (");
  Put("Vexa/Lua/Framework/RequireList.lua", R"(
    okMissing, missing = pcall(require, "no.such")
    okBroken, broken = pcall(require, "broken")
    ok, after = pcall(function() return 1 end)
  )");
  Boot();
  EXPECT_EQ(Lua("okMissing"), "false");
  // Both searchers report in one message: the host's loader with the slashed name, and the
  // standard preload searcher with the dotted one.
  EXPECT_NE(Lua("missing").find("no file 'no/such' in the virtual file system search paths"), std::string::npos);
  EXPECT_NE(Lua("missing").find("no field package.preload['no.such']"), std::string::npos);
  EXPECT_EQ(Lua("okBroken"), "false");
  EXPECT_NE(Lua("broken").find("broken:1:"), std::string::npos) << Lua("broken");
  // A failed load must leave the state usable for the calls that follow it.
  EXPECT_EQ(Lua("after"), "1");
}

TEST_F(HostTest, AsyncRequireRunsOneFrameLaterWithEachName) {
  Put("Vexa/Lua/Framework/one.lua", "loaded = (loaded or '') .. 'one;' return 1");
  Put("Vexa/Lua/Framework/two.lua", "loaded = (loaded or '') .. 'two;' return 2");
  // Both requests are made in frame 2, and done records the frame in which each callback runs.
  Put("Vexa/Lua/Framework/RequireList.lua", R"(
    got = ''
    local function done(name) got = got .. name .. '@' .. Time.frameCount .. ';' end
    function LuaGameAppUpdate()
      if Time.frameCount == 2 then
        LuaInternalFunction.AsyncRequire("one", done)
        LuaInternalFunction.AsyncRequire("two", done)
      end
    end
  )");
  Boot();
  Tick(2);
  // Frame 2 has made the requests, but neither module has run yet.
  EXPECT_EQ(Lua("loaded"), "nil");
  Tick(1);
  EXPECT_EQ(Lua("loaded"), "one;two;");
  // Both finish in frame 3, in the order requested, and each callback gets its own module's name.
  EXPECT_EQ(Lua("got"), "one@3;two@3;");
}

TEST_F(HostTest, LifecycleIsForwardedToTheEntryPoints) {
  Put("Vexa/Lua/Framework/RequireList.lua", R"(
    calls = { start = 0, update = 0, late = 0, fixed = 0 }
    events = ''
    function LuaGameAppStart() calls.start = calls.start + 1 end
    function LuaGameAppUpdate() calls.update = calls.update + 1 end
    function LuaGameAppLateUpdate() calls.late = calls.late + 1 end
    function LuaGameAppFixedUpdate() calls.fixed = calls.fixed + 1 end
    function LuaGameAppPause(p) events = events .. 'pause:' .. tostring(p) .. ';' end
    function LuaGameAppFocus(f) events = events .. 'focus:' .. tostring(f) .. ';' end
  )");
  Boot();
  EXPECT_EQ(Lua("calls.start"), "1");
  // At 0.02 seconds a frame, the fixed update is expected to run exactly once per frame, hence 5
  // for all three counters.
  Tick(5, 0.02);
  EXPECT_EQ(Lua("calls.update"), "5");
  EXPECT_EQ(Lua("calls.late"), "5");
  EXPECT_EQ(Lua("calls.fixed"), "5");
  rt().RaisePause(true);
  rt().RaiseFocus(false);
  EXPECT_EQ(Lua("events"), "pause:true;focus:false;");
  // Replaced after start: the cached function keeps being called.
  Exec("function LuaGameAppUpdate() calls.update = -100 end");
  // A lookup by name on each frame would call the replacement and leave -100; the cached function
  // takes the count from 5 to 6.
  Tick(1);
  EXPECT_EQ(Lua("calls.update"), "6");
  // The quit entry point is looked up when the application quits.
  Exec("function LuaGameAppQuit() PlayerPrefs.SetInt('quitSeen', 1) end");
  rt().RaiseQuit();
  // The script leaves its mark in the preferences, so the check needs no Lua call after the quit.
  EXPECT_EQ(engine::Prefs::GetInt("quitSeen"), 1);
}

TEST_F(HostTest, MissingEntryPointsAreSkipped) {
  Put("Vexa/Lua/Framework/RequireList.lua", "x = 1");
  Boot();
  // Three frames rather than one, so that a notice repeated per frame would break the count of one
  // below.
  Tick(3);
  rt().RaisePause(true);
  rt().RaiseFocus(true);
  rt().RaiseQuit();
  EXPECT_EQ(log().Count(engine::LogLevel::Exception), 0u);
  // Each optional entry point is noted once, for developers only; a start logs no warning.
  EXPECT_EQ(log().Count(engine::LogLevel::Warning), 0u);
  const std::vector<std::string> debug = log().Lines(engine::LogLevel::Debug);
  for (const char* name : {"LuaGameAppStart", "LuaGameAppUpdate", "LuaGameAppFixedUpdate", "LuaGameAppLateUpdate",
                           "LuaGameAppPause", "LuaGameAppFocus", "LuaGameAppQuit"})
    EXPECT_EQ(std::count(debug.begin(), debug.end(), std::string("Lua entry point '") + name + "' is not defined"), 1)
        << name;
}

TEST_F(HostTest, ScriptErrorInAnEntryPointEndsThatPassOnly) {
  Put("Vexa/Lua/Framework/RequireList.lua", R"(
    n = 0
    function LuaGameAppUpdate() n = n + 1; if n == 2 then error("update failed") end end
  )");
  Boot();
  Tick(3);
  // n is raised before the error, so 3 means the frame after the failing one still called the
  // function.
  EXPECT_EQ(Lua("n"), "3");
  const auto errors = log().Lines(engine::LogLevel::Exception);
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_NE(errors[0].find("LuaException: RequireList:3: update failed"), std::string::npos) << errors[0];
  EXPECT_NE(errors[0].find("stack traceback:"), std::string::npos);
}

TEST_F(HostTest, StartFileErrorsStopStart) {
  // The only file is not RequireList, so Init passes and the failure belongs to Start.
  Put("Other.lua", "");
  Mount();
  Host().Init();
  try {
    Host().Start();
    FAIL() << "expected a script error";
  } catch (const LuaException& e) {
    EXPECT_EQ(e.LuaMessage(), "cannot open RequireList");
  }
}

TEST_F(HostTest, StartFileRuntimeErrorSurfaces) {
  // The chunk compiles but fails when run, on its second line, unlike the start file that cannot
  // be opened.
  Put("Vexa/Lua/Framework/RequireList.lua", "local t = nil\nreturn t.field");
  Mount();
  Host().Init();
  try {
    Host().Start();
    FAIL() << "expected a script error";
  } catch (const LuaException& e) {
    EXPECT_NE(e.LuaMessage().find("RequireList:2: attempt to index"), std::string::npos) << e.LuaMessage();
  }
}

TEST_F(HostTest, BinderIsRequired) {
  Mount();
  // Cleared before Init, which has to refuse a host without a binder.
  Host().binder = nullptr;
  try {
    Host().Init();
    FAIL();
  } catch (const std::exception& e) {
    EXPECT_STREQ(e.what(), "Please generate LuaBinder files first!");
  }
}

TEST_F(HostTest, ScriptRoutinesWaitFramesAndSeconds) {
  // The first routine runs up to its first wait as soon as it is started, so its opening entry
  // carries frame 0. The second is stopped before its wait ends and must never reach the trace.
  Put("Vexa/Lua/Framework/RequireList.lua", R"(
    trace = ''
    Routine.Start(function(tag)
      trace = trace .. tag .. Time.frameCount .. ';'
      Routine.WaitFrames(2)
      trace = trace .. 'frames' .. Time.frameCount .. ';'
      Routine.Wait(0.1)
      trace = trace .. 'seconds' .. Time.frameCount .. ';'
      error('routine boom')
    end, 'start')
    stopped = Routine.Start(function() Routine.WaitFrames(1); trace = trace .. 'never;' end)
    Routine.Stop(stopped)
  )");
  Boot();
  Tick(10, 0.02);
  // WaitFrames(2) resumes in frame 2; Wait(0.1) at 0.02 seconds a frame takes five more, giving
  // frame 7.
  EXPECT_EQ(Lua("trace"), "start0;frames2;seconds7;");
  // A routine that ended with an error and one that was stopped both leave the count.
  EXPECT_EQ(Lua("Routine.Count()"), "0");
  EXPECT_TRUE(log().ContainsFragment(engine::LogLevel::Error, "routine boom"));
  EXPECT_NE(Lua("select(2, pcall(Routine.Wait, 1))").find("can only be called inside a routine"), std::string::npos);
}

}  // namespace
}  // namespace vexa::test
