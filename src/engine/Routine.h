// Routines: C++20 coroutines resumed once per frame by the behaviour that hosts them.
//
//   engine::Routine Fade(float seconds) {          // parameters by value: no captures
//     co_await engine::WaitSeconds{seconds};
//     co_await engine::NextFrame{};
//     co_await engine::WaitUntil{[] { return ready(); }};
//     co_await OtherRoutine();                       // nested: runs to its end first
//     co_await waitObject;                           // anything with keepWaiting()
//   }
#pragma once

#include <coroutine>
#include <exception>
#include <functional>
#include <memory>
#include <type_traits>
#include <utility>

namespace vexa::engine {

class Routine;

namespace detail {
struct RoutinePromise;
using RoutineCoro = std::coroutine_handle<RoutinePromise>;
double RoutineClockNow(bool realtime);
}  // namespace detail

struct NextFrame {};
// Waits in scaled game time (or real time when realtime is set).
struct WaitSeconds {
  float seconds;
  bool realtime = false;
};
struct WaitUntil {
  std::function<bool()> predicate;
};
struct WaitWhile {
  std::function<bool()> predicate;
};

template <class T>
concept KeepWaiting = requires(T& t) {
  { t.keepWaiting() } -> std::convertible_to<bool>;
};

namespace detail {

struct RoutinePromise {
  std::function<bool()> ready;  // resume when it returns true
  RoutineCoro child;            // nested routine stepped before us
  std::exception_ptr error;
  bool done = false;
  bool started = false;

  Routine get_return_object() noexcept;
  std::suspend_always initial_suspend() noexcept { return {}; }
  std::suspend_always final_suspend() noexcept {
    done = true;
    return {};
  }
  void return_void() noexcept {}
  void unhandled_exception() noexcept { error = std::current_exception(); }

  struct Suspend {
    bool await_ready() const noexcept { return false; }
    void await_suspend(std::coroutine_handle<>) const noexcept {}
    void await_resume() const noexcept {}
  };

  Suspend await_transform(NextFrame) {
    ready = [] { return true; };
    return {};
  }
  Suspend await_transform(WaitSeconds w) {
    const double until = RoutineClockNow(w.realtime) + w.seconds;
    const bool realtime = w.realtime;
    ready = [until, realtime] { return RoutineClockNow(realtime) >= until; };
    return {};
  }
  Suspend await_transform(WaitUntil w) {
    ready = std::move(w.predicate);
    return {};
  }
  Suspend await_transform(WaitWhile w) {
    ready = [p = std::move(w.predicate)] { return !p(); };
    return {};
  }
  template <KeepWaiting T>
  Suspend await_transform(T& waitObject) {
    ready = [obj = &waitObject] { return !obj->keepWaiting(); };
    return {};
  }
  template <KeepWaiting T>
  Suspend await_transform(const std::shared_ptr<T>& waitObject) {
    ready = [obj = waitObject] { return !obj->keepWaiting(); };
    return {};
  }
  Suspend await_transform(Routine&& nested);
};

}  // namespace detail

// Owning handle of a coroutine that has not been handed to a host yet.
class Routine {
 public:
  using promise_type = detail::RoutinePromise;
  Routine() = default;
  explicit Routine(detail::RoutineCoro h) noexcept : handle_(h) {}
  Routine(Routine&& o) noexcept : handle_(std::exchange(o.handle_, {})) {}
  Routine& operator=(Routine&& o) noexcept {
    if (this != &o) {
      Reset();
      handle_ = std::exchange(o.handle_, {});
    }
    return *this;
  }
  ~Routine() { Reset(); }
  detail::RoutineCoro Release() noexcept { return std::exchange(handle_, {}); }
  explicit operator bool() const noexcept { return static_cast<bool>(handle_); }

 private:
  void Reset() noexcept {
    if (handle_) handle_.destroy();
    handle_ = {};
  }
  detail::RoutineCoro handle_;
};

// Shared state of a running routine; the host owns it, handles observe it.
class RoutineState {
 public:
  explicit RoutineState(detail::RoutineCoro h) : handle_(h) {}
  ~RoutineState() { Stop(); }
  RoutineState(const RoutineState&) = delete;
  RoutineState& operator=(const RoutineState&) = delete;

  bool Done() const noexcept { return !handle_; }
  // Runs the routine up to its first wait (the host calls it once, at start).
  bool Begin();
  // Advances the routine by one frame; returns false once it has finished or failed.
  // A failure is rethrown to the host after the routine is released.
  bool Step();
  void Stop() noexcept;

 private:
  static bool StepCoro(detail::RoutineCoro h);
  static bool Resume(detail::RoutineCoro h);
  bool Finish(bool runs);
  detail::RoutineCoro handle_;
};

using RoutineHandle = std::weak_ptr<RoutineState>;

}  // namespace vexa::engine
