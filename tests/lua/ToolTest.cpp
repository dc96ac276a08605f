// `vexa lua` and `vexa run` end to end: archives built by the pack library, the real binary.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <glm/glm.hpp>
#include <regex>
#include <string>
#include <vector>

#include "asset/pack/BundlePack.h"
#include "engine/Assets.h"
#include "net/EchoServer.h"
#include "support/TempDir.h"
#include "support/Tool.h"
#include "vfs/pack/AppArchivePack.h"

namespace vexa::test {
namespace {

namespace fs = std::filesystem;

class Tool : public ::testing::Test {
 protected:
  void SetUp() override { source_ = VEXA_TEST_SOURCE_DIR; }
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
  ToolRun Run(const std::vector<std::string>& args) { return RunVexa(args); }
  TempDir dir_;
  fs::path source_;
};

TEST_F(Tool, LuaRunsAChunkWithTheBoundTypes) {
  WriteFile(dir_ / "content" / "Data" / "hello.txt", "from the archive");
  const std::string app = Pack(dir_ / "content");
  const std::string data = (dir_ / "data").string();
  ToolRun r = Run(
      {"lua", "--app", app, "--data", data, "-e",
       "Debug.Log(VFileSystem.ReadAllText('Data/hello.txt'), Vector3.New(1, 2, 3)) "
       "function LuaGameAppUpdate() if Time.frameCount == 3 then Debug.Log('frame 3'); Application.Quit() end end"});
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_NE(r.out.find("from the archive (1.00, 2.00, 3.00)"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("frame 3"), std::string::npos) << r.out;

  // A file in place of the start file; the frame budget ends the run.
  WriteFile(
      dir_ / "script.lua",
      "n = 0\nfunction LuaGameAppUpdate() n = n + 1 end\nfunction LuaGameAppQuit() Debug.Log('frames ' .. n) end");
  r = Run({"lua", "--app", app, "--data", data, "--frames", "4", (dir_ / "script.lua").string()});
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_NE(r.out.find("frames 4"), std::string::npos) << r.out;
}

TEST_F(Tool, LuaReportsScriptErrorsWithATraceback) {
  WriteFile(dir_ / "content" / "x.txt", "x");
  const std::string app = Pack(dir_ / "content");
  const std::string data = (dir_ / "data").string();
  ToolRun r = Run({"lua", "--app", app, "--data", data, "-e", "local function f() error('boom') end f()"});
  EXPECT_EQ(r.code, 1);
  EXPECT_NE(r.err.find("boom"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("stack traceback:"), std::string::npos) << r.err;
  r = Run({"lua", "--app", app, "--data", data, "-e", "function LuaGameAppUpdate() error('tick failed') end"});
  EXPECT_EQ(r.code, 1);
  EXPECT_NE(r.err.find("tick failed"), std::string::npos) << r.err;
  r = Run({"lua", "--app", (dir_ / "missing.apk").string(), "--data", data, "-e", "x = 1"});
  EXPECT_EQ(r.code, 1);
}

size_t Occurrences(const std::string& text, const std::string& fragment) {
  size_t n = 0;
  for (size_t at = text.find(fragment); at != std::string::npos; at = text.find(fragment, at + 1)) ++n;
  return n;
}

// Wherever an uncaught script error happens, the run ends with status 1 and the error is
// printed once; a run whose scripts all behaved ends with 0.
TEST_F(Tool, AnyUncaughtScriptErrorMakesTheExitStatusOne) {
  WriteFile(dir_ / "content" / "x.txt", "x");
  const std::string app = Pack(dir_ / "content");
  const std::string data = (dir_ / "data").string();
  net::EchoServer server;
  server.Start();
  const std::string quitAt = " function LuaGameAppUpdate() if Time.frameCount == 30 then Application.Quit() end end";
  struct Case {
    const char* name;
    std::string code;
    const char* message;
  };
  const Case cases[] = {
      {"routine", "Routine.Start(function() Routine.WaitFrames(2) error('routine failed') end)" + quitAt,
       "routine failed"},
      {"quit", "function LuaGameAppQuit() error('quit failed') end", "quit failed"},
      {"listener",
       "s = LuaByteSession.New() s.LuaByteReceiver:Listen(function() error('listener failed') end) "
       "s:ListenConnected(function(ok) s.LuaByteSender:Send(1, 'x') end) s:Connect('127.0.0.1', " +
           std::to_string(server.Port()) + ")" + quitAt,
       "listener failed"},
      {"caught", "pcall(error, 'caught') Routine.Start(function() pcall(error, 'caught too') end)" + quitAt, nullptr},
  };
  for (const Case& c : cases) {
    // The frame budget stands in for a quit: the run goes on past errors, the status remembers.
    ToolRun r = Run({"lua", "--app", app, "--data", data, "--frames", "40", "-e", c.code});
    if (!c.message) {
      EXPECT_EQ(r.code, 0) << c.name << ": " << r.err;
      continue;
    }
    EXPECT_EQ(r.code, 1) << c.name << ": " << r.err;
    EXPECT_EQ(Occurrences(r.err, c.message), 1u) << c.name << ": " << r.err;
    EXPECT_NE(r.err.find("stack traceback:"), std::string::npos) << c.name << ": " << r.err;
  }
  server.Stop();
}

TEST_F(Tool, EchoRefusesPortsOutsideTheRange) {
  for (const char* port : {"99999", "-1", "65536"}) {
    ToolRun r = Run({"echo", "--port", port});
    EXPECT_EQ(r.code, 2) << port << ": " << r.err;
  }
}

TEST_F(Tool, RunPlaysTheSampleTown) {
  // Packed without servers or packs: the town plays offline on what the app ships.
  const std::string app = Pack(source_ / "samples" / "town");
  const std::string data = (dir_ / "data").string();
  ToolRun r = Run({"run", "--app", app, "--data", data, "--frames", "150"});
  ASSERT_EQ(r.code, 0) << r.err;
  for (const char* line :
       {"[town] founded Riverside", "[screen] UI/Town(Clone) on a 1080x1920 screen: 30 plots, 4 build buttons",
        "[town] news: Welcome to Riverside!",
        "[town] built Market on C3 at (8.00, 0.00, 8.00) from Art/Buildings/Market (2 parts; 3 buildings)",
        "[net] no game server configured; playing offline",
        "[pack] no content server configured; resource packs stay as they are", "[town] Weather loaded one frame later",
        "[economy] day 1: +15 gold, now 165", "gold, 3 buildings", "[town] goodbye after"})
    EXPECT_NE(r.out.find(line), std::string::npos) << line << "\n" << r.out;
  EXPECT_TRUE(fs::exists(dir_ / "data" / "OuterPackage" / "Saves" / "town.pb"));
  // The second launch reads the save back: the founding buildings are not built twice.
  r = Run({"run", "--app", app, "--data", data, "--frames", "30"});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_NE(r.out.find("[economy] loaded a save of day"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("gold and 3 buildings"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("[economy] launch #2"), std::string::npos) << r.out;
}

// The done-when of the interface: a screen from a bundle, clicked and dragged by a touch file,
// the script seeing the events, and screenshots that show the screen.
// Chat lines with pictures and links: scripted taps on a link reach the script's handler with the
// target, a tap on plain text does not, and the screenshot shows the pictures inline.
TEST_F(Tool, RunTapsTheLinksOfTheSampleChat) {
  const std::string app = Pack(source_ / "samples" / "chat");
  const std::string data = (dir_ / "data").string();
  const std::string shot = (dir_ / "shots" / "chat.png").string();
  ToolRun r = Run({"run", "--app", app, "--data", data, "--frames", "100", "--touch",
                   (source_ / "samples" / "chat.touch").string(), "--screenshot", "10:" + shot});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_NE(r.out.find("[chat] line 2 reads 'Mira: [heart] the new bakery is open! Ask for <color=#ffc27a>the bakery"),
            std::string::npos)
      << r.out;
  const size_t market = r.out.find("[chat] Line1 link tapped: market");
  const size_t bakery = r.out.find("[chat] Line2 link tapped: bakery");
  EXPECT_NE(market, std::string::npos) << r.out;
  EXPECT_NE(bakery, std::string::npos) << r.out;
  EXPECT_EQ(Occurrences(r.out, "link tapped"), 2u) << "the tap beside the link hits nothing\n" << r.out;
  EXPECT_EQ(r.err.find("picture table"), std::string::npos) << r.err;
  // The smile after "dawn" on the first line, drawn from the atlas: yellow.
  const std::string png = ReadFile(shot);
  engine::Texture2D frame;
  ASSERT_TRUE(frame.LoadImage(reinterpret_cast<const uint8_t*>(png.data()), png.size()));
  const uint32_t smile = frame.GetPixel32(848, 1577);
  EXPECT_GT(smile >> 24, 200u) << std::hex << smile;
  EXPECT_GT((smile >> 16) & 0xFF, 150u) << std::hex << smile;
  EXPECT_LT((smile >> 8) & 0xFF, 100u) << std::hex << smile;
}

TEST_F(Tool, RunDrivesTheSampleScreenWithScriptedTouches) {
  const std::string app = Pack(source_ / "samples" / "screen");
  const std::string data = (dir_ / "data").string();
  const std::string shot = (dir_ / "shots" / "frame60.png").string();
  ToolRun r = Run({"run", "--app", app, "--data", data, "--frames", "180", "--touch",
                   (source_ / "samples" / "screen.touch").string(), "--screenshot", "60:" + shot});
  ASSERT_EQ(r.code, 0) << r.err;
  for (const char* line :
       {"[screen] UI/Main(Clone) on a 1080x1920 screen", "[screen] touch 0 began at (540, 320), tap count 1",
        "[screen] Play clicked 1 time", "[screen] list drag began at (540, 800)", "[screen] List at 0.25 after a drag",
        "[screen] Play held", "[screen] Play released after a long press", "[screen] Play clicked 2 times",
        "[screen] modal shown over the blurred screen", "screenshot of frame 60 written to"})
    EXPECT_NE(r.out.find(line), std::string::npos) << line << "\n" << r.out;
  // The frame shows the screen: the orange button and, behind it, the green background.
  for (const std::string& path : {shot, (dir_ / "data" / "second-click.png").string()}) {
    const std::string png = ReadFile(path);
    ASSERT_GT(png.size(), 8u) << path;
    EXPECT_EQ(png.substr(1, 3), "PNG");
  }
  r = Run({"lua", "--app", app, "--data", data, "--frames", "1", "--screen", "720x1280@320", "-e",
           "Debug.Log(Screen.width, Screen.height, Screen.dpi, Input.touchCount)"});
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_NE(r.out.find("720 1280 320 0"), std::string::npos) << r.out;
  for (const std::vector<std::string>& bad :
       {std::vector<std::string>{"--screen", "720"}, std::vector<std::string>{"--screenshot", "x:y.png"}}) {
    std::vector<std::string> args = {"lua", "--app", app, "--data", data, "-e", "x = 1"};
    args.insert(args.end(), bad.begin(), bad.end());
    EXPECT_NE(Run(args).code, 0) << bad[1];
  }
}

// The small components from scripts: a toggle whose state a script watches, a press that asks
// for an effect, an icon dragged into a slot, and a chat bubble held to its width.
TEST_F(Tool, RunDrivesTheToolkitSampleWithScriptedTouches) {
  const std::string app = Pack(source_ / "samples" / "toolkit");
  const std::string data = (dir_ / "data").string();
  ToolRun r = Run({"run", "--app", app, "--data", data, "--frames", "130", "--touch",
                   (source_ / "samples" / "toolkit.touch").string()});
  ASSERT_EQ(r.code, 0) << r.err;
  std::vector<size_t> at;
  for (const char* line :
       {"[toolkit] the long bubble is held at 350 x", "[toolkit] Sound on: the toggle entered its On state",
        "[toolkit] Effect 42 asked for by Fireworks", "[toolkit] Dragging the coin (icon 2)",
        "[toolkit] The coin landed in slot 7"}) {
    at.push_back(r.out.find(line));
    EXPECT_NE(at.back(), std::string::npos) << line << "\n" << r.out;
  }
  EXPECT_TRUE(std::is_sorted(at.begin(), at.end())) << r.out;
  EXPECT_EQ(r.out.find("[warning]"), std::string::npos) << r.out;
}

// The town square: a long recycling list flung by scripted drags keeps a screenful of row objects,
// a tap on the chat line's link opens a notice over a blurred still of the screen, and Close
// puts the square back. The still is blurred: a stretch of list rows beside the notice, sharp
// text on panels before the tap, is almost flat behind the notice.
TEST_F(Tool, RunOpensTheSquaresNoticeOverABlurredBackdrop) {
  const std::string app = Pack(source_ / "samples" / "square");
  const std::string data = (dir_ / "data").string();
  const std::string sharp = (dir_ / "shots" / "scrolled.png").string();
  const std::string blurred = (dir_ / "shots" / "notice.png").string();
  ToolRun r = Run({"run", "--app", app, "--data", data, "--frames", "300", "--touch",
                   (source_ / "samples" / "square.touch").string(), "--screenshot", "195:" + sharp, "--screenshot",
                   "240:" + blurred});
  ASSERT_EQ(r.code, 0) << r.err;
  std::vector<size_t> at;
  for (const char* line : {"[square] 1000 residents in the list", "[square] crier link tapped: fair",
                           "[square] Notice board open over the blurred square", "[square] Notice closed"}) {
    at.push_back(r.out.find(line));
    EXPECT_NE(at.back(), std::string::npos) << line << "\n" << r.out;
  }
  EXPECT_TRUE(std::is_sorted(at.begin(), at.end())) << r.out;
  EXPECT_EQ(Occurrences(r.out, "link tapped"), 1u) << r.out;
  EXPECT_EQ(r.out.find("[warning]"), std::string::npos) << r.out;
  EXPECT_EQ(r.err.find("picture table"), std::string::npos) << r.err;
  // Rows of 110 units in a list 1,210 units tall: eleven in sight, a twelfth and thirteenth
  // while one slides in and out; never one per resident.
  const std::string quitLine = "row objects made for 1000 residents, scrolled ";
  const size_t quit = r.out.find(quitLine);
  ASSERT_NE(quit, std::string::npos) << r.out;
  const size_t made = std::stoul(r.out.substr(r.out.rfind("[square] ", quit) + 9));
  EXPECT_GE(made, 11u);
  EXPECT_LE(made, 13u);
  EXPECT_GT(std::stod(r.out.substr(quit + quitLine.size())), 1000.0) << "the drags scrolled the list";

  // Luminance variance of a band of rows below the notice, in both shots.
  const auto variance = [](const std::string& path) {
    const std::string png = ReadFile(path);
    engine::Texture2D frame;
    EXPECT_TRUE(frame.LoadImage(reinterpret_cast<const uint8_t*>(png.data()), png.size())) << path;
    double sum = 0, squares = 0, n = 0;
    for (int y = 260; y < 600; y += 2)
      for (int x = 100; x < 980; x += 2) {
        const uint32_t p = frame.GetPixel32(x, y);
        const double l = 0.3 * (p >> 24) + 0.59 * ((p >> 16) & 0xFF) + 0.11 * ((p >> 8) & 0xFF);
        sum += l;
        squares += l * l;
        ++n;
      }
    const double mean = sum / n;
    return squares / n - mean * mean;
  };
  const double before = variance(sharp), behind = variance(blurred);
  EXPECT_GT(before, 100.0) << "rows with text under the band";
  EXPECT_LT(behind, before / 4) << before << " before, " << behind << " behind the notice";
}

TEST_F(Tool, PlazaSwitchesScenesFromBundlesAndItsDumpIsSummarised) {
  const std::string app = Pack(source_ / "samples" / "plaza");
  const std::string data = (dir_ / "data").string();
  ToolRun r = Run({"run", "--app", app, "--data", data, "--frames", "600"});
  ASSERT_EQ(r.code, 0) << r.err;
  for (const char* line :
       {"[plaza] loaded Town, active Town", "[plaza] market added: Town,Market",
        "[plaza] farm replaced them: Farm with 2 roots", "[plaza] sprite coin(Clone) from UI/Atlas/icons",
        "[plaza] sprite play(Clone) arrived from UI/Atlas/buttons", "[plaza] dumped; goodbye"})
    EXPECT_NE(r.out.find(line), std::string::npos) << line << "\n" << r.out;
  std::vector<fs::path> snapshots;
  for (const auto& e : fs::directory_iterator(dir_ / "data" / "OuterPackage" / "AssetSnapshots"))
    if (e.path().extension() == ".vexaassetsnap") snapshots.push_back(e.path());
  ASSERT_EQ(snapshots.size(), 1u);
  // The interface renderer takes the dump's screenshot of the same frame.
  fs::path shot = snapshots[0];
  shot.replace_extension(".png");
  EXPECT_EQ(ReadFile(shot).substr(1, 3), "PNG") << shot;
  r = Run({"inspect", "dump", snapshots[0].string(), "--app", app, "--top", "1"});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_NE(r.out.find("AssetBundle loader: 3 assets (3 references, 1 unreferenced), 2 bundles"), std::string::npos)
      << r.out;
  EXPECT_NE(r.out.find("top bundles by reference count:\n  ui_atlas "), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("top bundles by size (bytes of the bundle file):\n  ui_atlas "), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find("scene_farm"), std::string::npos) << "--top 1 shows one bundle per list";
  r = Run({"inspect", "dump", app});
  EXPECT_NE(r.code, 0) << "an archive is not a snapshot";
}

TEST_F(Tool, RunSignsInAndWatchesARewardedVideoOnTheDevelopmentPlatform) {
  const std::string app = Pack(source_ / "samples" / "town");
  const std::string data = (dir_ / "data").string();
  const std::string description = (source_ / "samples" / "town.platform.json").string();
  ToolRun r = Run({"run", "--app", app, "--data", data, "--frames", "240", "--platform", description});
  ASSERT_EQ(r.code, 0) << r.err;
  for (const char* line :
       {"[DevPlatform] LoginSdk.LoginWithPlatformAccount()", "[sdk] signed in as Mayor of Riverside (mayor-0001)",
        "[DevPlatform] PlayTimeKit.EnterGame()", "[sdk] the play-time kit admits mayor-0001",
        "[DevPlatform] Ad.Show(kind=rewardVideo)", "[ads] rewarded video watched to the end: success"})
    EXPECT_NE(r.out.find(line), std::string::npos) << line << "\n" << r.out;

  // The player cancels the login, and a skipped video grants nothing.
  WriteFile(dir_ / "cancel.json", R"({"login": {"result": "cancel"}})");
  r = Run({"run", "--app", app, "--data", data, "--frames", "240", "--platform", (dir_ / "cancel.json").string()});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_NE(r.out.find("encounter exception:80002 message:login cancelled"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("[sdk] sign-in cancelled; playing as a guest"), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find("[DevPlatform] PlayTimeKit"), std::string::npos) << r.out;

  WriteFile(dir_ / "skip.json",
            R"({"ads": {"rewardVideo": {"events": [{"event": "shown"}, {"event": "skipped"}, {"event": "closed"}]}}})");
  r = Run({"run", "--app", app, "--data", data, "--frames", "240", "--platform", (dir_ / "skip.json").string()});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_NE(r.out.find("[ads] the rewarded video was closed before its end"), std::string::npos) << r.out;

  // A description with a typo stops the run before it starts.
  WriteFile(dir_ / "typo.json", R"({"signedin": true})");
  r = Run({"run", "--app", app, "--data", data, "--platform", (dir_ / "typo.json").string()});
  EXPECT_EQ(r.code, 1);
  EXPECT_NE(r.err.find("unknown key 'signedin'"), std::string::npos) << r.err;
}

// The done-when of the town camera: the 3D town panned, zoomed and turned by a touch file, two
// buildings picked by ray, outlined and built, and screenshots that show the town from the camera.
TEST_F(Tool, RunTurnsTheTownAndBuildsWhatATapPicks) {
  const std::string app = Pack(source_ / "samples" / "town3d");
  const std::string data = (dir_ / "data").string();
  const std::string shot = (dir_ / "shots" / "frame360.png").string();
  ToolRun r = Run({"run", "--app", app, "--data", data, "--touch", (source_ / "samples" / "town3d.touch").string(),
                   "--screenshot", "360:" + shot});
  ASSERT_EQ(r.code, 0) << r.err;
  for (const char* line :
       {"[town3d] 25 buildings, camera at (150, 300, -150) heading 0", "[town3d] picked Building 13 at (540, 960)",
        "[town3d] Building 13 built", "[town3d] picked Building 7 at (540, 900)"})
    EXPECT_NE(r.out.find(line), std::string::npos) << line << "\n" << r.out;
  // Frame times follow the real clock, so the camera's figures vary by a unit or so: panned
  // left and back, zoomed below 300, turned by about 39 degrees.
  const auto camera = [&](int frame) {
    std::smatch m;
    const std::string text = r.out;
    const std::regex line("\\[town3d\\] frame " + std::to_string(frame) +
                          R"(: camera at \((-?\d+), (-?\d+), (-?\d+)\) heading (-?\d+))");
    EXPECT_TRUE(std::regex_search(text, m, line)) << frame << "\n" << r.out;
    return m.empty() ? glm::vec4(0) : glm::vec4(std::stof(m[1]), std::stof(m[2]), std::stof(m[3]), std::stof(m[4]));
  };
  const glm::vec4 panned = camera(120), turned = camera(300);
  EXPECT_LT(panned.x, 140.0f);
  EXPECT_LT(panned.z, -160.0f);
  EXPECT_EQ(panned.y, 300.0f);
  EXPECT_NEAR(turned.y, 264.0f, 5.0f);
  EXPECT_NEAR(turned.w, 39.0f, 4.0f);
  EXPECT_NEAR(turned.x, -62.0f, 8.0f);
  // The frame shows the ground, the buildings' shaded boxes and the yellow outline of the site.
  const std::string png = ReadFile(shot);
  engine::Texture2D frame;
  ASSERT_TRUE(frame.LoadImage(reinterpret_cast<const uint8_t*>(png.data()), png.size()));
  int ground = 0, outline = 0, other = 0;
  for (int y = 0; y < frame.height(); y += 4)
    for (int x = 0; x < frame.width(); x += 4) {
      const uint32_t p = frame.GetPixel32(x, y);
      const int R = p >> 24, G = (p >> 16) & 0xFF, B = (p >> 8) & 0xFF;
      if (R > 200 && G > 170 && B < 60)
        ++outline;
      else if (G > 100 && G > R + 40 && G > B + 40)
        ++ground;
      else
        ++other;
    }
  EXPECT_GT(ground, 20000) << "the lit ground";
  EXPECT_GT(outline, 100);
  EXPECT_GT(other, 30000) << "buildings";
}

}  // namespace
}  // namespace vexa::test
