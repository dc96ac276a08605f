// Registers every type bound for scripts. A binding group is one `void BindX(bind::Registrar&)`
// in its own BindX.cpp; adding a group is one line in VEXA_LUA_BINDING_GROUPS below. A library
// above the Lua host, which this list cannot name, adds its group with AddBindingGroup.
#pragma once

#include <glm/glm.hpp>
#include <glm/gtc/quaternion.hpp>

#include "lua/bind/Class.h"

namespace vexa::lua {

class LuaBinder {
 public:
  using BindingGroup = void (*)(bind::Registrar&);
  // Runs the listed groups, then the added ones in the order they were added.
  static void Bind(lua_State* L);
  // A group of a library above the Lua host, bound into every Lua state made afterwards, after
  // the listed groups (so it may use any type they bind). Process-wide like the class table:
  // add it before the states that need it are made; adding the same group again does nothing.
  static void AddBindingGroup(BindingGroup group);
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
  X(BindUIEmoji)                   \
  X(BindUIToolkitSmall)            \
  X(BindGame)                      \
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
