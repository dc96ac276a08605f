/*
 * Keeps Lua values reachable from C++ by storing them in the registry under integer references.
 * RegisterAnchor must run on a state before a non-nil value is popped into a LuaRef, because the
 * slot takes its anchor through AnchorOf. Push and the slot's destructor ask that anchor whether
 * the state is alive before touching it.
 */
#include "lua/bind/LuaRef.h"

#include "base/Exceptions.h"

namespace vexa::lua::bind {

namespace {
// The registry keeps a full userdata holding a weak pointer to the anchor, under this
// static address; the anchor itself is owned by the LuaState.
const char kAnchorKey = 0;

struct AnchorBox {
  std::weak_ptr<StateAnchor> anchor;
};

int AnchorGc(lua_State* L) {
  static_cast<AnchorBox*>(lua_touserdata(L, 1))->~AnchorBox();
  return 0;
}
}  // namespace

void RegisterAnchor(lua_State* L, const std::shared_ptr<StateAnchor>& anchor) {
  StackGuard guard(L);
  lua_pushlightuserdata(L, const_cast<char*>(&kAnchorKey));
  void* mem = lua_newuserdata(L, sizeof(AnchorBox));
  new (mem) AnchorBox{anchor};
  lua_createtable(L, 0, 1);
  lua_pushcfunction(L, AnchorGc);
  lua_setfield(L, -2, "__gc");
  lua_setmetatable(L, -2);
  lua_rawset(L, LUA_REGISTRYINDEX);
}

std::shared_ptr<StateAnchor> AnchorOf(lua_State* L) {
  lua_pushlightuserdata(L, const_cast<char*>(&kAnchorKey));
  lua_rawget(L, LUA_REGISTRYINDEX);
  auto* box = static_cast<AnchorBox*>(lua_touserdata(L, -1));
  // The registry still holds the box, so the pointer outlives this pop, and both throws below
  // leave the stack balanced.
  lua_pop(L, 1);
  if (!box) throw vexa::InvalidOperationException("Lua state has no anchor");
  auto anchor = box->anchor.lock();
  if (!anchor) throw vexa::InvalidOperationException("Lua state is closing");
  return anchor;
}

LuaRef::Slot::~Slot() {
  if (anchor && anchor->alive() && ref != LUA_NOREF && ref != LUA_REFNIL) luaL_unref(anchor->L, LUA_REGISTRYINDEX, ref);
}

LuaRef LuaRef::Pop(lua_State* L) {
  LuaRef r;
  // Nil takes no registry entry: the result has no slot, and Push turns it back into nil.
  if (lua_isnil(L, -1)) {
    lua_pop(L, 1);
    return r;
  }
  auto slot = std::make_shared<Slot>();
  slot->anchor = AnchorOf(L);
  slot->ref = luaL_ref(L, LUA_REGISTRYINDEX);
  r.slot_ = std::move(slot);
  return r;
}

LuaRef LuaRef::At(lua_State* L, int index) {
  lua_pushvalue(L, index);
  return Pop(L);
}

void LuaRef::Push(lua_State* L) const {
  if (!slot_ || slot_->ref == LUA_NOREF || slot_->ref == LUA_REFNIL || !slot_->anchor->alive()) {
    lua_pushnil(L);
    return;
  }
  lua_rawgeti(L, LUA_REGISTRYINDEX, slot_->ref);
}

const void* FunctionIdentity(const LuaRef& fn) {
  lua_State* L = fn.state();
  if (!L) throw vexa::InvalidOperationException("the Lua state of this callback is closed");
  fn.Push(L);
  if (lua_type(L, -1) != LUA_TFUNCTION) {
    lua_pop(L, 1);
    throw vexa::ArgumentException("a function is expected", "handler");
  }
  // Two references to one function have different registry numbers, say 5 and 9, but yield the
  // same pointer. The pointer does not keep the function alive, so it identifies it only while
  // something else does.
  const void* key = lua_topointer(L, -1);
  lua_pop(L, 1);
  return key;
}

}  // namespace vexa::lua::bind
