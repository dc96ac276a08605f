// Main-thread hand-off: four producer threads post tasks that the main thread drains, through
// VexaCore's lock-free queue, through a mutex-guarded deque as a plain alternative, and through
// moodycamel's queue (ordered per producer only, the dispatcher's queue before it kept one order).
#include <benchmark/benchmark.h>
#include <concurrentqueue/concurrentqueue.h>

#include <atomic>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "core/VexaCore.h"
#include "engine/Log.h"
#include "engine/Runtime.h"
#include "support/ScopedRuntime.h"

namespace {

using namespace vexa;

constexpr int kProducers = 4;

std::unique_ptr<test::ScopedRuntime> MakeRuntime() {
  test::ScopedRuntimeOptions options;
  options.stderrFrom = std::nullopt;
  return std::make_unique<test::ScopedRuntime>(options);
}

// Runs one round: producers post perProducer tasks each while the main thread drains with
// drainOnce until every task has run.
template <class Post, class Drain>
void Round(int64_t perProducer, int64_t& ran, Post post, Drain drainOnce) {
  std::atomic<bool> go{false};
  std::vector<std::thread> producers;
  for (int p = 0; p < kProducers; ++p)
    producers.emplace_back([&] {
      while (!go.load(std::memory_order_acquire)) {
      }
      for (int64_t i = 0; i < perProducer; ++i) post();
    });
  const int64_t target = ran + perProducer * kProducers;
  go.store(true, std::memory_order_release);
  while (ran < target) drainOnce();
  for (auto& t : producers) t.join();
}

void BM_AddMainThreadTask_VexaCore(benchmark::State& state) {
  auto runtime = MakeRuntime();
  core::VexaCore& dispatcher = core::VexaCore::Instance();
  const int64_t perProducer = state.range(0);
  int64_t ran = 0;  // touched only by tasks, which run on this thread
  for (auto _ : state)
    Round(
        perProducer, ran, [&ran] { core::VexaCore::AddMainThreadTask([&ran] { ++ran; }); },
        [&] { dispatcher.Update(); });
  state.SetItemsProcessed(ran);
}

// The usual hand-written queue: one lock per post and per task taken.
void BM_AddMainThreadTask_MutexDeque(benchmark::State& state) {
  std::mutex mutex;
  std::deque<std::function<void()>> queue;
  const int64_t perProducer = state.range(0);
  int64_t ran = 0;
  auto drain = [&] {
    for (;;) {
      std::function<void()> task;
      {
        std::lock_guard lock(mutex);
        if (queue.empty()) return;
        task = std::move(queue.front());
        queue.pop_front();
      }
      task();
    }
  };
  for (auto _ : state)
    Round(
        perProducer, ran,
        [&] {
          std::lock_guard lock(mutex);
          queue.emplace_back([&ran] { ++ran; });
        },
        drain);
  state.SetItemsProcessed(ran);
}

// The same, with the consumer taking the whole queue under one lock.
void BM_AddMainThreadTask_MutexDequeSwap(benchmark::State& state) {
  std::mutex mutex;
  std::deque<std::function<void()>> queue, batch;
  const int64_t perProducer = state.range(0);
  int64_t ran = 0;
  auto drain = [&] {
    {
      std::lock_guard lock(mutex);
      batch.swap(queue);
    }
    for (auto& task : batch) task();
    batch.clear();
  };
  for (auto _ : state)
    Round(
        perProducer, ran,
        [&] {
          std::lock_guard lock(mutex);
          queue.emplace_back([&ran] { ++ran; });
        },
        drain);
  state.SetItemsProcessed(ran);
}

// Fast, but a task posted after another thread's post returned may run before it.
void BM_AddMainThreadTask_PerProducerOrdered(benchmark::State& state) {
  moodycamel::ConcurrentQueue<std::function<void()>> queue;
  const int64_t perProducer = state.range(0);
  int64_t ran = 0;
  auto drain = [&] {
    std::function<void()> task;
    while (queue.try_dequeue(task)) task();
  };
  for (auto _ : state)
    Round(
        perProducer, ran, [&] { queue.enqueue([&ran] { ++ran; }); }, drain);
  state.SetItemsProcessed(ran);
}

BENCHMARK(BM_AddMainThreadTask_VexaCore)->Arg(250000)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_AddMainThreadTask_MutexDeque)->Arg(250000)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_AddMainThreadTask_MutexDequeSwap)->Arg(250000)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_AddMainThreadTask_PerProducerOrdered)->Arg(250000)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace
