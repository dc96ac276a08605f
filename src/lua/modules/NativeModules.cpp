/*
 * Makes the native modules available to the scripts of one Lua state. The socket pair and its Lua
 * scripts are added only when the caller asks, and go under package.preload, so they run at their
 * first require; the other modules are opened here at once.
 */
#include "lua/modules/NativeModules.h"

#include <string>

#include "lua/bind/LuaState.h"

namespace vexa::lua::modules {

void OpenNativeLibraries(bind::LuaState& state, bool openLuaSocket) {
  bind::StackGuard guard(state.L());
  state.OpenIntoLoaded("libluabitwise", luaopen_libluabitwise);
  state.OpenIntoLoaded("libluabpack", luaopen_libluabpack);
  state.OpenIntoLoaded("liblualongnumber", luaopen_liblualongnumber);
  if (openLuaSocket) {
    state.Preload("socket.core", luaopen_socket_core);
    state.Preload("mime.core", luaopen_mime_core);
    lua_State* L = state.L();
    lua_getglobal(L, "package");
    lua_getfield(L, -1, "preload");
    for (const EmbeddedScript* s = kLuaSocketScripts; s->name; ++s) {
      // The compiled chunk serves as its own loader: setfield pops it into preload uncalled.
      bind::LoadChunk(L, s->source, std::string("=") + s->name);
      lua_setfield(L, -2, s->name);
    }
    lua_pop(L, 2);
  }
  state.OpenIntoLoaded("pb", luaopen_pb);
  state.OpenIntoLoaded("serialize", luaopen_serialize);
  state.OpenIntoLoaded("lpeg", luaopen_lpeg);
  // "bit" is LuaJIT's own, opened with the standard libraries; it stays in package.loaded.
  state.OpenIntoLoaded("cjson", luaopen_cjson);
  state.OpenIntoLoaded("cjson.safe", luaopen_cjson_safe);
}

}  // namespace vexa::lua::modules
