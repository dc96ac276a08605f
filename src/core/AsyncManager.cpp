/*
 * Drives each task through its phases as a small state machine. SubmitTask queues a message,
 * Update takes one off, and RunFrom runs the main-thread phases back to back until the task goes
 * to the pool or ends. The worker then queues the next state as a new message for a later Update.
 * The count inFlight_, guarded by mutex_, covers the pool jobs the destructor waits for.
 */
#include "core/AsyncManager.h"

#include <string>

#include "base/Exceptions.h"
#include "core/ThreadPool.h"

namespace vexa::core {

namespace {
constexpr const char* kStateTypeName = "vexa::core::AsyncState";

[[noreturn]] void ThrowLooped(const char* phase) {
  throw vexa::ApplicationException(std::string("AsyncTask ") + kStateTypeName + " [" + phase + "] looped.");
}
}  // namespace

// The queue and the pool are created first so they are destroyed after this manager.
AsyncManager::AsyncManager() : queue_(SystemMessageQueue::Instance()), pool_(ThreadPool::Shared()) {}

AsyncManager::~AsyncManager() {
  std::unique_lock lock(mutex_);
  drained_.wait(lock, [this] { return inFlight_ == 0; });
}

void AsyncManager::SubmitTask(std::shared_ptr<IAsyncTask> task) {
  queue_.Offer(std::make_shared<AsyncTaskMessage>(AsyncState::Before, std::move(task)));
}

void AsyncManager::Update() {
  if (queue_.GetCount() <= 0) return;
  std::shared_ptr<IInternalMessage> message = queue_.Poll();
  if (!message || message->GetMessageId() != AsyncTaskMessage::kMessageId) return;
  auto* taskMessage = dynamic_cast<AsyncTaskMessage*>(message.get());
  if (!taskMessage) return;
  // A DoAsyncTask that returns Doing is caught here, so the exception rises on the thread calling
  // Update and not on the worker.
  if (taskMessage->State == AsyncState::Doing) ThrowLooped("AS_Doing");
  RunFrom(taskMessage->State, taskMessage->AsyncTask);
}

void AsyncManager::RunFrom(AsyncState state, const std::shared_ptr<IAsyncTask>& task) {
  if (!task) return;
  for (;;) {
    switch (state) {
      case AsyncState::Before:
        // A task that returns After here skips the pool, and its after phase runs within the same
        // call.
        state = task->BeforeAsyncTask();
        if (state == AsyncState::Before) ThrowLooped("AS_Before");
        break;
      case AsyncState::Doing: {
        {
          std::lock_guard lock(mutex_);
          // Counted before Submit, so the destructor also waits for a job that has not started
          // yet.
          ++inFlight_;
        }
        pool_.Submit([this, task] {
          // Runs on every exit from the job, a throw included, and after the Offer below, so the
          // manager cannot go away while the job still uses queue_.
          struct Done {
            AsyncManager* self;
            ~Done() {
              std::lock_guard lock(self->mutex_);
              // Notifying under the lock keeps drained_ alive: the waiting destructor cannot go on
              // until the lock is released.
              if (--self->inFlight_ == 0) self->drained_.notify_all();
            }
          } done{this};
          const AsyncState next = task->DoAsyncTask();
          queue_.Offer(std::make_shared<AsyncTaskMessage>(next, task));
        });
        return;
      }
      case AsyncState::After:
        state = task->AfterAsyncTask();
        if (state == AsyncState::After) ThrowLooped("AS_After");
        break;
      default:
        return;
    }
  }
}

}  // namespace vexa::core
