// Registers every type bound for scripts. A binding group is one `void BindX(bind::Registrar&)`
// in its own BindX.cpp; adding a group is one line in VEXA_LUA_BINDING_GROUPS below.
#pragma once

#include <glm/glm.hpp>
#include <glm/gtc/quaternion.hpp>

#include "lua/bind/Class.h"

namespace vexa::lua {

class LuaBinder {
 public:
  static void Bind(lua_State* L);
};

// The binding groups in the order LuaBinder::Bind runs them. A group may use types bound by an
// earlier one (a base class, a parameter type), so a new group goes after what it needs.
#define VEXA_LUA_BINDING_GROUPS(X) \
  X(BindEngineTypes)               \
  X(BindLuaEventBridge)            \
  X(BindVFileSystem)               \
  X(BindAssets)                    \
  X(BindScenes)                    \
  X(BindSubpackage)                \
  X(BindUtility)                   \
  X(BindEngine3D)                  \
  X(BindEngineServices)            \
  X(BindNet)                       \
  X(BindUI)                        \
  X(BindUIPanels)                  \
  X(BindUIToolkitLists)            \
  X(BindGestures)                  \
  X(BindUIBlur)                    \
  X(BindSdk)

#define VEXA_LUA_DECLARE_BINDING_GROUP(name) void name(bind::Registrar& reg);
VEXA_LUA_BINDING_GROUPS(VEXA_LUA_DECLARE_BINDING_GROUP)
#undef VEXA_LUA_DECLARE_BINDING_GROUP

}  // namespace vexa::lua

namespace vexa::lua::bind {
template <>
struct IsValueType<glm::vec3> : std::true_type {};
template <>
struct IsValueType<glm::quat> : std::true_type {};
template <>
struct IsValueType<glm::vec2> : std::true_type {};
template <>
struct IsValueType<glm::vec4> : std::true_type {};
}  // namespace vexa::lua::bind
