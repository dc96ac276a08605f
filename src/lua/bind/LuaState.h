// The Lua state object of the binding layer: creation, protected calls with a traceback, and
// the error type every failed script call becomes on the C++ side.
#pragma once

#include <atomic>
#include <exception>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "base/Assert.h"
#include "base/Exceptions.h"
#include "lua/bind/Lua.h"

namespace vexa::lua::bind {

struct StateAnchor;

// A script error seen from C++: the Lua message and the traceback of the failed call.
//
// An error raised by a call into a state is tracked: when its last copy goes away without the
// error having been raised into Lua again (a bound call hands it back to the calling script,
// see Forwarded), it ended in host code, uncaught by any script, and the state's
// onUncaughtError hook hears of it once.
class LuaException : public vexa::Exception {
 public:
  LuaException(std::string message, std::string traceback)
      : vexa::Exception(traceback.empty() ? message : message + "\n" + traceback),
        message_(std::move(message)),
        traceback_(std::move(traceback)) {}
  const char* TypeName() const noexcept override { return "LuaException"; }
  const std::string& LuaMessage() const noexcept { return message_; }
  const std::string& Traceback() const noexcept { return traceback_; }

  void Track(const std::shared_ptr<StateAnchor>& anchor);
  // The error goes back to a script, which may still catch it.
  void Forwarded() const noexcept;

 private:
  struct Report {
    std::weak_ptr<StateAnchor> anchor;
    std::string text;
    std::atomic<bool> forwarded{false};
    ~Report();
  };
  std::string message_;
  std::string traceback_;
  std::shared_ptr<Report> report_;
};

// Shared by a state and every registry reference into it, so a reference released after the
// state is closed does nothing instead of touching freed memory.
struct StateAnchor {
  lua_State* L = nullptr;
  // Every script error no script caught: "<message>\n<traceback>" (main thread).
  std::function<void(const std::string& error)> onUncaughtError;
  bool alive() const noexcept { return L != nullptr; }
};

// Reports an error a script raised and the host only logs (a failed routine, say) to the
// state's onUncaughtError hook.
void ReportUncaught(lua_State* L, const std::string& error) noexcept;

// Pushes the message handler that every call into Lua runs under.
void PushTraceback(lua_State* L);

// Calls the function below nargs arguments on the stack, under the traceback handler.
// On success leaves nresults values (LUA_MULTRET: all); on failure pops everything it was
// given and throws LuaException. Every call from C++ into Lua goes through here.
void PCall(lua_State* L, int nargs, int nresults);

// Loads a chunk (source or LuaJIT bytecode) and leaves the function on the stack; throws
// LuaException with the loader's message on a syntax or format error.
void LoadChunk(lua_State* L, std::string_view bytes, const std::string& chunkName);

// Checks that a scope leaves the stack as it found it plus an expected change (a push helper
// guards with delta 1). Only a normal exit is checked: a scope left by an exception may leave
// values that the protected call or the bound-call guard clears.
class StackGuard {
 public:
  explicit StackGuard(lua_State* L, int delta = 0)
      : L_(L), top_(lua_gettop(L) + delta), exceptions_(std::uncaught_exceptions()) {}
  ~StackGuard() {
    if (std::uncaught_exceptions() > exceptions_) return;
    VEXA_ASSERT(lua_gettop(L_) == top_,
                "Lua stack unbalanced: pop every value this scope pushed, or give the guard the change it makes");
  }
  StackGuard(const StackGuard&) = delete;
  StackGuard& operator=(const StackGuard&) = delete;

 private:
  lua_State* L_;
  int top_;
  int exceptions_;
};

class LuaState {
 public:
  static constexpr size_t kDefaultMemoryLimit = size_t{2} << 30;

  // A state with the standard libraries scripts get (everything but ffi; native C modules load
  // only through the host, never from package.cpath). Its allocations are counted: past
  // memoryLimit bytes an allocation fails, which scripts see as a "not enough memory" error.
  explicit LuaState(size_t memoryLimit = kDefaultMemoryLimit);
  ~LuaState();
  LuaState(const LuaState&) = delete;
  LuaState& operator=(const LuaState&) = delete;

  lua_State* L() const noexcept { return L_; }
  // Bytes the state holds now, and its limit (changeable at any time; lowering it below the
  // current use only makes further growth fail).
  size_t MemoryUsed() const noexcept { return memory_.used; }
  size_t MemoryLimit() const noexcept { return memory_.limit; }
  void SetMemoryLimit(size_t limit) noexcept { memory_.limit = limit; }
  const std::shared_ptr<StateAnchor>& anchor() const noexcept { return anchor_; }

  // Runs a chunk; returns nothing, throws LuaException on a load or run error.
  void DoString(std::string_view code, const std::string& chunkName = "=chunk");
  // package.preload[name] = open.
  void Preload(const char* name, lua_CFunction open);
  // package.loaded[name] = open(name).
  void OpenIntoLoaded(const char* name, lua_CFunction open);

 private:
  struct Memory {
    size_t used = 0;
    size_t limit = kDefaultMemoryLimit;
  };
  static void* Allocate(void* ud, void* ptr, size_t osize, size_t nsize) noexcept;

  Memory memory_;
  lua_State* L_;
  std::shared_ptr<StateAnchor> anchor_;
};

}  // namespace vexa::lua::bind
