// The gesture recognisers driven by scripted touches: each recogniser's states, the movement it
// reports per update, simultaneous execution, waiting for another gesture to fail, and the
// capture hook over interface objects. The screen is 160 dpi, so one unit is 160 pixels and the
// default thresholds (0.1 units) are 16 pixels.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "engine/InterfaceFixture.h"
#include "engine/gestures/Gestures.h"

namespace vexa::engine::gestures {
namespace {

using StateList = std::vector<std::string>;

// Each test adds recognisers with a Recorder attached, plays a touch script for a number of frames
// and compares the recorded states with the expected list. Lists normally end in Possible, since a
// recogniser that has ended or failed returns there, ready for the next touch.
class GesturesTest : public ui::test::InterfaceFixture {
 protected:
  // Records every handler call; consecutive executing updates count once.
  struct Recorder {
    // A run of Executing updates is one entry, so expected lists do not depend on how many frames
    // a movement takes.
    StateList states;
    std::vector<GesturePtr> updates;  // the gesture at each executing update
    // One entry for each Executing update. The movement that made the gesture begin is not in
    // here, since Began is a different state.
    std::vector<glm::vec2> deltas;
    // Filled only by a ScaleGesture and a RotateGesture respectively; both stay empty for the
    // other recognisers.
    std::vector<float> scales, degrees;
  };

  // Creates the recogniser, hooks the recorder to it and only then hands it to the host, so no
  // state change is missed. The listener keeps a reference to r, so the recorder has to live as
  // long as the gesture can still report.
  template <class G>
  std::shared_ptr<G> Add(Recorder& r) {
    auto g = std::make_shared<G>();
    g->StateUpdated.AddListener([&r](const GesturePtr& gesture) {
      const std::string name = GestureStateName(gesture->State());
      if (gesture->State() == GestureState::Executing) {
        r.deltas.push_back({gesture->DeltaX(), gesture->DeltaY()});
        if (auto* s = dynamic_cast<ScaleGesture*>(gesture.get())) r.scales.push_back(s->ScaleMultiplier());
        if (auto* t = dynamic_cast<RotateGesture*>(gesture.get())) r.degrees.push_back(t->RotationDegreesDelta());
        // Leaves after the movement has been stored, so a repeated Executing adds its numbers but
        // not a second name.
        if (!r.states.empty() && r.states.back() == name) return;
      }
      r.states.push_back(name);
    });
    GestureHost::Instance().AddGesture(g);
    return g;
  }

  // A fresh process for the next case of a table.
  void Restart() {
    RestartRuntime();
    ui::Screen::Configure(kWidth, kHeight, 160);
  }

  // Installs the script and runs the frames. At 60 frames a second the default 90 are 1.5 seconds;
  // a longer script needs a larger count, or the final states are not reached.
  void Play(const std::string& script, int frames = 90) {
    ui::Input::SetTouchScript(ui::TouchScript::Parse(script));
    Tick(frames);
  }
};

// The two lists are what each recogniser should report for the same touches, as both run side by
// side.
struct StateCase {
  const char* name;
  const char* script;
  StateList tap, longPress;
};

// With a slop of 16 pixels, the 40 pixel drag fails both recognisers while the 10 pixel one still
// counts as a tap. The last case holds for 0.6 seconds, enough for the long press to begin and the
// tap to fail, and then drags 40 pixels, which fails both again.
TEST_F(GesturesTest, TapAndLongPressStates) {
  const StateCase cases[] = {
      {"quick tap", "2 tap 100 50", {"Ended", "Possible"}, {"Failed", "Possible"}},
      {"moves too far", "2 drag 100 50 140 50 0.2", {"Failed", "Possible"}, {"Failed", "Possible"}},
      {"moves within the slop", "2 drag 100 50 110 50 0.2", {"Ended", "Possible"}, {"Failed", "Possible"}},
      {"held", "2 long 100 50 1", {"Failed", "Possible"}, {"Began", "Ended", "Possible"}},
      {"held, then dragged",
       "2 long 100 50 0.6\n40 drag 100 50 100 90 0.2",
       {"Failed", "Possible", "Failed", "Possible"},
       {"Began", "Ended", "Possible", "Failed", "Possible"}},
  };
  for (const StateCase& c : cases) {
    SCOPED_TRACE(c.name);
    // Comes before Add, because the gestures must join the host of the new runtime.
    Restart();
    Recorder tap, longPress;
    Add<TapGesture>(tap);
    Add<LongPressGesture>(longPress);
    Play(c.script);
    EXPECT_EQ(tap.states, c.tap);
    EXPECT_EQ(longPress.states, c.longPress);
  }
}

// The finger rests from frame 2 to 40, about 0.63 seconds, so the press has begun before it moves.
// The moves add up to 25 pixels, more than the 16 that fail a waiting press, but once begun they
// are reported as deltas: 60 - 50 = 10, then 75 - 60 = 15.
TEST_F(GesturesTest, LongPressReportsMovementAfterItBegan) {
  Recorder r;
  Add<LongPressGesture>(r);
  Play("2 down 100 50\n40 move 100 60\n41 move 100 75\n42 up 100 75");
  EXPECT_EQ(r.states, (StateList{"Began", "Executing", "Ended", "Possible"}));
  EXPECT_EQ(r.deltas, (std::vector<glm::vec2>{{0, 10}, {0, 15}}));
}

// Both touches would fail under the default settings: the first moves 60 pixels, the second is
// held for a second. With the limits raised to 80 pixels and two seconds, each is a tap. The
// script needs frames 30 to 90, hence 100 frames.
TEST_F(GesturesTest, TapThresholdsAreSettings) {
  GestureHost::Instance().settings.tapMovementUnits = 0.5f;  // 80 pixels
  GestureHost::Instance().settings.tapMaxSeconds = 2.0f;
  Recorder r;
  Add<TapGesture>(r);
  Play("2 drag 100 50 160 50 0.2\n30 long 100 50 1", 100);
  EXPECT_EQ(r.states, (StateList{"Ended", "Possible", "Ended", "Possible"}));
}

// One step is about 5.43 pixels long, so two steps cover 10.9 and the third reaches 16.3, the
// first to pass the 16 pixel threshold.
TEST_F(GesturesTest, PanReportsEachFramesMovement) {
  Recorder r;
  auto pan = Add<PanGesture>(r);
  Play("2 drag 20 50 180 80 0.5");  // 30 frames of (5.33, 1) pixels
  EXPECT_EQ(r.states, (StateList{"Began", "Executing", "Ended", "Possible"}));
  // The three frames that travelled the start distance began it; the 27 after it are updates.
  ASSERT_EQ(r.deltas.size(), 27u);
  // The 27 updates add up to 27 * 5.333 = 144 and 27 * 1 = 27. The distance used to begin is not
  // added to the first delta, or the sums would be 160 and 30.
  glm::vec2 sum(0.0f);
  for (glm::vec2 d : r.deltas) {
    EXPECT_NEAR(d.x, 160.0f / 30, 1e-3);
    EXPECT_NEAR(d.y, 1.0f, 1e-3);
    sum += d;
  }
  EXPECT_NEAR(sum.x, 144.0f, 1e-2);
  EXPECT_NEAR(sum.y, 27.0f, 1e-2);
  EXPECT_EQ(pan->State(), GestureState::Possible);
  EXPECT_FLOAT_EQ(GestureHost::PixelsToUnits(320), 2.0f);
  EXPECT_FLOAT_EQ(GestureHost::UnitsToPixels(0.1f), 16.0f);
}

// Each multiplier is the finger distance now over the distance at the previous update, so in a
// product the steps between cancel out and only last / first remains. The threshold applies to the
// change in distance: three steps of 6.67 make 20, while steps of 3.33 need five to pass 16.
TEST_F(GesturesTest, PinchReportsSignedScaleChanges) {
  struct Case {
    const char* script;
    float product;  // of the executing updates' multipliers
    bool spreading;
  } cases[] = {
      // 200 → 400 pixels in steps of 6.67: begins at 220, so the updates multiply to 400/220.
      {"2 pinch 100 50 2 0.5", 400.0f / 220.0f, true},
      // 200 → 100 in steps of 3.33: begins at 183.3.
      {"2 pinch 100 50 0.5 0.5", 100.0f / (200.0f - 5 * 100.0f / 30), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.script);
    Restart();
    Recorder r;
    Add<ScaleGesture>(r);
    Play(c.script);
    EXPECT_EQ(r.states, (StateList{"Began", "Executing", "Ended", "Possible"}));
    float product = 1.0f;
    for (float m : r.scales) {
      // Checked per update, because a multiplier in the wrong direction could be cancelled by a
      // later one and leave the product right.
      EXPECT_EQ(m - 1.0f > 0, c.spreading);
      product *= m;
    }
    EXPECT_NEAR(product, c.product, 1e-3);
  }
}

TEST_F(GesturesTest, RotateReportsDegrees) {
  // Two fingers 80 pixels apart turn about (100, 50) in steps of 30 degrees.
  auto script = [](int direction) {
    std::string s = "2 down 60 50 0\n2 down 140 50 1\n";
    // Writes both fingers for the same frame, at opposite offsets from (100, 50). Their middle and
    // their distance therefore stay fixed, and turning is the only movement.
    auto both = [&s](const std::string& frame, const char* step, glm::vec2 off) {
      s += frame + " " + step + " " + std::to_string(100 - off.x) + " " + std::to_string(50 - off.y) + " 0\n";
      s += frame + " " + step + " " + std::to_string(100 + off.x) + " " + std::to_string(50 + off.y) + " 1\n";
    };
    glm::vec2 off(40, 0);
    for (int step = 1; step <= 3; ++step) {
      const float a = glm::radians(30.0f * static_cast<float>(step * direction));
      off = glm::vec2(40 * std::cos(a), 40 * std::sin(a));
      both(std::to_string(3 + step), "move", off);
    }
    // The offset of the last step is still in off, so the fingers lift where they were and the
    // release adds no rotation.
    both("8", "up", off);
    return s;
  };
  for (int direction : {1, -1}) {
    SCOPED_TRACE(direction);
    Restart();
    Recorder r;
    Add<RotateGesture>(r);
    Play(script(direction), 12);
    EXPECT_EQ(r.states, (StateList{"Began", "Executing", "Ended", "Possible"}));
    ASSERT_EQ(r.degrees.size(), 2u);  // the first step began it
    for (float d : r.degrees) EXPECT_NEAR(d, 30.0f * static_cast<float>(direction), 1e-2);
  }
}

// The fingers start 80 pixels apart. Frame 3 makes that 100, a change of 20, while their middle
// has risen only 10, so the pinch begins first. On frame 4 the middle has risen 20 and the pan
// would begin too. Unless the pair is allowed, the pan fails because the pinch is already running.
TEST_F(GesturesTest, SimultaneousExecutionIsPerPair) {
  // Two fingers spread (the pinch begins on frame 3) while moving up (the pan begins on frame 4).
  const char* script =
      "2 down 60 50 0\n2 down 140 50 1\n"
      "3 move 50 60 0\n3 move 150 60 1\n"
      "4 move 40 70 0\n4 move 160 70 1\n"
      "5 move 30 80 0\n5 move 170 80 1\n"
      "6 up 30 80 0\n6 up 170 80 1\n";
  for (bool allowed : {false, true}) {
    SCOPED_TRACE(allowed);
    Restart();
    Recorder scale, pan, rotate;
    auto s = Add<ScaleGesture>(scale);
    auto p = Add<PanGesture>(pan);
    auto t = Add<RotateGesture>(rotate);
    if (allowed) GestureHost::Instance().AllowSimultaneousExecution(p, s);
    // Asked in the opposite order from the one used to allow it: permission belongs to the pair,
    // whichever comes first. The next check shows that it does not spread to the rotation.
    EXPECT_EQ(GestureHost::Instance().CanExecuteSimultaneously(s.get(), p.get()), allowed);
    EXPECT_FALSE(GestureHost::Instance().CanExecuteSimultaneously(s.get(), t.get()));
    Play(script, 10);
    EXPECT_EQ(scale.states, (StateList{"Began", "Executing", "Ended", "Possible"}));
    const StateList expected =
        allowed ? StateList{"Began", "Executing", "Ended", "Possible"} : StateList{"Failed", "Possible"};
    EXPECT_EQ(pan.states, expected);
    if (allowed) {
      EXPECT_EQ(pan.deltas, (std::vector<glm::vec2>{{0, 10}}));
    }
    // The fingers stay level with each other, so there is no angle to report and the rotation
    // never leaves Possible, not even to fail.
    EXPECT_TRUE(rotate.states.empty());
  }
}

// In the first touch the tap is complete at the release but stops at EndPending until the long
// press has failed, and only then ends. In the second, the one second hold fails the tap by
// itself, so it never gets as far as EndPending.
TEST_F(GesturesTest, EndPendingWaitsForTheRequiredGestureToFail) {
  Recorder tap, longPress;
  auto t = Add<TapGesture>(tap);
  auto l = Add<LongPressGesture>(longPress);
  t->RequireGestureToFail(l);
  Play("2 tap 100 50\n20 long 100 50 1");
  EXPECT_EQ(tap.states, (StateList{"EndPending", "Ended", "Possible", "Failed", "Possible"}));
  EXPECT_EQ(longPress.states, (StateList{"Failed", "Possible", "Began", "Ended", "Possible"}));
}

// Asking Exists does not create a host, whereas Instance does, so the first check has to come
// before Add.
TEST_F(GesturesTest, HostAddsRemovesAndExists) {
  EXPECT_FALSE(GestureHost::Exists());
  Recorder r;
  auto tap = Add<TapGesture>(r);
  EXPECT_TRUE(GestureHost::Exists());
  GestureHost::Instance().AddGesture(tap);  // a second add changes nothing
  Play("2 tap 100 50", 5);
  EXPECT_EQ(r.states, (StateList{"Ended", "Possible"}));
  GestureHost::Instance().RemoveGesture(tap);
  EXPECT_FALSE(GestureHost::Instance().HasGesture(tap));
  Play("2 tap 100 50", 5);
  EXPECT_EQ(r.states.size(), 2u);
  Object::Destroy(GestureHost::Instance().gameObject());
  Tick();
  EXPECT_FALSE(GestureHost::Exists());

  // A gesture whose host goes mid-recognition is Possible again and works in the next host.
  Recorder held;
  auto press = Add<LongPressGesture>(held);
  // Stops after 40 frames of a two second hold, so the press has begun and the finger is still
  // down when the host is destroyed.
  Play("1 long 100 50 2", 40);
  EXPECT_EQ(held.states, (StateList{"Began"}));
  Object::Destroy(GestureHost::Instance().gameObject());
  Tick();
  // The reset is silent: the final list has two Began entries in a row, with no Failed or Possible
  // between them.
  EXPECT_EQ(press->State(), GestureState::Possible);
  GestureHost::Instance().AddGesture(press);
  Play("1 long 100 50 1", 70);
  EXPECT_EQ(held.states, (StateList{"Began", "Began", "Ended", "Possible"}));
}

TEST_F(GesturesTest, CaptureHookDecidesForInterfaceObjects) {
  struct Case {
    const char* name;
    // True captures the touch for the interface, false lets it through to the gestures, and no
    // value leaves the choice to interfaceCapturesByDefault. An empty function stands for having
    // no hook.
    std::function<std::optional<bool>(GameObject*)> hook;
    bool capturesByDefault;
    glm::vec2 at;
    bool tapped;
  };
  const auto answer = [](std::optional<bool> a) { return [a](GameObject*) { return a; }; };
  const Case cases[] = {
      {"captures", answer(true), false, {100, 50}, false},
      {"lets it pass", answer(false), true, {100, 50}, true},
      {"no answer, default captures", answer(std::nullopt), true, {100, 50}, false},
      {"no answer, default passes", answer(std::nullopt), false, {100, 50}, true},
      {"no hook", nullptr, true, {100, 50}, false},
      {"hook fails",
       [](GameObject*) -> std::optional<bool> { throw std::runtime_error("hook broke"); },
       true,
       {100, 50},
       false},
      {"outside the interface", answer(true), true, {10, 10}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Restart();
    ui::EventSystem::Ensure();
    MakeImage(MakeCanvas(), "Button", {0, 0}, {60, 40});
    std::vector<std::string> asked;
    GestureHost& host = GestureHost::Instance();
    host.settings.interfaceCapturesByDefault = c.capturesByDefault;
    if (c.hook)
      host.CaptureGestureHandler = [&asked, hook = c.hook](GameObject* go) {
        // Noted before the hook runs, so the call that throws is counted as well.
        asked.push_back(go ? go->name() : "");
        return hook(go);
      };
    Recorder r;
    Add<TapGesture>(r);
    Play("2 tap " + std::to_string(c.at.x) + " " + std::to_string(c.at.y), 5);
    // A captured touch never reaches the recogniser, so it reports nothing at all rather than
    // Failed.
    const StateList expected = c.tapped ? StateList{"Ended", "Possible"} : StateList{};
    EXPECT_EQ(r.states, expected);
    const bool over = c.at == glm::vec2(100, 50);
    // The hook is asked once for the whole tap, not on each frame, and not at all for a touch
    // outside the interface.
    EXPECT_EQ(asked, over && c.hook ? std::vector<std::string>{"Button"} : std::vector<std::string>{});
    if (std::string(c.name) == "hook fails") {
      EXPECT_TRUE(log().ContainsFragment(LogLevel::Exception, "hook broke"));
    }
    keep_.clear();
  }
}

}  // namespace
}  // namespace vexa::engine::gestures
