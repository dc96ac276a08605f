// Frame time as the engine reports it, fed by the runtime's clock.
#pragma once

#include <chrono>
#include <cstdint>

namespace vexa::engine {

// Seconds since an arbitrary origin.
class Clock {
 public:
  virtual ~Clock() = default;
  virtual double Now() const = 0;
  virtual bool IsVirtual() const = 0;
  // Moves a virtual clock forward; the runtime calls it with each frame's delta.
  virtual void Advance(double seconds) {}
};

class RealClock : public Clock {
 public:
  double Now() const override {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
  }
  bool IsVirtual() const override { return false; }
};

// Time moves only when the runtime ticks: tests get exact, repeatable frame times.
class VirtualClock : public Clock {
 public:
  double Now() const override { return now_; }
  bool IsVirtual() const override { return true; }
  void Advance(double seconds) override { now_ += seconds; }

 private:
  double now_ = 0.0;
};

// Frame timing of one runtime. Static accessors read the current runtime.
class Time {
 public:
  static constexpr float kFixedDeltaTime = 0.02f;

  static float deltaTime();
  static float unscaledDeltaTime();
  static float time();
  static float unscaledTime();
  static float realtimeSinceStartup();
  static float timeScale();
  static void set_timeScale(float scale);
  static float fixedDeltaTime() { return kFixedDeltaTime; }
  static int64_t frameCount();

  struct State {
    double deltaTime = 0.0;
    double unscaledDeltaTime = 0.0;
    double time = 0.0;
    double unscaledTime = 0.0;
    double timeScale = 1.0;
    double startRealtime = 0.0;
    int64_t frameCount = 0;
  };
};

}  // namespace vexa::engine
