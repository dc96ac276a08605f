// Asset type arguments: the bound type table (TextAsset, Texture2D, Sprite, ...) or a type's
// name; nil means the base object type. Shared by every group whose functions take a type.
#pragma once

#include "engine/Assets.h"
#include "lua/bind/Api.h"

namespace vexa::lua {
// Registry key of the table from bound type tables to asset types (filled by BindAssets).
const void* AssetTypesKey();
}  // namespace vexa::lua

namespace vexa::lua::bind {

// A type table bound below (or a type's name); nil means the base object type.
template <>
struct Stack<const engine::AssetType*> {
  static bool Is(lua_State* L, int i) {
    const int t = lua_type(L, i);
    return t == LUA_TTABLE || t == LUA_TSTRING || t == LUA_TNIL || t == LUA_TNONE;
  }
  static const engine::AssetType* Get(lua_State* L, int i) {
    const int t = lua_type(L, i);
    if (t == LUA_TNIL || t == LUA_TNONE) return &engine::AssetType::Of<engine::Object>();
    if (t == LUA_TSTRING) {
      if (const engine::AssetType* found = engine::AssetType::Find(lua_tostring(L, i))) return found;
      ThrowTypeError(L, i, "asset type");
    }
    if (t != LUA_TTABLE) ThrowTypeError(L, i, "asset type");
    const int abs = i < 0 ? lua_gettop(L) + i + 1 : i;
    lua_pushlightuserdata(L, const_cast<void*>(AssetTypesKey()));
    lua_rawget(L, LUA_REGISTRYINDEX);
    lua_pushvalue(L, abs);
    lua_rawget(L, -2);
    const char* name = lua_tostring(L, -1);
    const engine::AssetType* found = name ? engine::AssetType::Find(name) : nullptr;
    lua_pop(L, 2);
    if (!found) ThrowTypeError(L, i, "asset type");
    return found;
  }
};

template <>
struct ScriptType<engine::AssetType> {
  static std::string Name() { return "table|string"; }
};

}  // namespace vexa::lua::bind
