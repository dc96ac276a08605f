// The bootstrap on the start scene: the order of its steps, what stops it, the device line, the
// shadow setting, and taps and long presses reaching the scripts through the capture rule.
#include <gtest/gtest.h>

#include <optional>

#include "app/StartUpFixture.h"
#include "asset/AssetManager.h"
#include "core/VexaFramework.h"
#include "engine/Camera.h"
#include "engine/Light.h"
#include "engine/Prefs.h"
#include "engine/RectTransform.h"
#include "engine/ui/Graphic.h"
#include "engine/ui/Input.h"
#include "lua/LuaScriptMgr.h"
#include "ui/InterfaceRoot.h"

namespace vexa::app::test {
namespace {

using engine::GameObject;
namespace eui = engine::ui;

using StartUpSequence = StartUpFixture;
using TouchesToScripts = StartUpFixture;

// True only when the interface camera is in the main camera's stack and also renders as an
// overlay. A missing camera counts as not stacked, which lets the cases where start-up stops early
// use the same check.
bool UICameraStacked() {
  engine::Camera* main = engine::Camera::main();
  engine::Camera* ui = vexa::ui::InterfaceRoot::UICamera();
  if (!main || !ui) return false;
  for (const auto& c : main->cameraStack)
    if (c.get() == ui) return ui->renderType == engine::CameraRenderType::Overlay;
  return false;
}

constexpr const char* kEntries = R"(
function LuaGameAppStart() Debug.Log("start") end
function LuaGameAppSDKSignIn(id) Debug.Log("sign-in '" .. id .. "'") end
)";

// Each case packs its own archive, runs the bootstrap for one frame and then checks how far it
// got, through the log, the outcome record and the state of the engine.
TEST_F(StartUpSequence, RunsItsStepsInOrderAndStopsAtTheFirstException) {
  struct Case {
    const char* name;
    Bootstrap bootstrap;
    std::string script;
    bool bundles;
    std::vector<std::string> lines;   // in this order
    std::vector<std::string> absent;  // never written
    bool luaStarted, stacked, finished;
    int32_t frameRate;
  };
  // This local hides the fixture's `device` member. One value serves every case because none of
  // them changes that member.
  const std::string device = DeviceLine();
  // In "start file fails" the error is raised above the function definitions, so `LuaGameAppStart`
  // never comes to exist and `luaStarted` is false. "assets fail" packs no bundles. Both still
  // expect 60 frames, so the frame rate has to be set before either failure, while the minimal
  // bootstrap leaves it untouched.
  const Case cases[] = {
      {"game", Bootstrap::Game, kEntries, true, {device, "start", "sign-in ''"}, {}, true, true, true, 60},
      {"no sign-in entry",
       Bootstrap::Game,
       R"(function LuaGameAppStart() Debug.Log("start") end)",
       true,
       {device, "start"},
       {},
       true,
       true,
       true,
       60},
      {"start file fails",
       Bootstrap::Game,
       std::string("error('broken start file')\n") + kEntries,
       true,
       {device},
       {"start", "sign-in ''"},
       false,
       false,
       false,
       60},
      {"assets fail", Bootstrap::Game, kEntries, false, {device}, {"start", "sign-in ''"}, false, false, false, 60},
      {"minimal",
       Bootstrap::Minimal,
       kEntries,
       true,
       {"start"},
       {device, "sign-in ''"},
       true,
       true,
       true,
       engine::Runtime::kNoTargetFrameRate},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Restarting the runtime for each case matters to the absence checks: "start" is written by
    // the first case but must be missing in the third.
    Install(c.script, c.bundles);
    Scene(c.bootstrap);
    Tick();
    int at = 0;
    for (const std::string& line : c.lines) {
      // Searching from just past the last match enforces the order. A missing line gives -1, which
      // fails the check and sends the next search back to the top of the log.
      const int found = LineAt(line, at);
      EXPECT_GE(found, at) << line;
      at = found + 1;
    }
    // `LineAt` compares whole lines, so an error text that merely contains "start" does not count
    // as the script's own "start" line.
    for (const std::string& line : c.absent) EXPECT_EQ(LineAt(line), -1) << line;
    const StartUpOutcome& outcome = StartUpOutcome::Current();
    EXPECT_TRUE(outcome.ran);
    EXPECT_EQ(outcome.finished, c.finished) << outcome.error;
    // An error text is present exactly when start-up did not finish.
    EXPECT_EQ(outcome.error.empty(), c.finished) << outcome.error;
    // The framework starts before anything that can fail here, and its flags never stop it.
    EXPECT_TRUE(core::VexaFramework::m_IsStart());
    // This also holds when the start file fails: the assets are ready by then, which places their
    // step before the scripts.
    EXPECT_EQ(c.bundles, asset::AssetManager::IsInited());
    lua::LuaScriptMgr& host = lua::LuaScriptMgr::Instance();
    // The Lua state is tested first, so no function is looked up when start-up stopped before
    // creating one.
    EXPECT_EQ(host.L() && static_cast<bool>(host.GetLuaFunction("LuaGameAppStart")), c.luaStarted);
    EXPECT_EQ(UICameraStacked(), c.stacked);
    EXPECT_EQ(engine::Application::targetFrameRate(), c.frameRate);
    EXPECT_EQ(rt().sleepTimeout, engine::Runtime::kSleepNever);
    if (!c.finished) {
      EXPECT_TRUE(log().ContainsFragment(engine::LogLevel::Exception, outcome.error)) << outcome.error;
    }
  }
}

TEST_F(StartUpSequence, TheDeviceLineHasFourteenPieces) {
  struct Case {
    engine::DeviceInfo device;
    std::string line;
  };
  const Case cases[] = {
      {{"Vulkan", 8, 2400, 7800, 50, false, true, "phone"}, ">>>>>>>Vulkan>>8>>2400>>7800>>50>>False>>True"},
      {{"OpenGLES3", 4, 1800, 3000, 45, true, false, "tablet"}, ">>>>>>>OpenGLES3>>4>>1800>>3000>>45>>True>>False"},
  };
  for (const Case& c : cases) {
    // Must be set before `Install`, because `Configure` copies the member into the configuration
    // while the runtime starts.
    device = c.device;
    Install(kEntries);
    Scene();
    Tick();
    EXPECT_EQ(DeviceLine(), c.line);
    EXPECT_NE(LineAt(c.line), -1) << c.line;
    // 14 pieces: the opening arrows, then seven values between six separators.
    std::vector<std::string> pieces = {">>>>>>>"};
    // Skips the seven opening arrows, which would otherwise be split as separators themselves.
    std::string rest = c.line.substr(7);
    // Each turn takes one value and the separator after it. Six turns add 12 pieces to the opening
    // one, and the last value, which has no separator behind it, makes 14.
    for (size_t at; (at = rest.find(">>")) != std::string::npos; rest = rest.substr(at + 2)) {
      pieces.push_back(rest.substr(0, at));
      pieces.push_back(">>");
    }
    pieces.push_back(rest);
    // Stops the test here on a wrong count, since the fixed indexes below would otherwise read
    // past the end.
    ASSERT_EQ(pieces.size(), 14u);
    EXPECT_EQ(pieces[11], c.device.supportsInstancing ? "True" : "False");
    EXPECT_EQ(pieces[13], c.device.supportsShadows ? "True" : "False");
  }
}

TEST_F(StartUpSequence, TheSunCastsShadowsOnlyWhenTheSettingIsOne) {
  struct Case {
    std::optional<int> stored;
    bool sun;
    engine::LightShadows shadows;
  };
  // The value 2 shows that the setting must equal 1 and not merely be non-zero. The last row
  // removes the sun although shadows are on, and start-up still has to finish; its `shadows` value
  // is not checked.
  const Case cases[] = {{std::nullopt, true, engine::LightShadows::None},
                        {1, true, engine::LightShadows::Hard},
                        {2, true, engine::LightShadows::None},
                        {1, false, engine::LightShadows::None}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.stored.value_or(-1));
    Install(kEntries);
    // Stored after `Install`, so it reaches the restarted runtime, and before the `Tick` in which
    // the bootstrap runs.
    if (c.stored) engine::Prefs::SetInt("BuildingShadow", *c.stored);
    Scene();
    GameObject* sun = GameObject::Find("Sun");
    ASSERT_NE(sun, nullptr);
    // Fetched while the sun still exists; it is read below only in the cases that keep the sun.
    auto* light = sun->GetComponent<engine::Light>();
    if (!c.sun) engine::Destroy(sun);
    Tick();
    EXPECT_TRUE(StartUpOutcome::Current().finished) << StartUpOutcome::Current().error;
    if (c.sun) {
      EXPECT_EQ(light->shadows, c.shadows);
    }
    EXPECT_NE(LineAt("sign-in ''"), -1);
  }
}

// What a finger does over the screen: a tap, a long press, a tap that wanders off, one the
// system cancels.
enum class Finger { Tap, LongPress, Wander, Cancelled };

// Each case plays one finger gesture frame by frame, with or without an interface object under it,
// and counts which script entries were called.
TEST_F(TouchesToScripts, TapsAndLongPressesFollowTheCaptureRule) {
  struct Case {
    const char* tag;  // nullptr: no interface object under the finger
    Finger finger;
    int taps, longPresses;
  };
  // An object tagged "Untagged" holds the tap back just as "NoPass" does; only "PassThrough" or an
  // empty spot lets it reach the scripts. Wandering and cancelled touches count as neither
  // gesture, even with nothing in the way.
  const Case cases[] = {
      {"NoPass", Finger::Tap, 0, 0},   {"PassThrough", Finger::Tap, 1, 0},  {"Untagged", Finger::Tap, 0, 0},
      {nullptr, Finger::Tap, 1, 0},    {"NoPass", Finger::LongPress, 0, 0}, {"PassThrough", Finger::LongPress, 0, 1},
      {nullptr, Finger::Wander, 0, 0}, {nullptr, Finger::Cancelled, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.tag ? c.tag : "nothing") + " " + std::to_string(static_cast<int>(c.finger)));
    // The running count in each line makes a repeated call visible: a second tap would log "tap
    // 2".
    Install(R"(
taps, presses = 0, 0
function LuaGameAppTap() taps = taps + 1; Debug.Log("tap " .. taps) end
function LuaGameAppLongPress() presses = presses + 1; Debug.Log("long press " .. presses) end
)");
    Scene();
    Tick();
    ASSERT_TRUE(StartUpOutcome::Current().finished) << StartUpOutcome::Current().error;
    if (c.tag) {
      auto cover = engine::CreateUIObject("Cover");
      cover->transform()->SetParent(GameObject::Find("Canvas")->transform());
      auto* rt = static_cast<engine::RectTransform*>(cover->transform());
      // Anchors at opposite corners with no extra size stretch the cover over the whole canvas, so
      // the touch point is sure to lie on it.
      rt->anchorMin = {0, 0};
      rt->anchorMax = {1, 1};
      rt->sizeDelta = {0, 0};
      cover->AddComponent<eui::Image>();
      cover->set_tag(c.tag);
    }
    const glm::vec2 at{540, 960};
    auto touch = [](glm::vec2 p, eui::TouchPhase phase) {
      eui::Touch t;
      t.position = t.rawPosition = p;
      t.phase = phase;
      return t;
    };
    // The touch begins in a frame of its own, so the press is handled before any later phase
    // arrives.
    eui::Input::SetTouches({touch(at, eui::TouchPhase::Began)});
    Tick();
    switch (c.finger) {
      case Finger::Tap:
        break;
      case Finger::LongPress:
        // Holds the finger still for 45 frames before the release. The table expects one long
        // press and no tap, so letting go must not count as a tap too.
        for (int i = 0; i < 45; ++i) {
          eui::Input::SetTouches({touch(at, eui::TouchPhase::Stationary)});
          Tick();
        }
        break;
      case Finger::Wander:
        // Moves the finger 300 to the right, from (540, 960) to (840, 960), far enough that the
        // release no longer makes a tap.
        eui::Input::SetTouches({touch(at + glm::vec2(300, 0), eui::TouchPhase::Moved)});
        Tick();
        break;
      case Finger::Cancelled:
        eui::Input::SetTouches({touch(at, eui::TouchPhase::Canceled)});
        Tick(3);
        break;
    }
    // A cancelled touch is already over and gets no release. The others end where the finger last
    // was, which for the wandering one is the moved point.
    if (c.finger != Finger::Cancelled) {
      eui::Input::SetTouches({touch(c.finger == Finger::Wander ? at + glm::vec2(300, 0) : at, eui::TouchPhase::Ended)});
      Tick(3);
    }
    EXPECT_EQ(LineAt("tap 1") != -1, c.taps == 1);
    EXPECT_EQ(LineAt("tap 2"), -1);
    EXPECT_EQ(LineAt("long press 1") != -1, c.longPresses == 1);
  }
}

}  // namespace
}  // namespace vexa::app::test

namespace vexa::app::test {
namespace {

// A script reads the update screen that the scene built, then creates a second component of the
// same type and fills in its field by hand.
TEST_F(StartUpSequence, ScriptsReachTheSceneUpdateScreenAndMakeTheirOwn) {
  Install(R"(
function LuaGameAppStart()
  local screen = GameObject.Find("HotFix"):GetComponent("HotFix")
  Debug.Log("finished '" .. screen.isFinished.text .. "', slider shown " .. tostring(screen.ui.gameObject.activeSelf))
  local mine = GameObject.New("MyScreen"):AddComponent("HotFix")
  Debug.Log("own title unset " .. tostring(mine.title == nil))
  mine.title = screen.title
  screen.title.text = "hello"
  Debug.Log("own title " .. mine.title.text)
end
)");
  Scene();
  Tick();
  ASSERT_TRUE(StartUpOutcome::Current().finished) << StartUpOutcome::Current().error;
  // With no update started, the finished text is still empty and the slider hidden.
  EXPECT_NE(LineAt("finished '', slider shown false"), -1);
  EXPECT_NE(LineAt("own title unset true"), -1);
  // The text was changed through `screen` after the assignment, so seeing it through `mine` shows
  // that both fields refer to one title object and not to a copy.
  EXPECT_NE(LineAt("own title hello"), -1);
}

}  // namespace
}  // namespace vexa::app::test
