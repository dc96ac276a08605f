// A fresh "process" per test: temporary folders, a virtual clock and a captured log.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>

#include "engine/Log.h"
#include "engine/Runtime.h"
#include "support/TempDir.h"

namespace vexa::test {

class RuntimeFixture : public ::testing::Test {
 protected:
  void SetUp() override { StartRuntime(); }
  void TearDown() override { StopRuntime(); }

  // Override to adjust the configuration before the runtime is created.
  virtual void Configure(engine::RuntimeConfig& config) {}

  void StartRuntime();
  void StopRuntime();
  // Destroys the runtime and creates a new one on the same folders: a process restart.
  void RestartRuntime();

  // Runs n frames of dt seconds each on the virtual clock.
  void Tick(int frames = 1, double dt = 1.0 / 60.0);
  // Ticks until pred holds or maxFrames pass; advances real time too by sleeping sleepMs
  // per frame for work done on other threads. Returns whether pred held.
  template <class Pred>
  bool TickUntil(Pred pred, int maxFrames = 2000, int sleepMs = 1, double dt = 1.0 / 60.0) {
    for (int i = 0; i < maxFrames; ++i) {
      if (pred()) return true;
      Tick(1, dt);
      if (sleepMs > 0) std::this_thread::sleep_for(std::chrono::milliseconds(sleepMs));
    }
    return pred();
  }

  engine::Runtime& rt() { return *runtime_; }
  engine::CaptureSink& log() { return *log_; }
  engine::VirtualClock& clock() { return *clock_; }
  const TempDir& root() const { return root_; }
  std::filesystem::path persistentPath() const { return root_ / "persistent"; }

  TempDir root_;
  std::shared_ptr<engine::CaptureSink> log_;
  std::shared_ptr<engine::VirtualClock> clock_;
  std::unique_ptr<engine::Runtime> runtime_;
};

}  // namespace vexa::test
