#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <limits>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "core/AppRoot.h"
#include "core/AsyncManager.h"
#include "core/SystemMessageQueue.h"
#include "core/Timers.h"
#include "core/WaitObjects.h"
#include "base/Exceptions.h"
#include "engine/GameObject.h"
#include "engine/Time.h"
#include "support/RuntimeFixture.h"

namespace vexa::core {
namespace {

class ManagersTest : public test::RuntimeFixture {
 protected:
  void SetUp() override {
    RuntimeFixture::SetUp();
    root = engine::GameObject::Create("AppRoot")->AddComponent<AppRoot>();
  }
  AppRoot* root = nullptr;
};

TEST_F(ManagersTest, SingletonIsPerRuntimeAndRefusesDirectConstruction) {
  Timers& timers = Timers::Instance();
  EXPECT_EQ(&timers, &Timers::Instance());
  try {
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
  EXPECT_EQ(Timers::Instance().Count(), 0);
}

TEST_F(ManagersTest, AppRootCountsEveryFrameAndSurvivesSceneChanges) {
  EXPECT_EQ(AppRoot::Instance(), root);
  EXPECT_EQ(root->FrameNumber(), 0);
  EXPECT_TRUE(root->gameObject()->survivesSceneChanges());
  Tick(5);
  EXPECT_EQ(root->FrameNumber(), 5);
  rt().ChangeScene();
  Tick(1);
  EXPECT_EQ(AppRoot::Instance(), root);
  EXPECT_EQ(root->FrameNumber(), 6);
  engine::Destroy(root->gameObject());
  Tick(1);
  EXPECT_EQ(AppRoot::Instance(), nullptr);
}

TEST_F(ManagersTest, LoopingTimerRepeatsFromTheFrameItFired) {
  std::vector<float> fired;
  Timers::Timer timer;
  timer.m_time = 1.0f;
  timer.m_loop = true;
  timer.m_TriggleTime = 2.0f;
  timer.m_releaseWhenStop = false;
  timer.m_funcCallback = [&] { fired.push_back(engine::Time::time()); };
  Timers::Instance().AddTimer(timer);
  Tick(20, 0.3);  // frames at 0.3, 0.6, ... 6.0
  ASSERT_EQ(fired.size(), 3u);
  EXPECT_NEAR(fired[0], 1.2f, 1e-4);
  EXPECT_NEAR(fired[1], 3.3f, 1e-4);  // 1.2 + 2 = 3.2, first frame at or after it
  EXPECT_NEAR(fired[2], 5.4f, 1e-4);
}

TEST_F(ManagersTest, OneShotTimerWithoutReleaseStaysAndKeepsReportingTimeLeft) {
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
  ASSERT_EQ(left.size(), 3u);
  EXPECT_NEAR(left[0], -0.3f, 1e-5);
  EXPECT_NEAR(left[1], -0.1f, 1e-5);
  EXPECT_LT(left[2], -1e38f);
}

TEST_F(ManagersTest, AddedTimersFireOnceOrUntilRemovedEvenFromTheirOwnCallback) {
  Timers& timers = Timers::Instance();
  int once = 0, loops = 0;
  timers.AddTimer(0.1f, [&] { ++once; });
  Timers::TimerId id = 0;
  id = timers.AddTimer(0.1f, [&] {
    if (++loops == 3) timers.RemoveTimer(id);
  }, true);
  Tick(30, 0.05);
  EXPECT_EQ(once, 1);
  EXPECT_EQ(loops, 3);
  EXPECT_EQ(timers.Count(), 0);
  EXPECT_FALSE(timers.RemoveTimer(id));
}

// Records where and when each phase ran.
struct Phases : IAsyncTask {
  AsyncState before = AsyncState::Doing, doing = AsyncState::After, after = AsyncState::Done;
  std::atomic<int> beforeRuns{0}, doRuns{0}, afterRuns{0};
  std::thread::id doThread;
  int64_t beforeFrame = -1, afterFrame = -1;
  AsyncState BeforeAsyncTask() override {
    ++beforeRuns;
    beforeFrame = AppRoot::Instance()->FrameNumber();
    return before;
  }
  AsyncState DoAsyncTask() override {
    doThread = std::this_thread::get_id();
    ++doRuns;
    return doing;
  }
  AsyncState AfterAsyncTask() override {
    ++afterRuns;
    afterFrame = AppRoot::Instance()->FrameNumber();
    return after;
  }
};

TEST_F(ManagersTest, TaskRunsItsMiddlePhaseOnAWorkerAndFinishesOnTheMainThread) {
  auto task = std::make_shared<Phases>();
  AsyncManager::Instance().SubmitTask(task);
  ASSERT_TRUE(TickUntil([&] { return task->afterRuns == 1; }));
  EXPECT_EQ(task->beforeRuns, 1);
  EXPECT_EQ(task->doRuns, 1);
  EXPECT_NE(task->doThread, std::this_thread::get_id());
  EXPECT_GT(task->afterFrame, task->beforeFrame);
  Tick(3);
  EXPECT_EQ(task->afterRuns, 1);
  EXPECT_EQ(SystemMessageQueue::Instance().GetCount(), 0);
}

TEST_F(ManagersTest, ShutdownWaitsForAMiddlePhaseStillRunning) {
  struct Slow : Phases {
    std::atomic<bool>* release;
    std::atomic<bool>* finished;
    AsyncState DoAsyncTask() override {
      while (!release->load()) std::this_thread::yield();
      finished->store(true);
      return AsyncState::After;
    }
  };
  std::atomic<bool> release{false}, finished{false};
  auto task = std::make_shared<Slow>();
  task->release = &release;
  task->finished = &finished;
  AsyncManager::Instance().SubmitTask(task);
  Tick(1);  // the before phase hands the task to the pool
  std::thread releaser([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    release.store(true);
  });
  StopRuntime();  // must not free the message queue under the worker
  releaser.join();
  EXPECT_TRUE(finished.load());
  StartRuntime();
}

TEST_F(ManagersTest, OneMessagePerFrameAndForeignMessagesAreDropped) {
  struct Foreign : IInternalMessage {
    int32_t GetMessageId() const override { return 7; }
  };
  auto a = std::make_shared<Phases>(), b = std::make_shared<Phases>();
  a->before = b->before = AsyncState::Done;
  SystemMessageQueue::Instance().Offer(std::make_shared<Foreign>());
  AsyncManager::Instance().SubmitTask(a);
  AsyncManager::Instance().SubmitTask(b);
  EXPECT_EQ(SystemMessageQueue::Instance().GetCount(), 3);
  Tick(1);
  EXPECT_EQ(SystemMessageQueue::Instance().GetCount(), 2);
  EXPECT_EQ(a->beforeRuns + b->beforeRuns, 0);
  Tick(1);
  EXPECT_EQ(a->beforeRuns, 1);
  EXPECT_EQ(b->beforeRuns, 0);
  Tick(1);
  EXPECT_EQ(b->beforeRuns, 1);
  EXPECT_EQ(a->doRuns + b->doRuns, 0);
}

TEST_F(ManagersTest, PhasesReturningTheirOwnStateAreLoopErrors) {
  AsyncManager& manager = AsyncManager::Instance();
  auto expectLooped = [&](const std::string& text) {
    try {
      manager.Update();
      ADD_FAILURE() << "no error for " << text;
    } catch (const vexa::ApplicationException& e) {
      EXPECT_EQ(std::string(e.what()), text);
    }
  };
  auto before = std::make_shared<Phases>();
  before->before = AsyncState::Before;
  manager.SubmitTask(before);
  expectLooped("AsyncTask vexa::core::AsyncState [AS_Before] looped.");

  auto after = std::make_shared<Phases>();
  SystemMessageQueue::Instance().Offer(std::make_shared<AsyncTaskMessage>(AsyncState::After, after));
  after->after = AsyncState::After;
  expectLooped("AsyncTask vexa::core::AsyncState [AS_After] looped.");

  SystemMessageQueue::Instance().Offer(std::make_shared<AsyncTaskMessage>(AsyncState::Doing, after));
  expectLooped("AsyncTask vexa::core::AsyncState [AS_Doing] looped.");
  EXPECT_EQ(after->doRuns, 0);

  // From the frame tick the error reaches the engine, which logs it.
  manager.SubmitTask(before);
  Tick(1);
  EXPECT_TRUE(log().Contains(engine::LogLevel::Exception,
                             "ApplicationException: AsyncTask vexa::core::AsyncState [AS_Before] looped."));
}

TEST_F(ManagersTest, QueueIsSafeForManyProducers) {
  struct Numbered : IInternalMessage {
    explicit Numbered(int v) : value(v) {}
    int32_t GetMessageId() const override { return value; }
    int value;
  };
  SystemMessageQueue& queue = SystemMessageQueue::Instance();
  std::vector<std::thread> producers;
  for (int p = 0; p < 4; ++p)
    producers.emplace_back([&queue, p] {
      for (int i = 0; i < 1000; ++i) queue.Offer(std::make_shared<Numbered>(p * 1000 + i));
    });
  for (auto& t : producers) t.join();
  EXPECT_EQ(queue.GetCount(), 4000);
  std::vector<int> lastSeen(4, -1);
  while (auto m = queue.Poll()) {
    const int v = m->GetMessageId();
    EXPECT_GT(v % 1000, lastSeen[v / 1000]);  // each producer's order is kept
    lastSeen[v / 1000] = v % 1000;
  }
  EXPECT_EQ(lastSeen, (std::vector<int>{999, 999, 999, 999}));
  EXPECT_EQ(queue.Poll(), nullptr);
}

class Host : public engine::Behaviour {};

engine::Routine AwaitAnswer(WaitForYesOrNo* wait, std::vector<std::string>* log) {
  log->push_back("asked");
  co_await *wait;
  log->push_back(wait->IsYes() ? "yes" : "no");
}

engine::Routine AwaitTrigger(std::shared_ptr<WaitForTrigger> wait, std::vector<std::string>* log) {
  co_await wait;
  log->push_back("triggered");
}

TEST_F(ManagersTest, WaitObjectsHoldARoutineUntilAnswered) {
  auto* host = engine::GameObject::Create("host")->AddComponent<Host>();
  WaitForYesOrNo answer;
  auto trigger = std::make_shared<WaitForTrigger>();
  std::vector<std::string> steps;
  host->StartRoutine(AwaitAnswer(&answer, &steps));
  host->StartRoutine(AwaitTrigger(trigger, &steps));
  Tick(3);
  EXPECT_EQ(steps, (std::vector<std::string>{"asked"}));
  EXPECT_TRUE(answer.keepWaiting());
  answer.YesOrNo(false);
  trigger->Trigger();
  Tick(1);
  EXPECT_EQ(steps, (std::vector<std::string>{"asked", "no", "triggered"}));
  EXPECT_FALSE(answer.IsYes());
  EXPECT_FALSE(answer.keepWaiting());
  EXPECT_FALSE(trigger->keepWaiting());
  EXPECT_EQ(host->RunningRoutineCount(), 0u);
}

}  // namespace
}  // namespace vexa::core
