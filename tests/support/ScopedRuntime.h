// A runtime for programs outside GoogleTest (the benchmarks): one place that configures it,
// destroyed with its scope. Tests use RuntimeFixture, which adds the captured log.
#pragma once

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "engine/Log.h"
#include "engine/Runtime.h"
#include "support/TempDir.h"

namespace vexa::test {

struct ScopedRuntimeOptions {
  std::string dataPath;                  // the app archive; empty for none
  std::filesystem::path persistentPath;  // empty: "persistent" in a temporary folder of its own
  bool virtualClock = true;              // false: the real clock
  // Lines at or above this level go to stderr, the others are dropped; none: all are dropped.
  std::optional<engine::LogLevel> stderrFrom = engine::LogLevel::Warning;
};

class ScopedRuntime {
  struct DropSink : engine::LogSink {
    void Write(engine::LogLevel, std::string_view) override {}
  };

 public:
  explicit ScopedRuntime(ScopedRuntimeOptions options = {}) : options_(std::move(options)) {
    if (options_.persistentPath.empty()) {
      temp_ = std::make_unique<TempDir>("vexa-bench");
      options_.persistentPath = temp_->path() / "persistent";
    }
    engine::RuntimeConfig config;
    config.dataPath = options_.dataPath;
    config.persistentDataPath = options_.persistentPath.string();
    if (options_.virtualClock) {
      clock_ = std::make_shared<engine::VirtualClock>();
      config.clock = clock_;
    }
    if (options_.stderrFrom)
      config.logSinks = {std::make_shared<engine::StderrSink>(*options_.stderrFrom)};
    else
      config.logSinks = {std::make_shared<DropSink>()};
    runtime_ = std::make_unique<engine::Runtime>(std::move(config));
    last_ = std::chrono::steady_clock::now();
  }
  ~ScopedRuntime() { runtime_.reset(); }
  ScopedRuntime(const ScopedRuntime&) = delete;
  ScopedRuntime& operator=(const ScopedRuntime&) = delete;

  engine::Runtime& runtime() { return *runtime_; }
  const std::filesystem::path& persistentPath() const { return options_.persistentPath; }

  // One frame of dt seconds.
  void Tick(double dt = 1.0 / 60.0) {
    runtime_->Tick(dt);
    last_ = std::chrono::steady_clock::now();
  }
  // One frame with the real time since the previous one.
  void TickRealTime() {
    const auto now = std::chrono::steady_clock::now();
    runtime_->Tick(std::chrono::duration<double>(now - last_).count());
    last_ = now;
  }
  // Real-time frames until pred holds; false after `seconds`.
  template <class Pred>
  bool TickRealTimeUntil(Pred pred, double seconds = 10) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (!pred()) {
      if (std::chrono::steady_clock::now() > end) return false;
      TickRealTime();
    }
    return true;
  }

 private:
  ScopedRuntimeOptions options_;
  std::unique_ptr<TempDir> temp_;
  std::shared_ptr<engine::VirtualClock> clock_;
  std::unique_ptr<engine::Runtime> runtime_;
  std::chrono::steady_clock::time_point last_;
};

}  // namespace vexa::test
