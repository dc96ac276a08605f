// Per-frame timers in game time, one set per runtime.
#include <gtest/gtest.h>

#include <vector>

#include "AppRootFixture.h"
#include "base/Exceptions.h"
#include "core/Timers.h"
#include "engine/Time.h"

namespace vexa::core {
namespace {

class TimersTest : public test::AppRootFixture {};

TEST_F(TimersTest, SingletonIsPerRuntimeAndRefusesDirectConstruction) {
  Timers& timers = Timers::Instance();
  EXPECT_EQ(&timers, &Timers::Instance());
  try {
    // The instance already exists here, so the constructor must throw and the FAIL below is not
    // reached.
    Timers second;
    FAIL() << "constructed a second Timers";
  } catch (const vexa::Exception& e) {
    EXPECT_STREQ(e.what(),
                 "You have tried to create a new singleton class where you should have instanced it. "
                 "Replace your \"new class()\" with \"class.Instance\"");
  }
  Timers::Instance().AddTimer(5.0f, [] {});
  EXPECT_EQ(Timers::Instance().Count(), 1);
  RestartRuntime();
  // The timer was left running on purpose: it belongs to the old runtime, and the new one starts
  // with an empty set.
  EXPECT_EQ(Timers::Instance().Count(), 0);
}

TEST_F(TimersTest, LoopingTimerRepeatsFromTheFrameItFired) {
  std::vector<float> fired;
  Timers::Timer timer;
  timer.m_time = 1.0f;
  timer.m_loop = true;
  // m_time sets the delay before the first call, and this field the gap between later ones.
  timer.m_TriggleTime = 2.0f;
  timer.m_releaseWhenStop = false;
  timer.m_funcCallback = [&] { fired.push_back(engine::Time::time()); };
  Timers::Instance().AddTimer(timer);
  Tick(20, 0.3);  // frames at 0.3, 0.6, ... 6.0
  // The next call would be due at 5.4 + 2 = 7.4, after the last frame at 6.0, so there are three.
  ASSERT_EQ(fired.size(), 3u);
  EXPECT_NEAR(fired[0], 1.2f, 1e-4);
  EXPECT_NEAR(fired[1], 3.3f, 1e-4);  // 1.2 + 2 = 3.2, first frame at or after it
  EXPECT_NEAR(fired[2], 5.4f, 1e-4);
}

TEST_F(TimersTest, OneShotTimerWithoutReleaseStaysAndKeepsReportingTimeLeft) {
  std::vector<float> left;
  int fired = 0;
  Timers::Timer timer;
  timer.m_time = 0.5f;
  timer.m_releaseWhenStop = false;
  timer.m_funcCallback = [&] { ++fired; };
  timer.m_funcCallbackWithTime = [&](float t) { left.push_back(t); };
  Timers::Instance().AddTimer(timer);
  Tick(4, 0.2);  // 0.2 0.4 | fires at 0.6 | 0.8
  EXPECT_EQ(fired, 1);
  EXPECT_EQ(Timers::Instance().Count(), 1);
  // The time passed is now minus due time: 0.2 - 0.5 = -0.3, then -0.1. The frame that fires makes
  // no report, and the one at 0.8 reports a huge negative number, as the timer is kept but not due
  // again.
  ASSERT_EQ(left.size(), 3u);
  EXPECT_NEAR(left[0], -0.3f, 1e-5);
  EXPECT_NEAR(left[1], -0.1f, 1e-5);
  EXPECT_LT(left[2], -1e38f);
}

TEST_F(TimersTest, AddedTimersFireOnceOrUntilRemovedEvenFromTheirOwnCallback) {
  Timers& timers = Timers::Instance();
  int once = 0, loops = 0;
  timers.AddTimer(0.1f, [&] { ++once; });
  // Declared first because the callback captures it by reference. It is assigned before the first
  // Tick, so the callback sees the real id.
  Timers::TimerId id = 0;
  id = timers.AddTimer(
      0.1f,
      [&] {
        if (++loops == 3) timers.RemoveTimer(id);
      },
      true);
  Tick(30, 0.05);
  // 30 frames of 0.05 cover 1.5 seconds, ample for three loops of 0.1 and for a wrong extra call
  // to show up.
  EXPECT_EQ(once, 1);
  EXPECT_EQ(loops, 3);
  EXPECT_EQ(timers.Count(), 0);
  EXPECT_FALSE(timers.RemoveTimer(id));
}

}  // namespace
}  // namespace vexa::core
