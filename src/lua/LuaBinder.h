// Registers every type bound for scripts. Each subsystem adds its own Bind* function here.
#pragma once

#include <glm/glm.hpp>
#include <glm/gtc/quaternion.hpp>

#include "lua/bind/Class.h"

namespace vexa::lua {

class LuaBinder {
 public:
  static void Bind(lua_State* L);
};

// The groups LuaBinder::Bind calls, in order.
void BindEngineTypes(bind::Registrar& reg);
void BindLuaEventBridge(bind::Registrar& reg);
void BindVFileSystem(bind::Registrar& reg);
void BindUtility(bind::Registrar& reg);
void BindNet(bind::Registrar& reg);

}  // namespace vexa::lua

namespace vexa::lua::bind {
template <>
struct IsValueType<glm::vec3> : std::true_type {};
template <>
struct IsValueType<glm::quat> : std::true_type {};
}  // namespace vexa::lua::bind
