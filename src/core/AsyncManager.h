// Tasks in three phases: before and after on the main thread, the middle one on the shared
// thread pool. Each phase's result travels as a message through SystemMessageQueue, and
// AppRoot's tick advances at most one message per frame.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>

#include "core/Singleton.h"
#include "core/SystemMessageQueue.h"

namespace vexa::core {

enum class AsyncState : int32_t { Before = 0, Doing = 1, After = 2, Done = 3 };

class IAsyncTask {
 public:
  virtual ~IAsyncTask() = default;
  // Each phase returns the state to continue from.
  virtual AsyncState BeforeAsyncTask() = 0;
  virtual AsyncState DoAsyncTask() = 0;  // on a worker thread
  virtual AsyncState AfterAsyncTask() = 0;
};

class AsyncTaskMessage : public IInternalMessage {
 public:
  static constexpr int32_t kMessageId = 100;
  AsyncTaskMessage(AsyncState state, std::shared_ptr<IAsyncTask> task) : State(state), AsyncTask(std::move(task)) {}
  int32_t GetMessageId() const override { return kMessageId; }

  AsyncState State;
  std::shared_ptr<IAsyncTask> AsyncTask;
};

class ThreadPool;

class AsyncManager : public Singleton<AsyncManager> {
 public:
  AsyncManager();
  // Waits for middle phases still running, so none outlives the queue it reports to.
  ~AsyncManager();

  // Queues the task to start from its before phase at a later frame. Safe from any thread.
  void SubmitTask(std::shared_ptr<IAsyncTask> task);

  // Called once per frame by AppRoot: handles at most one message.
  void Update();

 private:
  void RunFrom(AsyncState state, const std::shared_ptr<IAsyncTask>& task);

  SystemMessageQueue& queue_;
  ThreadPool& pool_;
  std::mutex mutex_;
  std::condition_variable drained_;
  int32_t inFlight_ = 0;
};

}  // namespace vexa::core
