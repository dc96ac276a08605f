/*
 * Drives the main-thread dispatcher, the launch chain and the thread pool through a fresh runtime
 * per test. Callbacks registered with VexaCore run on each Tick, and tasks posted from any thread
 * wait in queues that a later Tick drains on the main thread. Tests therefore create the instance,
 * register or post, tick, and then look at plain counters. The launcher list and completion
 * callback are static, so the Framework tests set them up again before calling Start.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>
#include <vector>

#include "core/ThreadPool.h"
#include "core/VexaCore.h"
#include "core/VexaFramework.h"
#include "support/RuntimeFixture.h"

namespace vexa::core {
namespace {

using engine::LogLevel;

// A callback target whose address and method together identify a registration. It must outlive the
// ticks in which it is registered, because the action refers to it by pointer.
class Counter {
 public:
  void Hit() { ++hits; }
  void Throw() { throw vexa::Exception("boom"); }
  int hits = 0;
};

class Dispatcher : public test::RuntimeFixture {};

TEST_F(Dispatcher, DuplicateRegistrationThrowsAndCallsOnce) {
  Counter a, b;
  auto& core = VexaCore::Instance();
  core.RegisterUpdate(Action::Bind(&a, &Counter::Hit));
  // This Action is a new object, so the duplicate is recognised by its target and method and not
  // by object identity.
  EXPECT_THROW(core.RegisterUpdate(Action::Bind(&a, &Counter::Hit)), RepeatedRegisterException);
  core.RegisterUpdate(Action::Bind(&b, &Counter::Hit));  // same method, other target
  Tick();
  EXPECT_EQ(a.hits, 1);
  EXPECT_EQ(b.hits, 1);
  core.UnRegisterUpdate(Action::Bind(&a, &Counter::Hit));
  core.UnRegisterUpdate(Action::Bind(&a, &Counter::Hit));  // absent: ignored
  Tick();
  EXPECT_EQ(a.hits, 1);
  EXPECT_EQ(b.hits, 2);
}

TEST_F(Dispatcher, FailingTaskIsLoggedAndTheDrainGoesOn) {
  VexaCore::Instance();
  std::vector<int> ran;
  VexaCore::AddMainThreadTask([] { throw vexa::Exception("task failed"); });
  VexaCore::AddMainThreadTask([&] {
    ran.push_back(1);
    VexaCore::AddMainThreadTask([&] { ran.push_back(2); });  // posted by a task: same frame
  });
  VexaCore::AddMainThreadTask([&](std::any p) { ran.push_back(std::any_cast<int>(p)); }, std::any(3));
  Tick();
  // Tasks without a parameter are drained before those with one, and a task posted during that
  // drain still joins it. So 2 comes before 3, although 3 was posted before the frame began.
  EXPECT_EQ(ran, (std::vector<int>{1, 2, 3}));
  EXPECT_TRUE(log().Contains(LogLevel::Exception, "Exception: task failed"));
}

TEST_F(Dispatcher, WorkerTasksRunOnTheMainThread) {
  VexaCore::Instance();
  std::atomic<int> done{0};
  std::thread::id ranOn;
  std::thread worker([&] {
    VexaCore::AddMainThreadTask([&] {
      ranOn = std::this_thread::get_id();
      done = 1;
    });
  });
  // Joining first makes sure that the task is queued before the frame drains it.
  worker.join();
  Tick();
  EXPECT_EQ(done.load(), 1);
  EXPECT_EQ(ranOn, std::this_thread::get_id());
}

TEST_F(Dispatcher, ThrowingUpdateSkipsTheDrainsUntilAFrameWithoutError) {
  Counter thrower;
  auto& core = VexaCore::Instance();
  core.RegisterUpdate(Action::Bind(&thrower, &Counter::Throw));
  int ran = 0;
  VexaCore::AddMainThreadTask([&] { ++ran; });
  // The callback throws in both frames, so two exceptions are logged and the task stays queued. It
  // is not lost: the first frame without the failing callback runs it.
  Tick(2);
  EXPECT_EQ(ran, 0);
  EXPECT_EQ(log().Count(LogLevel::Exception), 2u);
  core.UnRegisterUpdate(Action::Bind(&thrower, &Counter::Throw));
  Tick();
  EXPECT_EQ(ran, 1);
}

TEST_F(Dispatcher, RegisteringDuringAPassRunsInThatPass) {
  auto& core = VexaCore::Instance();
  Counter late;
  bool added = false;
  // The pass sees callbacks appended while it runs. The flag keeps a later frame from registering
  // the same target and method again, which would throw.
  core.RegisterUpdate(Action::Unique([&] {
    if (!added) {
      added = true;
      VexaCore::Instance().RegisterUpdate(Action::Bind(&late, &Counter::Hit));
    }
  }));
  Tick();
  EXPECT_EQ(late.hits, 1);
}

TEST_F(Dispatcher, QuitStopsAtAFailingCallbackAndSealsTheInstance) {
  Counter first, second, third;
  auto& core = VexaCore::Instance();
  core.RegisterOnApplicationQuit(Action::Bind(&first, &Counter::Hit));
  core.RegisterOnApplicationQuit(Action::Bind(&second, &Counter::Throw));
  core.RegisterOnApplicationQuit(Action::Bind(&third, &Counter::Hit));
  // Quit callbacks run in registration order. The second one throws, so the third is not reached,
  // yet the quit state is set all the same.
  rt().RaiseQuit();
  EXPECT_EQ(first.hits, 1);
  EXPECT_EQ(third.hits, 0);
  EXPECT_TRUE(VexaCore::IsApplicationQuit());
  EXPECT_TRUE(log().Contains(LogLevel::Exception, "Exception: boom"));
  try {
    VexaCore::Instance();
    FAIL() << "Instance after quit must throw";
  } catch (const vexa::Exception& e) {
    EXPECT_STREQ(e.what(), "Application Is Quit, Can Not CreateInstance");
  }
}

// Thread B posts only after thread A's post has returned, so A's task must run first; a queue
// ordered per producer only lets B overtake in about half of the rounds.
TEST_F(Dispatcher, TasksRunInPostingOrderAcrossThreads) {
  VexaCore::Instance();
  constexpr int kRounds = 300;
  int overtaken = 0;
  for (int round = 0; round < kRounds; ++round) {
    std::vector<char> order;
    // The release store pairs with the acquire load in thread B: once B sees true, both of A's
    // posts have returned.
    std::atomic<bool> aPosted{false};
    std::thread a([&] {
      VexaCore::AddMainThreadTask([&] { order.push_back('a'); });
      VexaCore::AddMainThreadTask([&](std::any) { order.push_back('A'); }, {});
      aPosted.store(true, std::memory_order_release);
    });
    std::thread b([&] {
      while (!aPosted.load(std::memory_order_acquire)) std::this_thread::yield();
      VexaCore::AddMainThreadTask([&] { order.push_back('b'); });
      VexaCore::AddMainThreadTask([&](std::any) { order.push_back('B'); }, {});
    });
    a.join();
    b.join();
    Tick();
    // Plain tasks and tasks with a parameter each keep posting order, and the plain ones run
    // first: a, b, then A, B. The vector needs no lock, since the tasks touch it during Tick,
    // after both threads have been joined.
    if (order != std::vector<char>{'a', 'b', 'A', 'B'}) ++overtaken;
  }
  EXPECT_EQ(overtaken, 0) << "of " << kRounds << " rounds";
}

// Producers post while the main thread drains, in two runtimes one after the other (the second
// queue reuses nodes the first handed back): every task runs once, each thread's in its order.
TEST_F(Dispatcher, TasksPostedWhileDrainingRunOnceInOrderAcrossRuntimes) {
  constexpr int kThreads = 4, kPerThread = 20000;
  for (int run = 0; run < 2; ++run) {
    SCOPED_TRACE(run);
    if (run > 0) RestartRuntime();
    VexaCore::Instance();
    // next[t] is the value expected from thread t. Like the two counters below, it is touched by
    // tasks on the main thread alone, so it needs no atomics.
    std::vector<int> next(kThreads, 0);
    int wrong = 0, ran = 0;
    std::vector<std::thread> producers;
    for (int t = 0; t < kThreads; ++t)
      producers.emplace_back([&, t] {
        for (int i = 0; i < kPerThread; ++i)
          VexaCore::AddMainThreadTask(
              [&, t](std::any value) {
                // Each producer posts 0, 1, 2 and so on; a lost, repeated or reordered task makes
                // its value differ from the expected one.
                if (std::any_cast<int>(value) != next[t]++) ++wrong;
                ++ran;
              },
              i);
      });
    while (ran < kThreads * kPerThread) Tick();
    for (auto& p : producers) p.join();
    // One more frame after the joins: a task that was still queued as a duplicate would push the
    // count past 80000.
    Tick();
    EXPECT_EQ(ran, kThreads * kPerThread);
    EXPECT_EQ(wrong, 0);
  }
}

// Removing the running callback shifts the rest of the list down one place: the walk skips the
// callback after it in that pass only.
TEST_F(Dispatcher, CallbackThatUnregistersItselfMakesThePassSkipTheNextOne) {
  auto& core = VexaCore::Instance();
  Counter b, c;
  int selfRuns = 0;
  // Declared before it is assigned so that the lambda can capture it by reference and unregister
  // the very action that is running.
  Action self;
  self = Action::Unique([&] {
    ++selfRuns;
    VexaCore::Instance().UnRegisterUpdate(self);
  });
  core.RegisterUpdate(self);
  core.RegisterUpdate(Action::Bind(&b, &Counter::Hit));
  core.RegisterUpdate(Action::Bind(&c, &Counter::Hit));
  // The list is self, b, c. Self removes itself at place 0, b moves to place 0 and c to place 1,
  // and the walk goes on at place 1. So c runs and b waits for the next frame.
  Tick();
  EXPECT_EQ(selfRuns, 1);
  EXPECT_EQ(b.hits, 0);
  EXPECT_EQ(c.hits, 1);
  Tick();
  EXPECT_EQ(selfRuns, 1);
  EXPECT_EQ(b.hits, 1);
  EXPECT_EQ(c.hits, 2);
}

// A destroyed scene object counts as no instance: the next use creates a fresh dispatcher,
// which starts without the old registrations and still drains what was posted meanwhile.
TEST_F(Dispatcher, InstanceAfterItsObjectWasDestroyedIsAFreshDispatcher) {
  Counter a;
  VexaCore* first = &VexaCore::Instance();
  first->RegisterUpdate(Action::Bind(&a, &Counter::Hit));
  engine::Destroy(first->gameObject());
  Tick();
  int ran = 0;
  // Posted while no dispatcher is alive; the queue does not belong to the destroyed object, so the
  // task waits for the next one.
  VexaCore::AddMainThreadTask([&] { ++ran; });
  VexaCore& second = VexaCore::Instance();
  EXPECT_TRUE(second.gameObject() != nullptr);
  Tick();
  EXPECT_EQ(ran, 1);
  EXPECT_EQ(a.hits, 0);
  // The same target and method was registered before, but with the destroyed dispatcher, so here
  // it is no duplicate.
  EXPECT_NO_THROW(second.RegisterUpdate(Action::Bind(&a, &Counter::Hit)));
  Tick();
  EXPECT_EQ(a.hits, 1);
}

TEST_F(Dispatcher, LogWritesTheTaggedLineAndTheTaggedFormNothing) {
  VexaCore::Log("hello");
  VexaCore::Log("tag", "ignored");
  // Comparing the whole list also shows that the two-argument call added no Info line.
  EXPECT_EQ(log().Lines(LogLevel::Info), std::vector<std::string>{"#Vexa# hello"});
}

TEST_F(Dispatcher, PauseAndFocusReachRegisteredCallbacks) {
  auto& core = VexaCore::Instance();
  std::vector<std::string> seen;
  core.RegisterOnApplicationPause(ActionBool::Unique([&](bool p) { seen.push_back(p ? "pause" : "resume"); }));
  core.RegisterOnApplicationFocus(ActionBool::Unique([&](bool f) { seen.push_back(f ? "focus" : "blur"); }));
  rt().RaisePause(true);
  rt().RaiseFocus(false);
  EXPECT_EQ(seen, (std::vector<std::string>{"pause", "blur"}));
}

// Returns a fixed flag and counts its runs through a pointer, so the counter must outlive the call
// to Start.
class FixedLauncher : public ILauncher {
 public:
  explicit FixedLauncher(VexaLaunchErrorFlag f, int* runs) : flag_(f), runs_(runs) {}
  VexaLaunchErrorFlag Execute() override {
    ++*runs_;
    return flag_;
  }

 private:
  VexaLaunchErrorFlag flag_;
  int* runs_;
};

class Framework : public test::RuntimeFixture {};

TEST_F(Framework, LaunchersCombineTheirFlagsAndCompleteRunsOnce) {
  int runs = 0, completes = 0;
  // The list is static and may hold launchers from elsewhere; clearing it leaves just the two
  // added here.
  VexaFramework::m_ListLauncher().clear();
  VexaFramework::m_ListLauncher().push_back(
      std::make_shared<FixedLauncher>(VexaLaunchErrorFlag::CLEAR_OUTPACKAGE_ERROR, &runs));
  VexaFramework::m_ListLauncher().push_back(
      std::make_shared<FixedLauncher>(VexaLaunchErrorFlag::COVERLY_INSTALLATION_ERROR, &runs));
  VexaFramework::m_OnComplete() = [&] { ++completes; };
  // Both flags are present in the result, so an error reported by the first launcher does not stop
  // the second.
  EXPECT_EQ(static_cast<int>(VexaFramework::Start()), 3);
  EXPECT_EQ(runs, 2);
  EXPECT_EQ(completes, 1);
  // Start empties the completion callback after running it, so it cannot fire a second time.
  EXPECT_FALSE(VexaFramework::m_OnComplete());
  try {
    VexaFramework::Start();
    FAIL();
  } catch (const VexaException& e) {
    EXPECT_STREQ(e.what(), "VexaFramework already started.");
  }
  // The refused second Start threw before reaching the launchers, so the count is still 2.
  EXPECT_EQ(runs, 2);
  // Start records the thread it was called on as the main thread.
  EXPECT_EQ(AndroidJNIUtil::_mainThreadID(), CurrentManagedThreadId());
}

// Start brings the dispatcher up itself: what a launcher posts runs at the first frame.
class PostingLauncher : public ILauncher {
 public:
  explicit PostingLauncher(int* ran) : ran_(ran) {}
  VexaLaunchErrorFlag Execute() override {
    // Copies the pointer instead of capturing this, so the task does not depend on the launcher
    // still being alive when the frame runs it.
    VexaCore::AddMainThreadTask([ran = ran_] { ++*ran; });
    return VexaLaunchErrorFlag::None;
  }

 private:
  int* ran_;
};

TEST_F(Framework, StartCreatesTheDispatcher) {
  int ran = 0;
  VexaFramework::m_ListLauncher().clear();
  VexaFramework::m_ListLauncher().push_back(std::make_shared<PostingLauncher>(&ran));
  // The test makes no call to VexaCore::Instance itself, so the task could not run at the Tick
  // below if Start did not create the dispatcher.
  VexaFramework::Start();
  Tick();
  EXPECT_EQ(ran, 1);
}

TEST_F(Framework, EmptyChainReturnsNoneAndStillCompletes) {
  VexaFramework::m_ListLauncher().clear();
  int completes = 0;
  VexaFramework::m_OnComplete() = [&] { ++completes; };
  EXPECT_EQ(VexaFramework::Start(), VexaLaunchErrorFlag::None);
  EXPECT_EQ(completes, 1);
}

class Pool : public test::RuntimeFixture {};

TEST_F(Pool, JobsWaitingOnOtherJobsDoNotDeadlock) {
  ThreadPool& pool = ThreadPool::Shared();
  // Job i finishes only after job i + 1 has finished, and only the jobs open the gates: all jobs
  // are in flight at once, so the chain completes only when the pool adds a thread whenever
  // every thread is blocked. A pool that never grows times the waits out.
  constexpr int kChain = 40;
  std::vector<std::promise<void>> done(kChain);
  std::vector<std::shared_future<void>> gates;
  // gates[i] is the shared future of done[i], so waiting on gates[i + 1] means waiting for job i +
  // 1.
  for (auto& p : done) gates.push_back(p.get_future().share());
  std::atomic<int> finished{0}, timedOut{0};
  for (int i = 0; i < kChain; ++i) {
    pool.Submit([&, i] {
      // Job 39 has no successor and does not wait. It opens the gate for job 38, and the chain
      // unwinds back to job 0. The two-second limit turns a deadlock into a counted failure
      // instead of a hanging test.
      if (i + 1 < kChain && gates[i + 1].wait_for(std::chrono::seconds(2)) != std::future_status::ready) ++timedOut;
      ++finished;
      done[i].set_value();
    });
  }
  // The jobs hold references to the locals above, so they must be finished before the test
  // returns.
  pool.WaitIdle();
  EXPECT_EQ(timedOut.load(), 0);
  EXPECT_EQ(finished.load(), kChain);
  // Jobs 0 to 38 stay blocked until job 39 runs, which takes a fortieth thread.
  EXPECT_GE(pool.ThreadCount(), static_cast<size_t>(kChain));
  auto answer = pool.Run([] { return 42; });
  EXPECT_EQ(answer.get(), 42);
}

TEST_F(Pool, ShutdownFinishesQueuedJobsAndJoins) {
  std::atomic<int> ran{0};
  for (int i = 0; i < 100; ++i) ThreadPool::Shared().Submit([&] { ++ran; });
  StopRuntime();  // joins
  EXPECT_EQ(ran.load(), 100);
  // Brings the runtime back, so that the fixture ends the test with one running as it began.
  StartRuntime();
}

}  // namespace
}  // namespace vexa::core
