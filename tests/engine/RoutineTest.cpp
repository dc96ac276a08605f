/*
 * Steps coroutines frame by frame and reads from their log on which frame each wait ended. A
 * routine runs inside StartRoutine up to its first wait, and later ticks resume it. The host
 * component controls its lifetime: stopping, deactivating or destroying ends it, and reactivating
 * does not bring it back. The last test is separate and covers material instances and rectangle
 * corners.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/Exceptions.h"
#include "engine/GameObject.h"
#include "engine/Material.h"
#include "engine/RectTransform.h"
#include "support/RuntimeFixture.h"

namespace vexa::engine {
namespace {

class Host : public Behaviour {};

struct Flag {
  bool waiting = true;
  // Having this method is what lets a routine await the object itself; the routine goes on once it
  // returns false.
  bool keepWaiting() const { return waiting; }
};

// Routines take their state as by-value parameters (pointers to test-owned data).
Routine Inner(std::vector<std::string>* log) {
  log->push_back("inner-start");
  co_await NextFrame{};
  log->push_back("inner-end");
}

// Logs a marker after each wait, so the last entry tells where the routine is suspended.
Routine Outer(std::vector<std::string>* log, Flag* flag) {
  log->push_back("start");
  co_await NextFrame{};
  log->push_back("frame");
  co_await WaitSeconds{1.0f};
  log->push_back("waited");
  co_await Inner(log);
  log->push_back("after-inner");
  co_await *flag;
  log->push_back("flag");
  co_await WaitUntil{[flag] { return !flag->waiting; }};
  log->push_back("until");
}

Routine Thrower(std::vector<std::string>* log) {
  co_await NextFrame{};
  log->push_back("before-throw");
  throw vexa::Exception("routine failed");
}

// Counts one step at the start and one per resumed frame, so n ticks after starting give n + 1.
Routine Forever(int* steps) {
  for (;;) {
    ++*steps;
    co_await NextFrame{};
  }
}

Routine Immediate(std::vector<std::string>* log) {
  log->push_back("immediate");
  // Makes the function a coroutine although it never suspends.
  co_return;
}

Routine CallsImmediate(std::vector<std::string>* log) {
  co_await Immediate(log);
  log->push_back("continued-same-frame");
  co_await NextFrame{};
}

// Waits a frame, hides its own host, says so, then would wait again.
Routine HidesItsHost(GameObject* host, std::vector<std::string>* log) {
  co_await NextFrame{};
  host->SetActive(false);
  // Still runs, because the routine is in the middle of a step when its host goes inactive.
  log->push_back("hid the host");
  co_await NextFrame{};
  log->push_back("resumed after hiding");
}

class Routines : public test::RuntimeFixture {
 protected:
  void SetUp() override {
    RuntimeFixture::SetUp();
    go = GameObject::Create("host");
    host = go->AddComponent<Host>();
  }
  // The routines' own record; log() without the underscore is the fixture's captured engine log.
  std::vector<std::string> log_;
  Flag flag;
  std::shared_ptr<GameObject> go;
  // Borrowed from the game object, which owns the component.
  Host* host = nullptr;
};

TEST_F(Routines, WaitsResumeOnTheFrameTheirConditionHolds) {
  host->StartRoutine(Outer(&log_, &flag));
  EXPECT_EQ(log_, (std::vector<std::string>{"start"}));  // runs at once to the first wait
  constexpr double dt = 0.125;                           // exact in binary, so the 1 s wait ends on a known frame
  Tick(1, dt);
  EXPECT_EQ(log_.back(), "frame");
  Tick(7, dt);  // 0.875 s of the 1 s wait
  EXPECT_EQ(log_.back(), "frame");
  Tick(1, dt);
  // The eighth tick completes the second. The nested routine then starts in that same frame and
  // runs to its own first wait.
  EXPECT_EQ(log_, (std::vector<std::string>{"start", "frame", "waited", "inner-start"}));
  Tick(1, dt);
  // The inner routine's end and the outer one's continuation fall into one frame, with no extra
  // tick between them.
  EXPECT_EQ(log_.back(), "after-inner");
  Tick(3, dt);
  EXPECT_EQ(log_.back(), "after-inner");
  flag.waiting = false;
  Tick(1, dt);
  // The flag and the predicate are both satisfied: one step each frame.
  EXPECT_EQ(log_.back(), "flag");
  Tick(1, dt);
  EXPECT_EQ(log_.back(), "until");
  EXPECT_EQ(host->RunningRoutineCount(), 0u);
}

TEST_F(Routines, AFailingRoutineIsLoggedAndEnds) {
  host->StartRoutine(Thrower(&log_));
  // The first tick resumes the routine into the throw; the second shows that the failure did not
  // stop the frames.
  Tick(2);
  EXPECT_EQ(log_, (std::vector<std::string>{"before-throw"}));
  EXPECT_TRUE(log().Contains(LogLevel::Exception, "Exception: routine failed"));
  EXPECT_EQ(host->RunningRoutineCount(), 0u);
}

TEST_F(Routines, StoppedAndDestroyedHostsEndTheirRoutines) {
  int a = 0, b = 0;
  auto h = host->StartRoutine(Forever(&a));
  host->StartRoutine(Forever(&b));
  Tick(2);
  // One step at the start plus two ticks.
  EXPECT_EQ(a, 3);
  host->StopRoutine(h);
  Tick(2);
  EXPECT_EQ(a, 3);
  // Stopping by handle ends only that routine, so the other goes from 3 to 5.
  EXPECT_EQ(b, 5);
  Destroy(go.get());
  Tick(2);
  EXPECT_EQ(b, 5);
}

TEST_F(Routines, NestedRoutineThatEndsAtOnceContinuesInTheSameFrame) {
  host->StartRoutine(CallsImmediate(&log_));
  // No tick has passed: both entries were written inside StartRoutine.
  EXPECT_EQ(log_, (std::vector<std::string>{"immediate", "continued-same-frame"}));
}

TEST_F(Routines, DeactivatingTheHostStopsItsRoutines) {
  int steps = 0;
  host->StartRoutine(Forever(&steps));
  go->SetActive(false);
  Tick(3);
  go->SetActive(true);
  Tick(3);
  // Only the step taken at the start counts; the three ticks after reactivation add none.
  EXPECT_EQ(steps, 1);
  EXPECT_THROW(
      {
        go->SetActive(false);
        host->StartRoutine(Forever(&steps));
      },
      vexa::InvalidOperationException);
}

// Stopping a routine from inside itself releases its frame only once it has suspended.
TEST_F(Routines, ARoutineThatDeactivatesItsHostEndsAtItsNextWait) {
  host->StartRoutine(HidesItsHost(go.get(), &log_));
  Tick(4);
  // The first tick writes this entry, and the other three must not resume the routine.
  EXPECT_EQ(log_, std::vector<std::string>{"hid the host"});
  EXPECT_EQ(host->RunningRoutineCount(), 0u);
  go->SetActive(true);
  Tick(2);
  EXPECT_EQ(log_.size(), 1u);
}

TEST_F(Routines, RealtimeWaitsFollowTheClockNotTheTimeScale) {
  // Scaled time now stands still, so only a wait on real time can end.
  Time::set_timeScale(0.0f);
  // The log is a parameter and not a capture: a closure's captures die with the temporary lambda,
  // while the suspended coroutine lives on.
  host->StartRoutine([](std::vector<std::string>* log) -> Routine {
    co_await WaitSeconds{0.5f, true};
    log->push_back("real");
  }(&log_));
  // 40 ticks make 0.4 s of the 0.5 s wait; the next 11 reach 0.51 s, one frame past the end.
  Tick(40, 0.01);
  EXPECT_TRUE(log_.empty());
  Tick(11, 0.01);
  EXPECT_EQ(log_, std::vector<std::string>{"real"});
}

TEST_F(Routines, MaterialInstancesAndWorldCornersOfRectangles) {
  auto mat = std::make_shared<Material>("wood", "Lit");
  mat->SetFloat("_Gloss", 0.5f);
  auto r = go->AddComponent<MeshRenderer>();
  r->sharedMaterials = {mat};
  // Asking for the materials clones the shared one: a new object with a suffixed name and the same
  // property values.
  auto& inst = r->materials();
  ASSERT_EQ(inst.size(), 1u);
  EXPECT_NE(inst[0], mat);
  EXPECT_EQ(inst[0]->name(), "wood (Instance)");
  EXPECT_FLOAT_EQ(inst[0]->GetFloat("_Gloss"), 0.5f);

  auto canvas = CreateUIObject("canvas");
  auto* root = static_cast<RectTransform*>(canvas->transform());
  root->sizeDelta = {200, 100};
  auto child = CreateUIObject("child");
  auto* rt = static_cast<RectTransform*>(child->transform());
  rt->SetParent(root);
  rt->anchorMin = {0, 0};
  rt->anchorMax = {1, 1};
  // With anchors at opposite corners, the size is added to the parent's, so zero fills all 200 by
  // 100. Centred on the origin, that gives corners at -100, -50 and 100, 50.
  rt->sizeDelta = {0, 0};
  rt->ApplyLayout();
  auto corners = rt->GetWorldCorners();
  EXPECT_FLOAT_EQ(corners[0].x, -100);
  EXPECT_FLOAT_EQ(corners[0].y, -50);
  EXPECT_FLOAT_EQ(corners[2].x, 100);
  EXPECT_FLOAT_EQ(corners[2].y, 50);
}

}  // namespace
}  // namespace vexa::engine
