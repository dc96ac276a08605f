/*
 * Hosts the Lua state of one runtime and drives it from the application's lifecycle. Init must
 * come first: it builds the loader and the state, opens the libraries, runs the binder and
 * installs the module loader. Start then runs the start script, looks up the entry points and
 * registers the callbacks that forward frames and application events to them. Modules and files
 * both come through LuaLoader and share the environment chosen with SetLoaderEnv. Separately,
 * StepLooper runs delayed requires and script routines.
 */
#include "lua/LuaScriptMgr.h"

#include <algorithm>

#include "core/VexaCore.h"
#include "engine/Log.h"
#include "engine/Runtime.h"
#include "engine/Time.h"
#include "lua/LuaBinder.h"
#include "lua/LuaSetting.h"
#include "lua/bind/Function.h"
#include "lua/modules/NativeModules.h"

namespace vexa::lua {

struct LuaScriptMgrState : engine::RuntimeState {
  // Plain new is needed because the constructor is private and this struct is the friend;
  // make_unique could not reach it.
  std::unique_ptr<LuaScriptMgr> instance{new LuaScriptMgr()};
};

namespace {

// Script routines, hosted by the per-frame looper: Routine.Start(fn, ...) runs fn at once up
// to its first wait; Routine.Wait(seconds), Routine.WaitFrames(n) and Routine.Stop(co).
constexpr std::string_view kRoutineScript = R"lua(
local reportFailure = ...
local create, resume, status, yield, running = coroutine.create, coroutine.resume, coroutine.status, coroutine.yield, coroutine.running
local list = {}
local function find(co)
  for i = 1, #list do if list[i].co == co then return list[i], i end end
end
local function run(entry, ...)
  local ok, err = resume(entry.co, ...)
  if not ok then
    reportFailure(debug.traceback(entry.co, tostring(err)))
    entry.dead = true
  elseif status(entry.co) == "dead" then
    entry.dead = true
  end
end
local function waiting(what)
  local entry = find(running())
  if not entry then error(what .. " can only be called inside a routine", 3) end
  return entry
end
Routine = {}
function Routine.Start(fn, ...)
  local entry = { co = create(fn), frame = -1 }
  list[#list + 1] = entry
  run(entry, ...)
  return entry.co
end
function Routine.WaitFrames(n)
  local entry = waiting("Routine.WaitFrames")
  entry.frame, entry.time = Time.frameCount + (n or 1), nil
  yield()
end
function Routine.Wait(seconds)
  local entry = waiting("Routine.Wait")
  entry.frame, entry.time = nil, Time.time + seconds
  yield()
end
function Routine.Stop(co)
  local entry = find(co)
  if entry then entry.dead = true end
end
function Routine.Count()
  local n = 0
  for i = 1, #list do if not list[i].dead then n = n + 1 end end
  return n
end
return function()
  local frame, now = Time.frameCount, Time.time
  local snapshot = {}
  for i = 1, #list do snapshot[i] = list[i] end
  for _, entry in ipairs(snapshot) do
    if not entry.dead and ((entry.frame and frame >= entry.frame) or (entry.time and now >= entry.time)) then
      run(entry)
    end
  end
  local live = {}
  for i = 1, #list do if not list[i].dead then live[#live + 1] = list[i] end end
  list = live
end
)lua";

// The binding layer's per-frame looper on the dispatcher's scene object.
class LuaLooper : public engine::Behaviour {
 public:
  const char* TypeName() const noexcept override { return "LuaLooper"; }
  void Update() override { LuaScriptMgr::Instance().StepLooper(); }
};

bool IsPhone(const std::string& platform) {
  return platform == "Android" || platform == "iOS";
}

void ReplaceAll(std::string& s, const std::string& from, const std::string& to) {
  // The search resumes after the inserted text, so a replacement that contains the searched text
  // cannot loop forever.
  for (size_t at = s.find(from); at != std::string::npos; at = s.find(from, at + to.size()))
    s.replace(at, from.size(), to);
}

}  // namespace

LuaScriptMgr::LuaScriptMgr() : binder(&LuaBinder::Bind) {}

LuaScriptMgr& LuaScriptMgr::Instance() {
  return *engine::Runtime::Current().State<LuaScriptMgrState>().instance;
}

// With the bytecode setting, ".lua" in a pattern becomes the bytecode extension:
// "Vexa/Lua/Utils/?.lua" turns into "Vexa/Lua/Utils/?.64bytes". Only a phone with a 32-bit process
// gets ".32bytes"; other platforms use the 64-bit form whatever their pointer size.
void LuaScriptMgr::AddSearchPath(std::string pattern) {
  if (LuaSetting::GetInstance().luaEncrypt == LuaEncrypt::Bytecode) {
    const bool phone = IsPhone(engine::Application::platform());
    ReplaceAll(pattern, ".lua",
               phone && !IsX64() ? VexaConstant::LuaByte32Extension : VexaConstant::LuaByte64Extension);
  }
  luaLoader->AddSearchPath(pattern);
}

void LuaScriptMgr::Init() {
  if (initialised_) throw vexa::InvalidOperationException("LuaScriptMgr is already initialised");
  // Set before the work starts, so an Init that throws half-way cannot be repeated on this
  // instance.
  initialised_ = true;
  luaLoader = std::make_unique<LuaLoader>();
  // These folders go in before the configured paths, so on a name clash the file found here wins.
  AddSearchPath(std::string(LuaConst::bindingDir) + "/Lua/?.lua");
  AddSearchPath("Vexa/Lua/Framework/?.lua");
  AddSearchPath("Vexa/Lua/Thrift/?.lua");
  AddSearchPath("Vexa/Lua/Utils/?.lua");

  const int64_t limitMB = LuaSetting::GetInstance().luaMemoryLimitMB;
  // The shift turns MiB into bytes: 2048 becomes 2147483648. The cap of 2^40 MiB keeps the shifted
  // value at 2^60, within 64 bits. Zero or a negative limit selects the default of LuaState.
  lua = std::make_unique<bind::LuaState>(limitMB > 0
                                             ? static_cast<size_t>(std::min<int64_t>(limitMB, int64_t{1} << 40)) << 20
                                             : bind::LuaState::kDefaultMemoryLimit);
  // The counter goes up first, so a callback that reads ScriptErrorCount sees the current error
  // included. The callback is looked up at each error and can therefore be set or replaced after
  // Init.
  lua->anchor()->onUncaughtError = [this](const std::string& error) {
    ++scriptErrors_;
    if (onScriptError) onScriptError(error);
  };
  modules::OpenNativeLibraries(*lua, LuaConst::openLuaSocket);
  // Drops whatever opening the libraries left behind, so the binder starts on an empty stack.
  lua_settop(L(), 0);
  if (!binder) throw vexa::InvalidOperationException("Please generate LuaBinder files first!");
  binder(L());

  const LuaSetting& setting = LuaSetting::GetInstance();
  for (const std::string& p : setting.GetSearchPaths()) AddSearchPath(p);
  if (!setting.luaConfigPath.empty()) AddSearchPath(setting.luaConfigPath);
  if (!setting.luaThriftPath.empty()) AddSearchPath(setting.luaThriftPath);

  RunBindingStartScript();
  InstallLoader();
}

// Runs the routine chunk once. It receives the failure reporter as its single argument and returns
// the step function, hence one argument and one result; StepLooper calls that function later. The
// chunk captures the coroutine functions while it runs, so the libraries must already be open.
void LuaScriptMgr::RunBindingStartScript() {
  bind::StackGuard guard(L());
  bind::LoadChunk(L(), kRoutineScript, "=LuaRoutine");
  lua_pushcfunction(L(), &LuaScriptMgr::ReportRoutineFailure);
  bind::PCall(L(), 1, 1);
  routineStep_ = bind::LuaRef::Pop(L());
}

// A routine's error ends the routine only; it is logged and counts as an uncaught error.
int LuaScriptMgr::ReportRoutineFailure(lua_State* L) {
  size_t len = 0;
  const char* text = lua_tolstring(L, 1, &len);
  // A null text gets the fallback message, whose length is 30 characters.
  const std::string error(text ? text : "(error object is not a string)", text ? len : 30);
  // A C++ exception must not unwind through the Lua frames that called this function. If logging
  // fails, the error is still reported below.
  try {
    engine::Log::Error("Routine failed: " + error);
  } catch (...) {
  }
  bind::ReportUncaught(L, error);
  return 0;
}

// Puts the virtual file system loader in slot 2 of package.loaders. Slot 1, the preload lookup,
// keeps priority, and Lua's own file searchers come after.
void LuaScriptMgr::InstallLoader() {
  lua_State* S = L();
  bind::StackGuard guard(S);
  lua_getglobal(S, "package");
  lua_getfield(S, -1, "loaders");
  const int n = static_cast<int>(lua_objlen(S, -1));
  // Moves entries from the top down so that none is overwritten before it is copied: with four
  // loaders, 4 goes to 5, 3 to 4 and 2 to 3.
  for (int i = n; i >= 2; --i) {
    lua_rawgeti(S, -1, i);
    lua_rawseti(S, -2, i + 1);
  }
  lua_pushcfunction(S, &LuaScriptMgr::LuaLoaderFunction);
  lua_rawseti(S, -2, 2);
  lua_pop(S, 2);
}

// Follows the loader protocol of require: a compiled chunk on success, a message string when there
// is no such file so that the next loader is tried, and an error when the file exists but cannot
// be loaded.
int LuaScriptMgr::LuaLoaderFunction(lua_State* L) {
  std::string name = luaL_checkstring(L, 1);
  // Module "a.b.c" becomes the path "a/b/c".
  std::replace(name.begin(), name.end(), '.', '/');
  bool failed = false;
  bool found = false;
  try {
    LuaScriptMgr& mgr = Instance();
    if (std::optional<std::vector<uint8_t>> bytes = mgr.luaLoader->ReadFile(name)) {
      // "@": messages and tracebacks show the module path as a file name ("a/b:3:").
      bind::LoadChunk(L, std::string_view(reinterpret_cast<const char*>(bytes->data()), bytes->size()), "@" + name);
      found = true;
    }
  } catch (const bind::LuaException& e) {
    lua_pushlstring(L, e.LuaMessage().data(), e.LuaMessage().size());
    failed = true;
  } catch (const std::exception& e) {
    bind::PushException(L, e);
    failed = true;
  }
  // Raised only here, after the catch blocks have ended, so the Lua error does not jump out of an
  // active C++ handler.
  if (failed) return bind::RaiseError(L);
  if (!found) {
    lua_pushfstring(L, "\n\tno file '%s' in the virtual file system search paths", name.c_str());
    return 1;
  }
  LuaScriptMgr& mgr = Instance();
  if (mgr._loaderEnvChanged) {
    // The chunk lies below the pushed table, so index -2 names it; lua_setfenv then pops the table
    // and leaves the chunk as the result.
    lua_rawgeti(L, LUA_REGISTRYINDEX, mgr._loaderEnvRef);
    lua_setfenv(L, -2);
  }
  return 1;
}

// A table becomes the environment of chunks loaded from now on, and nil or no argument removes it
// again. Other values change nothing, and chunks already loaded keep what they have.
int LuaScriptMgr::SetLoaderEnv(lua_State* L) {
  LuaScriptMgr& mgr = Instance();
  if (lua_istable(L, 1)) {
    // Without this release the registry would keep the previous table alive as long as the state.
    if (mgr._loaderEnvChanged) luaL_unref(L, LUA_REGISTRYINDEX, mgr._loaderEnvRef);
    lua_pushvalue(L, 1);
    mgr._loaderEnvRef = luaL_ref(L, LUA_REGISTRYINDEX);
    mgr._loaderEnvChanged = true;
  } else if (lua_isnoneornil(L, 1) && mgr._loaderEnvChanged) {
    luaL_unref(L, LUA_REGISTRYINDEX, mgr._loaderEnvRef);
    mgr._loaderEnvRef = LUA_NOREF;
    mgr._loaderEnvChanged = false;
  }
  return 0;
}

// Queues the module name and the callback from argument 2, stamped with the current frame.
// StepLooper serves the request in a later frame, not in this one.
int LuaScriptMgr::AsyncRequire(lua_State* L) {
  const char* name = luaL_checkstring(L, 1);
  LuaScriptMgr& mgr = Instance();
  bool failed = false;
  try {
    mgr.asyncRequires_.push_back({name, bind::LuaRef::At(L, 2), engine::Time::frameCount()});
  } catch (const std::exception& e) {
    bind::PushException(L, e);
    failed = true;
  }
  if (failed) return bind::RaiseError(L);
  return 0;
}

// Runs before the start script, so that script can already use the LuaInternalFunction table.
void LuaScriptMgr::RegisterInternalFunctions() {
  lua_State* S = L();
  bind::StackGuard guard(S);
  lua_createtable(S, 0, 2);
  lua_pushcfunction(S, &LuaScriptMgr::SetLoaderEnv);
  lua_setfield(S, -2, "SetLoaderEnv");
  lua_pushcfunction(S, &LuaScriptMgr::AsyncRequire);
  lua_setfield(S, -2, "AsyncRequire");
  lua_setfield(S, LUA_GLOBALSINDEX, "LuaInternalFunction");
}

bind::LuaRef LuaScriptMgr::GetLuaFunction(const std::string& functionName) {
  bind::LuaRef fn = Lookup(functionName);
  if (!fn && L()) engine::Log::Warning("Lua function '" + functionName + "' does not exist");
  return fn;
}

// Unlike GetLuaFunction, which warns on each miss, this treats a missing function as normal.
bind::LuaRef LuaScriptMgr::EntryPoint(const std::string& name) {
  bind::LuaRef fn = Lookup(name);
  if (!fn && std::find(missingReported_.begin(), missingReported_.end(), name) == missingReported_.end()) {
    missingReported_.push_back(name);
    engine::Log::Debug("Lua entry point '" + name + "' is not defined");
  }
  return fn;
}

// Walks a dotted name one table at a time, replacing the table on the stack top with its field:
// "A.b.f" goes from the globals to A, then A.b, then f. The result must be a real function; a
// table with a __call metamethod gives an empty reference.
bind::LuaRef LuaScriptMgr::Lookup(const std::string& functionName) {
  lua_State* S = L();
  if (!S) return {};
  bind::StackGuard guard(S);
  // Raw lookups: a strict-mode metatable on the globals must not turn a miss into an error.
  lua_pushvalue(S, LUA_GLOBALSINDEX);
  size_t start = 0;
  while (true) {
    const size_t dot = functionName.find('.', start);
    const std::string part = functionName.substr(start, dot == std::string::npos ? std::string::npos : dot - start);
    // A raw get needs a table, so a path that runs through any other value ends as nil.
    if (!lua_istable(S, -1)) {
      lua_pop(S, 1);
      lua_pushnil(S);
      break;
    }
    lua_pushlstring(S, part.data(), part.size());
    lua_rawget(S, -2);
    lua_remove(S, -2);
    if (dot == std::string::npos) break;
    start = dot + 1;
  }
  if (!lua_isfunction(S, -1)) {
    lua_pop(S, 1);
    return {};
  }
  return bind::LuaRef::Pop(S);
}

// Runs the file on each call, without the package.loaded check that Require gets. The name goes to
// the loader unchanged, so dots are not turned into slashes.
void LuaScriptMgr::DoFile(const std::string& fileName) {
  lua_State* S = L();
  if (!S) throw vexa::InvalidOperationException("LuaScriptMgr is not initialised");
  std::optional<std::vector<uint8_t>> bytes = luaLoader->ReadFile(fileName);
  if (!bytes) throw bind::LuaException("cannot open " + fileName, "");
  bind::StackGuard guard(S);
  bind::LoadChunk(S, std::string_view(reinterpret_cast<const char*>(bytes->data()), bytes->size()), "@" + fileName);
  if (_loaderEnvChanged) {
    lua_rawgeti(S, LUA_REGISTRYINDEX, _loaderEnvRef);
    lua_setfenv(S, -2);
  }
  bind::PCall(S, 0, 0);
}

// Uses the scripts' own require, so a module that is already loaded does not run again. Its return
// value is dropped.
void LuaScriptMgr::Require(const std::string& moduleName) {
  lua_State* S = L();
  if (!S) throw vexa::InvalidOperationException("LuaScriptMgr is not initialised");
  bind::StackGuard guard(S);
  lua_pushliteral(S, "require");
  lua_rawget(S, LUA_GLOBALSINDEX);
  lua_pushlstring(S, moduleName.data(), moduleName.size());
  bind::PCall(S, 1, 0);
}

void LuaScriptMgr::Start() {
  StartImpl([this] { DoFile(kStartFile); });
}

void LuaScriptMgr::StartWithChunk(std::string_view code, const std::string& chunkName) {
  // The lambda holds a view and a reference to the caller's data, which works because StartImpl
  // calls it before returning.
  StartImpl([this, code, &chunkName] {
    bind::StackGuard guard(L());
    bind::LoadChunk(L(), code, chunkName);
    bind::PCall(L(), 0, 0);
  });
}

void LuaScriptMgr::StartImpl(const std::function<void()>& runStartFile) {
  if (!lua) throw vexa::InvalidOperationException("LuaScriptMgr.Init must run before Start");
  if (started_) throw vexa::InvalidOperationException("LuaScriptMgr is already started");
  // Set before any script runs, so a nested Start is refused, and so is a second try after a
  // failed start script.
  started_ = true;
  RegisterInternalFunctions();
  runStartFile();
  // Called before the remaining lookups, so LuaGameAppStart may itself define the functions found
  // below. Those are looked up once; reassigning the globals later has no effect on the callbacks.
  if (bind::LuaRef start = EntryPoint("LuaGameAppStart")) Call(start);
  updateFunction = EntryPoint("LuaGameAppUpdate");
  fixedUpdateFunction = EntryPoint("LuaGameAppFixedUpdate");
  lateUpdateFunction = EntryPoint("LuaGameAppLateUpdate");
  pauseFunction = EntryPoint("LuaGameAppPause");
  focusFunction = EntryPoint("LuaGameAppFocus");

  core::VexaCore& core = core::VexaCore::Instance();
  // Reached only when the start script and LuaGameAppStart did not throw, so a failed start hooks
  // nothing.
  core.RegisterUpdate(core::Action::Bind(this, &LuaScriptMgr::OnUpdate));
  core.RegisterLateUpdate(core::Action::Bind(this, &LuaScriptMgr::OnLateUpdate));
  core.RegisterFixedUpdate(core::Action::Bind(this, &LuaScriptMgr::OnFixedUpdate));
  core.RegisterOnApplicationFocus(core::ActionBool::Bind(this, &LuaScriptMgr::OnFocus));
  core.RegisterOnApplicationPause(core::ActionBool::Bind(this, &LuaScriptMgr::OnPause));
  core.RegisterOnApplicationQuit(core::Action::Bind(this, &LuaScriptMgr::OnQuit));
  core.gameObject()->AddComponent<LuaLooper>();
}

// An entry point that was not defined is an empty reference, which Call ignores, so the forwarders
// need no check.
void LuaScriptMgr::OnUpdate() {
  Call(updateFunction);
}
void LuaScriptMgr::OnLateUpdate() {
  Call(lateUpdateFunction);
}
void LuaScriptMgr::OnFixedUpdate() {
  Call(fixedUpdateFunction);
}
void LuaScriptMgr::OnFocus(bool hasFocus) {
  Call(focusFunction, hasFocus);
}
void LuaScriptMgr::OnPause(bool paused) {
  Call(pauseFunction, paused);
}
void LuaScriptMgr::OnQuit() {
  // Logged here, once: the quit pass goes on to the other subsystems (sessions disconnect).
  try {
    // Looked up at quit time, so a handler defined at any point during the run is found.
    if (bind::LuaRef quit = EntryPoint("LuaGameAppQuit")) Call(quit);
  } catch (const std::exception& e) {
    engine::Log::Exception(e);
  }
}

void LuaScriptMgr::StepLooper() {
  if (!lua) return;
  const int64_t frame = engine::Time::frameCount();
  // Requests made in an earlier frame run now, in order; each failure is logged on its own.
  std::vector<PendingRequire> due;
  // Requests stamped with the current frame stay in front and older ones move to the back: in
  // frame 11, a request from frame 10 is due and one from frame 11 waits. The partition is stable,
  // which keeps the order of the requests.
  auto split = std::stable_partition(asyncRequires_.begin(), asyncRequires_.end(),
                                     [frame](const PendingRequire& r) { return r.frame >= frame; });
  // Moved out of the queue before running, because a required module may call AsyncRequire and
  // grow the queue during the loop.
  due.assign(std::make_move_iterator(split), std::make_move_iterator(asyncRequires_.end()));
  asyncRequires_.erase(split, asyncRequires_.end());
  for (PendingRequire& r : due) {
    try {
      // If this throws, the callback of the request is skipped and the next request still runs.
      Require(r.name);
      Call(r.callback, r.name);
    } catch (const std::exception& e) {
      engine::Log::Exception(e);
    }
  }
  try {
    // Runs after the requires, so routines resumed in this frame can already use the modules.
    // Errors inside a routine are handled by the script; the catch is for a failure of the step
    // function itself.
    Call(routineStep_);
  } catch (const std::exception& e) {
    engine::Log::Exception(e);
  }
}

}  // namespace vexa::lua
