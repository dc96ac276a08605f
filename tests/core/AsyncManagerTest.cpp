// Three-phase tasks (before and after on the main thread, the middle on a worker) and the
// message queue that carries them from phase to phase.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "AppRootFixture.h"
#include "base/Exceptions.h"
#include "core/AsyncManager.h"
#include "core/SystemMessageQueue.h"

namespace vexa::core {
namespace {

class AsyncManagerTest : public test::AppRootFixture {};
class SystemMessageQueueTest : public test::AppRootFixture {};

// Records where and when each phase ran.
struct Phases : IAsyncTask {
  // The defaults describe the normal route: Before leads to Doing, Doing to After, and After to
  // Done. A test overwrites one of them to send the task elsewhere.
  AsyncState before = AsyncState::Doing, doing = AsyncState::After, after = AsyncState::Done;
  // Atomic because DoAsyncTask counts on a worker while the test thread may be reading.
  std::atomic<int> beforeRuns{0}, doRuns{0}, afterRuns{0};
  std::thread::id doThread;
  int64_t beforeFrame = -1, afterFrame = -1;
  AsyncState BeforeAsyncTask() override {
    ++beforeRuns;
    beforeFrame = AppRoot::Instance()->FrameNumber();
    return before;
  }
  AsyncState DoAsyncTask() override {
    // The thread id is a plain field, so it is stored before the atomic count rises; whoever has
    // seen the count may read the id.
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

TEST_F(AsyncManagerTest, TaskRunsItsMiddlePhaseOnAWorkerAndFinishesOnTheMainThread) {
  auto task = std::make_shared<Phases>();
  AsyncManager::Instance().SubmitTask(task);
  ASSERT_TRUE(TickUntil([&] { return task->afterRuns == 1; }));
  EXPECT_EQ(task->beforeRuns, 1);
  EXPECT_EQ(task->doRuns, 1);
  EXPECT_NE(task->doThread, std::this_thread::get_id());
  // The result of the worker comes back through the queue, which is polled in a later frame than
  // the one that ran the before phase.
  EXPECT_GT(task->afterFrame, task->beforeFrame);
  // Further frames show that Done ends the task: nothing is queued again and no phase runs twice.
  Tick(3);
  EXPECT_EQ(task->afterRuns, 1);
  EXPECT_EQ(SystemMessageQueue::Instance().GetCount(), 0);
}

TEST_F(AsyncManagerTest, ShutdownWaitsForAMiddlePhaseStillRunning) {
  struct Slow : Phases {
    std::atomic<bool>* release;
    std::atomic<bool>* finished;
    AsyncState DoAsyncTask() override {
      while (!release->load()) std::this_thread::yield();
      finished->store(true);
      return AsyncState::After;
    }
  };
  // Both flags live on the test's stack and the worker uses them through pointers, so the worker
  // must be finished before this test returns.
  std::atomic<bool> release{false}, finished{false};
  auto task = std::make_shared<Slow>();
  task->release = &release;
  task->finished = &finished;
  AsyncManager::Instance().SubmitTask(task);
  Tick(1);  // the before phase hands the task to the pool
  // StopRuntime blocks this thread until the worker is done, so another thread has to open the
  // gate. The delay gives the shutdown time to begin while the middle phase is still spinning.
  std::thread releaser([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    release.store(true);
  });
  StopRuntime();  // must not free the message queue under the worker
  releaser.join();
  // Set at the end of the worker's phase, so it shows that the shutdown waited for that phase.
  EXPECT_TRUE(finished.load());
  StartRuntime();
}

TEST_F(AsyncManagerTest, OneMessagePerFrameAndForeignMessagesAreDropped) {
  struct Foreign : IInternalMessage {
    int32_t GetMessageId() const override { return 7; }
  };
  auto a = std::make_shared<Phases>(), b = std::make_shared<Phases>();
  // Done straight from the before phase ends each task there, so no worker adds messages and the
  // queue counts below stay exact.
  a->before = b->before = AsyncState::Done;
  SystemMessageQueue::Instance().Offer(std::make_shared<Foreign>());
  AsyncManager::Instance().SubmitTask(a);
  AsyncManager::Instance().SubmitTask(b);
  EXPECT_EQ(SystemMessageQueue::Instance().GetCount(), 3);
  Tick(1);
  EXPECT_EQ(SystemMessageQueue::Instance().GetCount(), 2);
  // The foreign message is thrown away but still uses up the frame: the count drops from 3 to 2
  // and neither task has run.
  EXPECT_EQ(a->beforeRuns + b->beforeRuns, 0);
  Tick(1);
  EXPECT_EQ(a->beforeRuns, 1);
  EXPECT_EQ(b->beforeRuns, 0);
  Tick(1);
  EXPECT_EQ(b->beforeRuns, 1);
  EXPECT_EQ(a->doRuns + b->doRuns, 0);
}

TEST_F(AsyncManagerTest, PhasesReturningTheirOwnStateAreLoopErrors) {
  AsyncManager& manager = AsyncManager::Instance();
  // Calls Update directly so that the exception arrives here and not in the engine's frame loop.
  // Each call handles one message, so the queue must hold just the one under test.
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
  // A hand-made message enters the last phase directly, without the first two.
  SystemMessageQueue::Instance().Offer(std::make_shared<AsyncTaskMessage>(AsyncState::After, after));
  after->after = AsyncState::After;
  expectLooped("AsyncTask vexa::core::AsyncState [AS_After] looped.");

  // The middle phase is not run from the queue: a Doing message raises the error before
  // DoAsyncTask is called, so doRuns stays 0.
  SystemMessageQueue::Instance().Offer(std::make_shared<AsyncTaskMessage>(AsyncState::Doing, after));
  expectLooped("AsyncTask vexa::core::AsyncState [AS_Doing] looped.");
  EXPECT_EQ(after->doRuns, 0);

  // From the frame tick the error reaches the engine, which logs it.
  manager.SubmitTask(before);
  Tick(1);
  EXPECT_TRUE(log().Contains(engine::LogLevel::Exception,
                             "ApplicationException: AsyncTask vexa::core::AsyncState [AS_Before] looped."));
}

TEST_F(SystemMessageQueueTest, QueueIsSafeForManyProducers) {
  struct Numbered : IInternalMessage {
    explicit Numbered(int v) : value(v) {}
    int32_t GetMessageId() const override { return value; }
    int value;
  };
  SystemMessageQueue& queue = SystemMessageQueue::Instance();
  std::vector<std::thread> producers;
  for (int p = 0; p < 4; ++p)
    producers.emplace_back([&queue, p] {
      // The value holds both producer and position: 2005 is item 5 of producer 2, recovered below
      // by dividing by 1000 and taking the remainder.
      for (int i = 0; i < 1000; ++i) queue.Offer(std::make_shared<Numbered>(p * 1000 + i));
    });
  for (auto& t : producers) t.join();
  EXPECT_EQ(queue.GetCount(), 4000);
  // Starting at -1 lets item 0 of each producer pass the strict comparison.
  std::vector<int> lastSeen(4, -1);
  while (auto m = queue.Poll()) {
    const int v = m->GetMessageId();
    EXPECT_GT(v % 1000, lastSeen[v / 1000]);  // each producer's order is kept
    lastSeen[v / 1000] = v % 1000;
  }
  EXPECT_EQ(lastSeen, (std::vector<int>{999, 999, 999, 999}));
  EXPECT_EQ(queue.Poll(), nullptr);
}

}  // namespace
}  // namespace vexa::core
