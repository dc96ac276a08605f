/*
 * Creates and closes a Lua state whose memory is counted against a limit, and turns failed loads
 * and calls into C++ exceptions. A chunk is loaded onto the stack and called under a handler that
 * appends a traceback, and the text of a failure is then split back into message and traceback.
 * Copies of an exception from a failed call share one report, whose destruction notifies the hook
 * on the state's anchor unless the error was forwarded.
 */
#include "lua/bind/LuaState.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "lua/bind/LuaRef.h"

namespace vexa::lua::bind {

namespace {

constexpr std::string_view kTracebackMark = "\nstack traceback:";

int Traceback(lua_State* L) {
  const char* msg = lua_tostring(L, 1);
  if (!msg) {
    if (luaL_callmeta(L, 1, "__tostring") && lua_type(L, -1) == LUA_TSTRING) {
      msg = lua_tostring(L, -1);
    } else {
      lua_pushfstring(L, "(error object is a %s value)", luaL_typename(L, 1));
      msg = lua_tostring(L, -1);
    }
  }
  // An error that already crossed a C++ boundary carries the inner traceback: keep it whole.
  if (std::strstr(msg, "\nstack traceback:")) {
    lua_pushstring(L, msg);
    return 1;
  }
  // Level 1 leaves this handler itself out of the trace.
  luaL_traceback(L, L, msg, 1);
  return 1;
}

}  // namespace

LuaException::Report::~Report() {
  if (forwarded.load(std::memory_order_acquire)) return;
  if (std::shared_ptr<StateAnchor> a = anchor.lock(); a && a->alive() && a->onUncaughtError) {
    // A throwing hook must not escape, since leaving a destructor by exception would terminate the
    // process.
    try {
      a->onUncaughtError(text);
    } catch (...) {
    }
  }
}

void LuaException::Track(const std::shared_ptr<StateAnchor>& anchor) {
  if (!anchor) return;
  report_ = std::make_shared<Report>();
  report_->anchor = anchor;
  report_->text = what();
}

void LuaException::Forwarded() const noexcept {
  if (report_) report_->forwarded.store(true, std::memory_order_release);
}

void ReportUncaught(lua_State* L, const std::string& error) noexcept {
  try {
    std::shared_ptr<StateAnchor> a = AnchorOf(L);
    if (a->onUncaughtError) a->onUncaughtError(error);
  } catch (...) {
  }
}

namespace {
std::shared_ptr<StateAnchor> AnchorOrNull(lua_State* L) noexcept {
  try {
    return AnchorOf(L);
  } catch (...) {
    return nullptr;
  }
}
}  // namespace

void PushTraceback(lua_State* L) {
  lua_pushcfunction(L, Traceback);
}

void PCall(lua_State* L, int nargs, int nresults) {
  // With 5 values on the stack and nargs 2, the function sits at 3; the handler is inserted there
  // and moves the function to 4. A failure then cuts the stack back to 2.
  const int fnIndex = lua_gettop(L) - nargs;
  PushTraceback(L);
  lua_insert(L, fnIndex);
  const int rc = lua_pcall(L, nargs, nresults, fnIndex);
  if (rc == 0) {
    lua_remove(L, fnIndex);
    return;
  }
  size_t len = 0;
  const char* text = lua_tolstring(L, -1, &len);
  // The text is copied before the stack is cut, because Lua may collect the string once it is
  // popped.
  std::string full = text ? std::string(text, len) : std::string("(error object is not a string)");
  lua_settop(L, fnIndex - 1);
  const size_t at = full.find(kTracebackMark);
  // For "boom" followed by a traceback, at is 4: the message is "boom" and the traceback starts at
  // offset 5, past the newline that LuaException puts back when joining them.
  LuaException error = rc == LUA_ERRMEM          ? LuaException("not enough memory", "")
                       : at == std::string::npos ? LuaException(full, "")
                                                 : LuaException(full.substr(0, at), full.substr(at + 1));
  error.Track(AnchorOrNull(L));
  throw error;
}

void LoadChunk(lua_State* L, std::string_view bytes, const std::string& chunkName) {
  const int rc = luaL_loadbuffer(L, bytes.data(), bytes.size(), chunkName.c_str());
  if (rc == 0) return;
  size_t len = 0;
  const char* text = lua_tolstring(L, -1, &len);
  std::string msg = text ? std::string(text, len) : std::string("cannot load chunk");
  lua_pop(L, 1);
  throw LuaException(msg, "");
}

void* LuaState::Allocate(void* ud, void* ptr, size_t osize, size_t nsize) noexcept {
  auto* memory = static_cast<Memory*>(ud);
  if (!ptr) osize = 0;
  if (nsize == 0) {
    std::free(ptr);
    memory->used -= osize;
    return nullptr;
  }
  // The min keeps the subtraction from wrapping when the limit was lowered below current use. With
  // limit 100 and 90 used, growing a block from 16 to 32 needs 16 but only 10 remain, so it fails;
  // shrinking is never refused here.
  if (nsize > osize && nsize - osize > memory->limit - std::min(memory->used, memory->limit)) return nullptr;
  void* p = std::realloc(ptr, nsize);
  if (!p) return nullptr;
  memory->used = memory->used - osize + nsize;
  return p;
}

LuaState::LuaState(size_t memoryLimit)
    : memory_{0, memoryLimit},
      L_(lua_newstate(&LuaState::Allocate, &memory_)),
      anchor_(std::make_shared<StateAnchor>()) {
  // A LuaJIT built without 64-bit GC references takes no allocator of ours: no cap there.
  if (!L_) L_ = luaL_newstate();
  if (!L_) throw vexa::InvalidOperationException("cannot create a Lua state");
  anchor_->L = L_;
  StackGuard guard(L_);
  RegisterAnchor(L_, anchor_);
  static const luaL_Reg kLibs[] = {
      {"", luaopen_base},
      {LUA_LOADLIBNAME, luaopen_package},
      {LUA_TABLIBNAME, luaopen_table},
      {LUA_IOLIBNAME, luaopen_io},
      {LUA_OSLIBNAME, luaopen_os},
      {LUA_STRLIBNAME, luaopen_string},
      {LUA_MATHLIBNAME, luaopen_math},
      {LUA_DBLIBNAME, luaopen_debug},
      {LUA_BITLIBNAME, luaopen_bit},
      {LUA_JITLIBNAME, luaopen_jit},
  };
  for (const luaL_Reg& lib : kLibs) {
    lua_pushcfunction(L_, lib.func);
    lua_pushstring(L_, lib.name);
    lua_call(L_, 1, 0);
  }
  // Modules resolve through the host's loader over the virtual file system only: nothing
  // from the working directory and no native libraries from disk.
  lua_getglobal(L_, "package");
  lua_pushliteral(L_, "");
  lua_setfield(L_, -2, "path");
  lua_pushliteral(L_, "");
  lua_setfield(L_, -2, "cpath");
  lua_pop(L_, 1);
}

LuaState::~LuaState() {
  // Cleared before closing, so finalizers run by lua_close already see the state as gone.
  anchor_->L = nullptr;
  lua_close(L_);
}

void LuaState::DoString(std::string_view code, const std::string& chunkName) {
  StackGuard guard(L_);
  LoadChunk(L_, code, chunkName);
  PCall(L_, 0, 0);
}

void LuaState::Preload(const char* name, lua_CFunction open) {
  StackGuard guard(L_);
  lua_getglobal(L_, "package");
  lua_getfield(L_, -1, "preload");
  lua_pushcfunction(L_, open);
  lua_setfield(L_, -2, name);
  lua_pop(L_, 2);
}

void LuaState::OpenIntoLoaded(const char* name, lua_CFunction open) {
  StackGuard guard(L_);
  lua_pushcfunction(L_, open);
  lua_pushstring(L_, name);
  PCall(L_, 1, 1);
  // An opener that returns nil is recorded as true, so a later require finds the module loaded.
  if (lua_isnil(L_, -1)) {
    lua_pop(L_, 1);
    lua_pushboolean(L_, 1);
  }
  lua_getglobal(L_, "package");
  lua_getfield(L_, -1, "loaded");
  // The stack holds the result, package and loaded, so -3 is the module value.
  lua_pushvalue(L_, -3);
  lua_setfield(L_, -2, name);
  lua_pop(L_, 3);
}

}  // namespace vexa::lua::bind
