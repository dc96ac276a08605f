// Registry references: a Lua value kept alive from C++ until the last copy is released.
#pragma once

#include <memory>

#include "lua/bind/LuaState.h"

namespace vexa::lua::bind {

class LuaRef {
 public:
  LuaRef() = default;
  // Pops the value on top of the stack into the registry (nil gives an empty reference).
  static LuaRef Pop(lua_State* L);
  // References the value at index without popping it.
  static LuaRef At(lua_State* L, int index);

  explicit operator bool() const noexcept { return slot_ && slot_->ref != LUA_NOREF && slot_->ref != LUA_REFNIL; }
  // The state the value lives in, or nullptr when the state is gone or the reference is empty.
  lua_State* state() const noexcept { return slot_ && slot_->anchor->alive() ? slot_->anchor->L : nullptr; }
  // Pushes the value (nil for an empty reference); the state must be alive.
  void Push(lua_State* L) const;
  int ref() const noexcept { return slot_ ? slot_->ref : LUA_NOREF; }
  // Identity of the referenced slot, stable across copies.
  const void* identity() const noexcept { return slot_.get(); }
  void reset() noexcept { slot_.reset(); }

 private:
  struct Slot {
    std::shared_ptr<StateAnchor> anchor;
    int ref = LUA_NOREF;
    ~Slot();
  };
  std::shared_ptr<Slot> slot_;
};

// The identity of a referenced Lua function (the same for every reference to that function), by
// which a subscriber added with it is found again; throws ArgumentException for another value.
const void* FunctionIdentity(const LuaRef& fn);

// The anchor of the state a raw lua_State* belongs to (registered by LuaState).
std::shared_ptr<StateAnchor> AnchorOf(lua_State* L);
void RegisterAnchor(lua_State* L, const std::shared_ptr<StateAnchor>& anchor);

}  // namespace vexa::lua::bind
