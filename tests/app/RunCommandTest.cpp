// `vexa run` as the game's start: the real binary on an app whose scripts drive the update
// through the start scene's HotFix against a content server on 127.0.0.1.
#include <gtest/gtest.h>

#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "asset/pack/BundlePack.h"
#include "hotfix/pack/PatchPack.h"
#include "http/ContentServer.h"
#include "support/TempDir.h"
#include "support/Tool.h"

namespace vexa::app::test {
namespace {

namespace fs = std::filesystem;
using vexa::test::ReadFile;
using vexa::test::RunVexa;
using vexa::test::ToolRun;
using vexa::test::WriteFile;

// The coroutine polls once a frame until the update screen's `isFinished` text reads "1", and only
// then logs the title and slider and quits. `LuaGameAppStart` itself returns at once, so sign-in
// is logged while the update is still under way.
constexpr const char* kRequireList = R"(
local hotfix
function LuaGameAppStart()
  hotfix = GameObject.Find("HotFix"):GetComponent("HotFix")
  hotfix:StartHotFix()
  Routine.Start(function()
    while hotfix.isFinished.text ~= "1" do Routine.WaitFrames(1) end
    Debug.Log("[game] " .. hotfix.title.text .. ", slider " .. hotfix.ui.value)
    Application.Quit()
  end)
end
function LuaGameAppSDKSignIn(id) Debug.Log("[game] sign-in '" .. id .. "'") end
)";

class RunCommand : public ::testing::Test {
 protected:
  void SetUp() override {
    http::ContentServerOptions options;
    options.root = (dir_ / "cdn").string();
    fs::create_directories(options.root);
    server_ = std::make_unique<http::ContentServer>(options);
    server_->Start();
    // Version 1.0 as shipped, 1.1 with one more file.
    for (const char* v : {"1.0", "1.1"}) {
      const fs::path tree = dir_ / "trees" / v;
      WriteFile(tree / "VexaSetting/LuaSetting.json", R"({"luaSearchPaths": ["Lua/?.lua"]})");
      WriteFile(tree / "Lua/RequireList.lua", kRequireList);
      WriteFile(tree / "Data/Hello.json", R"({"hello": 1})");
    }
    // News.txt exists only in 1.1, so finding it in the data folder later shows that the patch was
    // downloaded and unpacked.
    WriteFile(dir_ / "trees/1.1/Data/News.txt", std::string(5000, 'n'));
    hotfix::pack::PatchOptions patch;
    patch.fromVersion = "1.0";
    patch.toVersion = "1.1";
    size_ = hotfix::pack::BuildPatch((dir_ / "trees/1.0").string(), (dir_ / "trees/1.1").string(), options.root, patch)
                .size;
    // The app is a copy of the 1.0 tree, so the config written below goes into the archive without
    // changing the trees the patch was built from.
    const fs::path app = dir_ / "app";
    fs::copy(dir_ / "trees/1.0", app, fs::copy_options::recursive);
    // The inner braces around the URL make a JSON array of one string, while the outer pairs
    // become the members of an object.
    const nlohmann::json config = {{"serverUrls", {server_->BaseUrl()}}, {"ver", "1.0"}, {"openHotfix", true}};
    WriteFile(app / "VexaSetting/BuildinSetting/HotfixLocalConfig.json", config.dump());
    vfs::pack::PackOptions pack;
    pack.buildId = "run-command";
    asset::pack::BuildAppArchiveWithBundles(
        app.string(), asset::pack::ParseBundlesConfig(R"({"bundles": [{"name": "data", "assets": ["Data/Hello"]}]})"),
        App(), pack);
  }
  std::string App() const { return (dir_ / "app.apk").string(); }
  // Successive calls in one test share the `--data` folder, so a run starts from whatever the run
  // before it left there. `extra` goes after the common arguments.
  ToolRun Run(std::vector<std::string> extra) {
    std::vector<std::string> args = {"run", "--app", App(), "--data", (dir_ / "data").string(), "--frames", "600"};
    args.insert(args.end(), extra.begin(), extra.end());
    return RunVexa(args);
  }
  vexa::test::TempDir dir_;
  std::unique_ptr<http::ContentServer> server_;
  int64_t size_ = 0;
};

// Three runs build on each other: a refused update, which must leave 1.0 in place so that the box
// appears again, then an accepted one, then a start that finds 1.1 installed.
TEST_F(RunCommand, TheUpdateScreenIsEchoedAndItsBoxAnsweredThroughTheInterface) {
  // The size is whole kilobytes, rounded down by the integer division: a patch of 2500 bytes would
  // show as 2kb.
  const std::string box =
      "[update] box: 强制更新，当前版本：1.0,目标版本：1.1,文件大小：" + std::to_string(size_ / 1024) + "kb [OK]";
  // No: the forced update cannot be cancelled, so the game cannot go on.
  ToolRun r = Run({"--answer", "no"});
  EXPECT_EQ(r.code, 1) << r.out << r.err;
  EXPECT_NE(r.out.find(box), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("[update] Cancel cannot be pressed here"), std::string::npos) << r.out;
  // The script logs its title line only after the update finishes, so a refused update must not
  // produce it.
  EXPECT_EQ(r.out.find("[game] 当前版本"), std::string::npos) << r.out;

  r = Run({"--answer", "yes"});
  ASSERT_EQ(r.code, 0) << r.out << r.err;
  // Each search begins just past the previous match, so the lines must appear in this order,
  // though others may stand between them.
  std::size_t at = 0;
  for (const std::string& line : {std::string(">>>>>>>"), std::string("[game] sign-in ''"),
                                  std::string("[update] title: 版本对比中"), box, std::string("[update] pressed OK"),
                                  std::string("OnUnzipSuc:1.1"), std::string("[game] 当前版本：1.1, slider 1"),
                                  std::string("[update] tip: 更新完成"), std::string("[update] finished")}) {
    const std::size_t found = r.out.find(line, at);
    ASSERT_NE(found, std::string::npos) << line << "\n" << r.out;
    at = found + line.size();
  }
  EXPECT_EQ(ReadFile(dir_ / "data/OuterPackage/Data/News.txt"), std::string(5000, 'n'));
  // The bundle index is read at start-up and once more after the patch was unpacked.
  size_t indexLoads = 0;
  for (size_t p = r.out.find("hash2Bundle Count:"); p != std::string::npos; p = r.out.find("hash2Bundle Count:", p + 1))
    ++indexLoads;
  EXPECT_EQ(indexLoads, 2u) << r.out;

  // Updated: the next start asks nothing; the minimal bootstrap writes no device line and
  // calls no sign-in entry.
  r = Run({"--answer", "no", "--bootstrap", "minimal"});
  // The answer is "no" on purpose: had the box come up again, this run would have ended with code
  // 1 like the first.
  ASSERT_EQ(r.code, 0) << r.out << r.err;
  EXPECT_EQ(r.out.find("[update] box:"), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find(">>>>>>>"), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find("sign-in"), std::string::npos) << r.out;
  // The slider stays at 0 because nothing was downloaded, against 1 after the real update.
  EXPECT_NE(r.out.find("[game] 当前版本：1.1, slider 0"), std::string::npos) << r.out;
}

}  // namespace
}  // namespace vexa::app::test
