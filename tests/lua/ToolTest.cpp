// `vexa lua` and `vexa run` end to end: archives built by the pack library, the real binary.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "asset/pack/BundlePack.h"
#include "support/RuntimeFixture.h"
#include "vfs/pack/AppArchivePack.h"

namespace vexa::test {
namespace {

namespace fs = std::filesystem;

struct Result {
  int code;
  std::string out;
  std::string err;
};

class Tool : public ::testing::Test {
 protected:
  void SetUp() override {
    vexa_ = fs::path(VEXA_TEST_BINARY_DIR) / "tools" / "vexa" / "vexa";
    source_ = VEXA_TEST_SOURCE_DIR;
  }
  std::string Pack(const fs::path& content) {
    const std::string app = (dir_ / "app.apk").string();
    vfs::pack::PackOptions options;
    options.buildId = "tool-test";
    // A sample with a bundle description next to it ships its bundles, as the demo packs it.
    const fs::path bundles = content.string() + ".bundles.json";
    if (fs::exists(bundles)) {
      const auto config = asset::pack::ParseBundlesConfig(ReadFile(bundles));
      asset::pack::BuildAppArchiveWithBundles(content.string(), config, app, options);
    } else {
      vfs::pack::BuildAppArchive(content.string(), app, options);
    }
    return app;
  }
  Result Run(const std::string& args) {
    const fs::path out = dir_ / "out.txt", err = dir_ / "err.txt";
    const std::string cmd = vexa_.string() + " " + args + " >" + out.string() + " 2>" + err.string();
    const int status = std::system(cmd.c_str());
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, ReadFile(out), ReadFile(err)};
  }
  std::string Quote(const std::string& s) {
    std::string q = "'";
    for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return q + "'";
  }
  TempDir dir_;
  fs::path vexa_, source_;
};

TEST_F(Tool, LuaRunsAChunkWithTheBoundTypes) {
  WriteFile(dir_ / "content" / "Data" / "hello.txt", "from the archive");
  const std::string app = Pack(dir_ / "content");
  const std::string data = (dir_ / "data").string();
  Result r = Run("lua --app " + app + " --data " + data + " -e " +
                 Quote("Debug.Log(VFileSystem.ReadAllText('Data/hello.txt'), Vector3.New(1, 2, 3)) "
                       "function LuaGameAppUpdate() if Time.frameCount == 3 then Debug.Log('frame 3'); Application.Quit() end end"));
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_NE(r.out.find("from the archive (1.00, 2.00, 3.00)"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("frame 3"), std::string::npos) << r.out;

  // A file in place of the start file; the frame budget ends the run.
  WriteFile(dir_ / "script.lua", "n = 0\nfunction LuaGameAppUpdate() n = n + 1 end\nfunction LuaGameAppQuit() Debug.Log('frames ' .. n) end");
  r = Run("lua --app " + app + " --data " + data + " --frames 4 " + (dir_ / "script.lua").string());
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_NE(r.out.find("frames 4"), std::string::npos) << r.out;
}

TEST_F(Tool, LuaReportsScriptErrorsWithATraceback) {
  WriteFile(dir_ / "content" / "x.txt", "x");
  const std::string app = Pack(dir_ / "content");
  const std::string data = (dir_ / "data").string();
  Result r = Run("lua --app " + app + " --data " + data + " -e " + Quote("local function f() error('boom') end f()"));
  EXPECT_EQ(r.code, 1);
  EXPECT_NE(r.err.find("boom"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("stack traceback:"), std::string::npos) << r.err;
  r = Run("lua --app " + app + " --data " + data + " -e " + Quote("function LuaGameAppUpdate() error('tick failed') end"));
  EXPECT_EQ(r.code, 1);
  EXPECT_NE(r.err.find("tick failed"), std::string::npos) << r.err;
  r = Run("lua --app " + (dir_ / "missing.apk").string() + " --data " + data + " -e 'x = 1'");
  EXPECT_EQ(r.code, 1);
}

TEST_F(Tool, RunPlaysTheSampleTown) {
  const std::string app = Pack(source_ / "samples" / "town");
  const std::string data = (dir_ / "data").string();
  Result r = Run("run --app " + app + " --data " + data + " --frames 600");
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_NE(r.out.find("[town] founded Riverside"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("[town] built Market at (0.00, 0.00, 6.00) from its template (2 parts; 3 buildings)"),
            std::string::npos) << r.out;
  EXPECT_NE(r.out.find("[events] UI_EVENT_Play_UIEffect from Market (GameObject) with 1"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("[town] a second house template arrived asynchronously: Art/Buildings/House"), std::string::npos)
      << r.out;
  EXPECT_NE(r.out.find("[net] no game server configured; playing offline"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("[town] Weather loaded one frame later"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("[economy] day 3: +14 gold"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("[town] goodbye after"), std::string::npos) << r.out;
  EXPECT_TRUE(fs::exists(dir_ / "data" / "OuterPackage" / "Saves" / "town.pb"));
  // The second launch reads the save back.
  r = Run("run --app " + app + " --data " + data + " --frames 600");
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_NE(r.out.find("[economy] loaded a save with 143 gold"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("[economy] launch #2"), std::string::npos) << r.out;
}

}  // namespace
}  // namespace vexa::test
