// Native Lua libraries the host opens: LuaSocket, lua-cjson and LPeg from the system, and
// our own modules (see docs/lua-modules.md).
#pragma once

#include <cstdint>

#include "lua/bind/Lua.h"

extern "C" {
int luaopen_socket_core(lua_State* L);
int luaopen_mime_core(lua_State* L);
int luaopen_cjson(lua_State* L);
int luaopen_cjson_safe(lua_State* L);
int luaopen_lpeg(lua_State* L);

int luaopen_libluabitwise(lua_State* L);
int luaopen_libluabpack(lua_State* L);
int luaopen_liblualongnumber(lua_State* L);
int luaopen_pb(lua_State* L);
int luaopen_serialize(lua_State* L);
}

namespace vexa::lua::modules {

// 64-bit integers shared by longnumber, bpack and pb.
struct LongNumber {
  uint64_t bits;
  bool isUnsigned;
};

void PushLongNumber(lua_State* L, uint64_t bits, bool isUnsigned);
// A longnumber userdata at index, or nullptr.
LongNumber* TestLongNumber(lua_State* L, int index);
// Reads a number or longnumber as 64 bits; raises a Lua error for anything else or for a
// number without an exact integer representation in the target range.
uint64_t CheckInt64Bits(lua_State* L, int index, bool targetUnsigned);
// Pushes the value as a plain number when it is exact, otherwise as a longnumber.
void PushInt64Value(lua_State* L, uint64_t bits, bool isUnsigned);

}  // namespace vexa::lua::modules

namespace vexa::lua::bind {
class LuaState;
}

namespace vexa::lua::modules {
// A Lua module compiled into the host: its name and source. The list ends with a null name.
struct EmbeddedScript {
  const char* name;
  const char* source;
};
// LuaSocket's Lua modules, from the system's copy at build time (LuaSocketScripts.cpp).
extern const EmbeddedScript kLuaSocketScripts[];

// Opens every native library in the host's order: bitwise, bpack, long number, the LuaSocket
// preload entries with their Lua halves (when asked), pb, serialize, lpeg, bit, cjson and cjson.safe.
void OpenNativeLibraries(bind::LuaState& state, bool openLuaSocket);
}  // namespace vexa::lua::modules
