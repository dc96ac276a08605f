// VEXA_ASSERT(cond, "what to fix"): checks an internal invariant, one that no input, file or
// peer can break, only a mistake in our own code. A failed check prints where it is, the
// condition and the fix text, then aborts, so the mistake is found where it happens.
//
// The checks are on in every build (they are cheap: a compare and a branch on paths that are
// not hot), so the test and sanitizer builds, which are release builds with NDEBUG, run them.
// A build that wants them gone defines VEXA_ASSERTS=0; the condition is then not evaluated.
//
// Errors that outside input can cause are never asserted: they throw or are logged.
#pragma once

#include <cstdio>
#include <cstdlib>

#ifndef VEXA_ASSERTS
#define VEXA_ASSERTS 1
#endif

namespace vexa::base {

[[noreturn]] inline void AssertFailed(const char* file, int line, const char* condition, const char* fix) noexcept {
  std::fprintf(stderr, "%s:%d: VEXA_ASSERT(%s) failed: %s\n", file, line, condition, fix);
  std::fflush(stderr);
  std::abort();
}

}  // namespace vexa::base

#if VEXA_ASSERTS
#define VEXA_ASSERT(cond, fix)                                    \
  do {                                                            \
    if (!(cond)) [[unlikely]]                                     \
      ::vexa::base::AssertFailed(__FILE__, __LINE__, #cond, fix); \
  } while (false)
#else
#define VEXA_ASSERT(cond, fix) \
  do {                         \
    (void)sizeof((cond));      \
  } while (false)
#endif
