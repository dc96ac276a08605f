/*
 * Sends log lines to the current runtime, or to stderr when there is none, and implements two
 * sinks. The level helpers and both Exception overloads go through Log::Write, which alone picks
 * the destination. Each sink has its own mutex, because lines can arrive from several threads at
 * once.
 */
#include "engine/Log.h"

#include <cstdio>

#include "base/Exceptions.h"
#include "engine/Runtime.h"

namespace vexa::engine {

const char* LogLevelName(LogLevel level) {
  switch (level) {
    case LogLevel::Debug:
      return "debug";
    case LogLevel::Info:
      return "info";
    case LogLevel::Warning:
      return "warning";
    case LogLevel::Error:
      return "error";
    case LogLevel::Exception:
      return "exception";
  }
  // Reached only by a value outside the enumerators, such as one cast from an integer.
  return "?";
}

void StderrSink::Write(LogLevel level, std::string_view line) {
  // The minimum is set only at construction, so it is read before locking. With the default of
  // Info (0), Debug (-1) is dropped.
  if (level < minimum_) return;
  std::lock_guard lock(mutex_);
  // A string_view need not end in a zero byte, so its length goes in as the precision.
  std::fprintf(stderr, "[%s] %.*s\n", LogLevelName(level), static_cast<int>(line.size()), line.data());
}

void CaptureSink::Write(LogLevel level, std::string_view line) {
  std::lock_guard lock(mutex_);
  entries_.push_back({level, std::string(line)});
}

std::vector<CaptureSink::Entry> CaptureSink::Entries() const {
  std::lock_guard lock(mutex_);
  // The copy is made under the lock, so a caller can walk it while other threads keep writing.
  return entries_;
}

std::vector<std::string> CaptureSink::Lines(LogLevel level) const {
  std::lock_guard lock(mutex_);
  std::vector<std::string> out;
  for (const auto& e : entries_)
    if (e.level == level) out.push_back(e.line);
  return out;
}

bool CaptureSink::Contains(LogLevel level, std::string_view line) const {
  std::lock_guard lock(mutex_);
  for (const auto& e : entries_)
    if (e.level == level && e.line == line) return true;
  return false;
}

bool CaptureSink::ContainsFragment(LogLevel level, std::string_view fragment) const {
  std::lock_guard lock(mutex_);
  for (const auto& e : entries_)
    if (e.level == level && e.line.find(fragment) != std::string::npos) return true;
  return false;
}

size_t CaptureSink::Count(LogLevel level) const {
  std::lock_guard lock(mutex_);
  size_t n = 0;
  for (const auto& e : entries_) n += e.level == level;
  return n;
}

void CaptureSink::Clear() {
  std::lock_guard lock(mutex_);
  entries_.clear();
}

void Log::Write(LogLevel level, std::string_view line) {
  if (Runtime* rt = Runtime::TryCurrent()) {
    rt->WriteLog(level, line);
    return;
  }
  // Debug lines end here when no runtime exists; the other levels still reach stderr.
  if (level == LogLevel::Debug) return;
  std::fprintf(stderr, "[%s] %.*s\n", LogLevelName(level), static_cast<int>(line.size()), line.data());
}

void Log::Debug(std::string_view line) {
  Write(LogLevel::Debug, line);
}

void Log::Info(std::string_view line) {
  Write(LogLevel::Info, line);
}
void Log::Warning(std::string_view line) {
  Write(LogLevel::Warning, line);
}
void Log::Error(std::string_view line) {
  Write(LogLevel::Error, line);
}

void Log::Exception(const std::exception& e) {
  Write(LogLevel::Exception, base::ErrorText(e));
}

void Log::Exception(std::exception_ptr e) {
  // A null pointer carries no exception, so nothing is logged.
  if (e) Write(LogLevel::Exception, base::ErrorText(e));
}

}  // namespace vexa::engine
