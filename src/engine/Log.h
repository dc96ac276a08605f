// The engine log: four levels and a debug level, pluggable sinks. Lines go to the sinks of the current runtime,
// or to stderr when no runtime exists (tools before start-up).
#pragma once

#include <exception>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "base/ErrorText.h"

namespace vexa::engine {

// Debug lines are for developers (what was looked up and not found); sinks that show a user
// the log skip them.
enum class LogLevel : int32_t { Debug = -1, Info = 0, Warning = 1, Error = 2, Exception = 3 };

const char* LogLevelName(LogLevel level);

class LogSink {
 public:
  virtual ~LogSink() = default;
  // Called from any thread; implementations serialise themselves.
  virtual void Write(LogLevel level, std::string_view line) = 0;
};

// Writes "[level] line" to stderr; information lines can be muted.
class StderrSink : public LogSink {
 public:
  explicit StderrSink(LogLevel minimum = LogLevel::Info) : minimum_(minimum) {}
  void Write(LogLevel level, std::string_view line) override;

 private:
  LogLevel minimum_;
  std::mutex mutex_;
};

// Keeps every line for tests to assert on exact texts.
class CaptureSink : public LogSink {
 public:
  struct Entry {
    LogLevel level;
    std::string line;
  };
  void Write(LogLevel level, std::string_view line) override;
  std::vector<Entry> Entries() const;
  std::vector<std::string> Lines(LogLevel level) const;
  bool Contains(LogLevel level, std::string_view line) const;
  // True when some line of the level contains the fragment.
  bool ContainsFragment(LogLevel level, std::string_view fragment) const;
  size_t Count(LogLevel level) const;
  void Clear();

 private:
  mutable std::mutex mutex_;
  std::vector<Entry> entries_;
};

class Log {
 public:
  static void Debug(std::string_view line);
  static void Info(std::string_view line);
  static void Warning(std::string_view line);
  static void Error(std::string_view line);
  // Writes "<TypeName>: <what>" at exception level.
  static void Exception(const std::exception& e);
  static void Exception(std::exception_ptr e);
  static void Write(LogLevel level, std::string_view line);

  // Runs code we do not control (a behaviour hook, an observer, a caller's callback): whatever it
  // throws is logged as "<TypeName>: <what>" at `level` and goes no further, so one bad callee
  // cannot break a pass over the others.
  template <class Fn>
  static void Guarded(Fn&& fn, LogLevel level = LogLevel::Exception) noexcept {
    try {
      fn();
    } catch (...) {
      Write(level, base::ErrorText(std::current_exception()));
    }
  }
};

}  // namespace vexa::engine
