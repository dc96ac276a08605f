#include "lua/modules/NativeModules.h"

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
  }
  state.OpenIntoLoaded("pb", luaopen_pb);
  state.OpenIntoLoaded("serialize", luaopen_serialize);
  state.OpenIntoLoaded("lpeg", luaopen_lpeg);
  // "bit" is LuaJIT's own, opened with the standard libraries; it stays in package.loaded.
  state.OpenIntoLoaded("cjson", luaopen_cjson);
  state.OpenIntoLoaded("cjson.safe", luaopen_cjson_safe);
}

}  // namespace vexa::lua::modules
