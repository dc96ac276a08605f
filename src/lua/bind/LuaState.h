// The Lua state object of the binding layer: creation, protected calls with a traceback, and
// the error type every failed script call becomes on the C++ side.
#pragma once

#include <exception>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "base/Assert.h"
#include "base/Exceptions.h"
#include "lua/bind/Lua.h"

namespace vexa::lua::bind {

// A script error seen from C++: the Lua message and the traceback of the failed call.
class LuaException : public vexa::Exception {
 public:
  LuaException(std::string message, std::string traceback)
      : vexa::Exception(traceback.empty() ? message : message + "\n" + traceback),
        message_(std::move(message)),
        traceback_(std::move(traceback)) {}
  const char* TypeName() const noexcept override { return "LuaException"; }
  const std::string& LuaMessage() const noexcept { return message_; }
  const std::string& Traceback() const noexcept { return traceback_; }

 private:
  std::string message_;
  std::string traceback_;
};

// Shared by a state and every registry reference into it, so a reference released after the
// state is closed does nothing instead of touching freed memory.
struct StateAnchor {
  lua_State* L = nullptr;
  bool alive() const noexcept { return L != nullptr; }
};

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
  // luaL_newstate with the standard libraries scripts get (everything but ffi; native C
  // modules load only through the host, never from package.cpath).
  LuaState();
  ~LuaState();
  LuaState(const LuaState&) = delete;
  LuaState& operator=(const LuaState&) = delete;

  lua_State* L() const noexcept { return L_; }
  const std::shared_ptr<StateAnchor>& anchor() const noexcept { return anchor_; }

  // Runs a chunk; returns nothing, throws LuaException on a load or run error.
  void DoString(std::string_view code, const std::string& chunkName = "=chunk");
  // package.preload[name] = open.
  void Preload(const char* name, lua_CFunction open);
  // package.loaded[name] = open(name).
  void OpenIntoLoaded(const char* name, lua_CFunction open);

 private:
  lua_State* L_;
  std::shared_ptr<StateAnchor> anchor_;
};

}  // namespace vexa::lua::bind
