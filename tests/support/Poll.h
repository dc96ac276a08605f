// Waiting on work done by other threads or processes: poll a condition, never sleep a guessed
// time (no GoogleTest needed).
#pragma once

#include <chrono>
#include <thread>

namespace vexa::test {

// Polls pred every millisecond until it holds; false once `timeout` has passed without it.
template <class Pred>
bool WaitUntil(Pred pred, std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
  const auto end = std::chrono::steady_clock::now() + timeout;
  while (!pred()) {
    if (std::chrono::steady_clock::now() > end) return pred();
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

}  // namespace vexa::test
