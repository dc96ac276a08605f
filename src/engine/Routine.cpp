#include "engine/Routine.h"

#include <algorithm>
#include <vector>

#include "engine/Runtime.h"

namespace vexa::engine {

namespace {

// Routines being resumed on this thread, innermost last, and those of them asked to stop while
// they ran: their frames are still executing, so they are released once they suspend.
thread_local std::vector<const RoutineState*> tRunning;
thread_local std::vector<const RoutineState*> tStopLater;

bool IsRunning(const RoutineState* r) {
  return std::find(tRunning.begin(), tRunning.end(), r) != tRunning.end();
}

// Marks r as running for the scope; tells at the end whether a stop arrived meanwhile.
class RunningScope {
 public:
  explicit RunningScope(const RoutineState* r) : r_(r) { tRunning.push_back(r); }
  ~RunningScope() { tRunning.pop_back(); }
  bool StopRequested() const {
    auto it = std::find(tStopLater.begin(), tStopLater.end(), r_);
    if (it == tStopLater.end()) return false;
    tStopLater.erase(it);
    return true;
  }

 private:
  const RoutineState* r_;
};

}  // namespace

namespace detail {

double RoutineClockNow(bool realtime) {
  const Runtime& rt = Runtime::Current();
  return realtime ? rt.clock().Now() - rt.time().startRealtime : rt.time().time;
}

Routine RoutinePromise::get_return_object() noexcept {
  return Routine(RoutineCoro::from_promise(*this));
}

RoutinePromise::Suspend RoutinePromise::await_transform(Routine&& nested) {
  child = nested.Release();
  ready = nullptr;
  return {};
}

}  // namespace detail

void RoutineState::Stop() noexcept {
  if (!handle_) return;
  // A routine that stops itself (say by deactivating its host) ends when it next waits.
  if (IsRunning(this)) {
    if (std::find(tStopLater.begin(), tStopLater.end(), this) == tStopLater.end()) tStopLater.push_back(this);
    return;
  }
  // Destroying the outer frame does not free a suspended child: walk the chain.
  detail::RoutineCoro h = handle_;
  handle_ = {};
  while (h) {
    detail::RoutineCoro child = h.promise().child;
    h.destroy();
    h = child;
  }
}

// Runs h until it waits. A nested routine starts at once, as a direct call would, and the
// parent goes on in the same frame when the child ends without waiting.
bool RoutineState::Resume(detail::RoutineCoro h) {
  auto& p = h.promise();
  p.started = true;
  p.ready = nullptr;
  h.resume();
  while (!p.done && p.child) {
    detail::RoutineCoro c = p.child;
    if (!c.promise().started) {
      if (Resume(c)) return true;
    } else if (!c.promise().done) {
      return true;
    }
    std::exception_ptr childError = c.promise().error;
    c.destroy();
    p.child = {};
    if (childError) {
      p.error = childError;
      return false;
    }
    p.ready = nullptr;
    h.resume();
  }
  return !p.done;
}

bool RoutineState::StepCoro(detail::RoutineCoro h) {
  auto& p = h.promise();
  if (p.child) {
    if (StepCoro(p.child)) return true;
    std::exception_ptr childError = p.child.promise().error;
    p.child.destroy();
    p.child = {};
    if (childError) {
      p.error = childError;
      return false;
    }
  } else if (p.ready && !p.ready()) {
    return true;
  }
  return Resume(h);
}

bool RoutineState::Finish(bool runs) {
  if (runs) return true;
  std::exception_ptr error = handle_ ? handle_.promise().error : nullptr;
  Stop();
  if (error) std::rethrow_exception(error);
  return false;
}

bool RoutineState::Begin() {
  if (!handle_) return false;
  bool runs;
  {
    RunningScope scope(this);
    runs = Resume(handle_);
    if (scope.StopRequested()) runs = false;
  }
  return Finish(runs);
}

bool RoutineState::Step() {
  if (!handle_) return false;
  bool runs;
  {
    RunningScope scope(this);
    runs = StepCoro(handle_);
    if (scope.StopRequested()) runs = false;
  }
  return Finish(runs);
}

}  // namespace vexa::engine
