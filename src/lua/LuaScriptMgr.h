// The Lua host: creates the state, opens the native libraries, binds the system's types,
// resolves modules over the virtual file system, runs the start file and forwards the
// application's lifecycle to the scripts' entry points.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lua/LuaLoader.h"
#include "lua/bind/LuaRef.h"
#include "lua/bind/LuaState.h"

namespace vexa::lua {

class LuaScriptMgr {
 public:
  static constexpr const char* kStartFile = "RequireList";

  // The instance of the current runtime, created on first use with nothing initialised.
  static LuaScriptMgr& Instance();

  void Init();
  // Runs the start file "RequireList", calls "LuaGameAppStart" and hooks the lifecycle.
  void Start();
  // The same with a chunk in place of the start file (the `vexa lua` tool).
  void StartWithChunk(std::string_view code, const std::string& chunkName);

  // The global function of that name (dotted names reach into tables), or an empty reference.
  bind::LuaRef GetLuaFunction(const std::string& functionName);
  void DoFile(const std::string& fileName);
  void Require(const std::string& moduleName);
  static bool IsX64() { return sizeof(void*) == 8; }

  // Calls a function with arguments under the traceback handler; throws LuaException.
  template <class... A>
  void Call(const bind::LuaRef& fn, const A&... args);

  lua_State* L() const { return lua ? lua->L() : nullptr; }

  std::unique_ptr<bind::LuaState> lua;
  std::unique_ptr<LuaLoader> luaLoader;
  bind::LuaRef updateFunction, fixedUpdateFunction, lateUpdateFunction, pauseFunction, focusFunction;
  int _loaderEnvRef = LUA_NOREF;
  bool _loaderEnvChanged = false;
  // The generated binder; LuaBinder::Bind unless a test replaces it.
  std::function<void(lua_State*)> binder;

  // Work the per-frame looper does: delayed requires and script routines.
  void StepLooper();

  // Hears every script error that no script caught (entry points, callbacks of sessions,
  // assets and events, routines, delayed requires), once each, with message and traceback;
  // the host logs them as well. May be set before Init.
  std::function<void(const std::string& error)> onScriptError;
  int64_t ScriptErrorCount() const noexcept { return scriptErrors_; }

 private:
  friend struct LuaScriptMgrState;
  LuaScriptMgr();
  void AddSearchPath(std::string pattern);
  void InstallLoader();
  void RunBindingStartScript();
  void RegisterInternalFunctions();
  void StartImpl(const std::function<void()>& runStartFile);
  void OnUpdate();
  void OnLateUpdate();
  void OnFixedUpdate();
  void OnFocus(bool hasFocus);
  void OnPause(bool paused);
  void OnQuit();
  static int LuaLoaderFunction(lua_State* L);
  static int SetLoaderEnv(lua_State* L);
  static int AsyncRequire(lua_State* L);

  struct PendingRequire {
    std::string name;
    bind::LuaRef callback;
    int64_t frame;
  };
  std::vector<PendingRequire> asyncRequires_;
  // An entry point the scripts may define; a missing one is logged once, at debug level.
  bind::LuaRef EntryPoint(const std::string& name);
  bind::LuaRef Lookup(const std::string& functionName);
  static int ReportRoutineFailure(lua_State* L);

  bind::LuaRef routineStep_;
  std::vector<std::string> missingReported_;
  int64_t scriptErrors_ = 0;
  bool initialised_ = false;
  bool started_ = false;
};

}  // namespace vexa::lua

#include "lua/bind/Stack.h"

namespace vexa::lua {
template <class... A>
void LuaScriptMgr::Call(const bind::LuaRef& fn, const A&... args) {
  lua_State* S = L();
  if (!S || !fn) return;
  fn.Push(S);
  (bind::Stack<std::remove_cvref_t<A>>::Push(S, args), ...);
  bind::PCall(S, sizeof...(A), 0);
}
}  // namespace vexa::lua
