// What the module fuzzers share: one Lua state with the native modules and a check script that
// gets each input as a string. The script returns nothing when the input behaved, or a text
// describing the fault, which ends the run.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "lua/bind/LuaState.h"
#include "lua/modules/NativeModules.h"

namespace vexa::lua::fuzz {

class FuzzState {
 public:
  // The cap stands in for the machine: an input that makes a module allocate far more than
  // its size is a finding, not an out-of-memory kill later.
  static constexpr size_t kMemoryLimit = size_t{256} << 20;

  explicit FuzzState(std::string_view checkScript) : state_(kMemoryLimit) {
    modules::OpenNativeLibraries(state_, false);
    lua_State* L = state_.L();
    bind::LoadChunk(L, checkScript, "=check");
    bind::PCall(L, 0, 1);
    check_ = luaL_ref(L, LUA_REGISTRYINDEX);
  }

  void Run(const uint8_t* data, size_t size) {
    lua_State* L = state_.L();
    lua_rawgeti(L, LUA_REGISTRYINDEX, check_);
    lua_pushlstring(L, reinterpret_cast<const char*>(data), size);
    if (lua_pcall(L, 1, 1, 0) != 0 || !lua_isnil(L, -1)) {
      std::fprintf(stderr, "fuzz finding: %s\n", lua_tostring(L, -1) ? lua_tostring(L, -1) : "(no text)");
      std::abort();
    }
    lua_pop(L, 1);
    if (++runs_ % 256 == 0) lua_gc(L, LUA_GCCOLLECT, 0);
  }

 private:
  bind::LuaState state_;
  int check_ = LUA_NOREF;
  size_t runs_ = 0;
};

}  // namespace vexa::lua::fuzz
