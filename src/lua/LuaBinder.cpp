#include "lua/LuaBinder.h"

namespace vexa::lua {

void LuaBinder::Bind(lua_State* L) {
  bind::StackGuard guard(L);
  bind::Registrar reg(L);
  BindEngineTypes(reg);
  BindLuaEventBridge(reg);
  BindVFileSystem(reg);
  BindAssets(reg);
  BindUtility(reg);
  BindNet(reg);
}

}  // namespace vexa::lua
