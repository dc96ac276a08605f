// `make demo` end to end, as CI must see it: the demo script in a temporary folder, run twice.
// The first run is a fresh install that takes the update through the update screen, builds by
// taps, downloads the harbour pack and talks to the game server; the second starts already up
// to date and finds the town as the first one saved it. Both switch the map to the 3D town,
// move its camera by touch and tap it.
#include <gtest/gtest.h>

#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include "support/TempDir.h"
#include "support/Tool.h"

namespace vexa::test {
namespace {

namespace fs = std::filesystem;

ToolRun RunDemo(const fs::path& out) {
  const fs::path script = fs::path(VEXA_TEST_SOURCE_DIR) / "scripts" / "demo.sh";
  // A hung server or client must fail the test, not the whole suite's time budget.
  return RunProgram({"timeout", "-k", "5", "150", "bash", script.string(), VexaToolPath().string(), out.string()});
}

void ExpectLines(const ToolRun& r, const std::vector<std::string>& lines) {
  for (const std::string& line : lines) EXPECT_NE(r.out.find(line), std::string::npos) << line << "\n" << r.out;
}

TEST(Demo, PlaysTheUpdateTheBuildsThePackAndTheServerThenStartsUpdated) {
  ASSERT_FALSE(VexaToolPath().empty());
  TempDir dir("vexa-demo");
  const fs::path out = dir / "demo";
  const fs::path shot = out / "town.png";

  ToolRun r = RunDemo(out);
  ASSERT_EQ(r.code, 0) << r.out << r.err;
  // Frame times follow the real clock, so where the 3D camera comes to rest and what the last
  // tap's ray meets vary a little with the machine's load.
  ExpectLines(r, {"demo: playing a fresh install in",
                  "[update] box: 强制更新，当前版本：1.0,目标版本：1.1,文件大小：",
                  "[update] pressed OK",
                  "[update] title: 当前版本：1.1",
                  "[update] finished",
                  "[sdk] signed in as Mayor of Riverside (mayor-0001)",
                  "[screen] UI/Town(Clone) on a 1080x1920 screen: 30 plots, 5 build buttons",
                  "[net] connect to 127.0.0.1:",
                  "[town] tap at (455, 1375) on C2",
                  "[screen] Built a House on C2",
                  "[net] round trip for the House on C2:",
                  "[pack] downloading the harbour pack",
                  "[pack] the harbour pack is ready",
                  "The Harbour pack is here. The harbour brings fishing boats and traders up the river.",
                  "[screen] Built a Harbour on E5",
                  "[town] built Harbour on E5 at (16.00, 0.00, 16.00) from Art/Buildings/Harbour",
                  "[net] round trip for the Harbour on E5:",
                  "[screen] Market on C3: +8 gold a day",
                  "[town3d] the town in 3D, camera at (150, 300, -250)",
                  "[town3d] construction site on House C2: outlined, the effect plays",
                  "[town3d] construction site on Harbour E5: outlined, the effect plays",
                  "[town3d] House C2 finished: the site sinks away",
                  "[town3d] 3D view, camera at (150, 300, -250)",
                  "[town3d] camera moved to (",
                  "[town] tap at (435, 1181) on ",
                  "saved",
                  "demo: game server: vexa echo: stopped after 3 messages",
                  "demo: screenshot of the town screen: " + shot.string()});
  // Where the camera came to rest last: off its start, turned by the twist.
  const std::regex rest(R"(camera moved to \((-?\d+), (\d+), (-?\d+)\) heading (\d+))");
  std::smatch last;
  for (auto it = std::sregex_iterator(r.out.begin(), r.out.end(), rest); it != std::sregex_iterator(); ++it) last = *it;
  ASSERT_FALSE(last.empty()) << r.out;
  EXPECT_NE(std::stoi(last[1]), 150) << last[0];
  EXPECT_NEAR(std::stoi(last[4]), 39, 6) << last[0];
  // The patch's news line is shown: the game ran on the updated scripts and files.
  EXPECT_NE(r.out.find("Spring update 1.1"), std::string::npos) << r.out;
  EXPECT_EQ(ReadFile(shot).substr(1, 3), "PNG") << shot;

  // The second run keeps the data folder: no update is offered, and the saved town is back, so
  // the taps build beside what the first run built.
  r = RunDemo(out);
  ASSERT_EQ(r.code, 0) << r.out << r.err;
  ExpectLines(r, {"demo: playing on the kept data folder", "[update] title: 当前版本：1.1",
                  "[economy] loaded a save of day", "and 5 buildings", "[economy] launch #2",
                  "[screen] Built a House on C1 (C2 was taken)", "[screen] Built a Harbour on D5 (E5 was taken)",
                  "[town3d] construction site on House C1: outlined, the effect plays", "[town3d] camera moved to ("});
  EXPECT_EQ(r.out.find("[update] pressed OK"), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find("[pack] downloading"), std::string::npos) << r.out;
  EXPECT_EQ(ReadFile(shot).substr(1, 3), "PNG") << shot;
}

}  // namespace
}  // namespace vexa::test
