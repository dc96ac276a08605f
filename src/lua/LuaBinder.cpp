#include "lua/LuaBinder.h"

namespace vexa::lua {

void LuaBinder::Bind(lua_State* L) {
  bind::StackGuard guard(L);
  bind::Registrar reg(L);
#define VEXA_LUA_RUN_BINDING_GROUP(name) name(reg);
  VEXA_LUA_BINDING_GROUPS(VEXA_LUA_RUN_BINDING_GROUP)
#undef VEXA_LUA_RUN_BINDING_GROUP
}

}  // namespace vexa::lua
