/*
 * Puts C++ objects before Lua scripts as userdata boxes and words the errors scripts get when a
 * call or lookup fails. Each class has, per state, an instance metatable kept in the registry
 * under the address of its ClassInfo, with separate tables for methods, getters and setters that
 * the index functions search. Pushing an object first tries a weak cache, so one object keeps one
 * box while that box lives, and otherwise builds a box of the most derived class bound in that
 * state. A class must be opened before members or a base are attached, and its base must be opened
 * before the two are linked.
 */
#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "base/ErrorText.h"
#include "lua/bind/Class.h"

namespace vexa::lua::bind {

namespace {

// Stored in every instance metatable at InstanceSlot::Marker.
const char kBoxMarker = 0;
// Only the addresses of these two keys matter: they name the weak caches in the registry, one
// indexed by instance id and one by object address.
const char kObjectCacheKey = 0;
const char kSharedCacheKey = 0;

// Maps the exact C++ type of an object to its class. The map is shared by all states, which is why
// it needs a mutex although each lua_State has its own metatables.
struct DynamicClasses {
  std::mutex mutex;
  std::unordered_map<std::type_index, const ClassInfo*> map;
};
// A function-local static is built on first use, so a class may be registered during static
// initialization, whatever the order of the translation units.
DynamicClasses& Dynamic() {
  static DynamicClasses d;
  return d;
}

// Lua takes light userdata as a plain void*, so the const is dropped here; the pointers serve as
// keys and identities and are not written through.
void* Key(const void* p) {
  return const_cast<void*>(p);
}

template <class Slot>
void GetSlot(lua_State* L, int table, Slot slot) {
  // The raw read bypasses metamethods, and integer slots cannot collide with string fields such as
  // __index in the same metatable.
  lua_rawgeti(L, table, static_cast<int>(slot));
}
// Stores the value on top of the stack.
template <class Slot>
void SetSlot(lua_State* L, int table, Slot slot) {
  // A negative table index counts with the value still on the stack, so -2 means the table
  // directly beneath it.
  lua_rawseti(L, table, static_cast<int>(slot));
}

// OpenClass creates a table for each of these slots and SetBase chains each to the base's; a slot
// missing here would get neither.
constexpr InstanceSlot kMemberSlots[] = {InstanceSlot::Methods, InstanceSlot::Getters, InstanceSlot::Setters};

// Pushes a weak-valued table kept in the registry under key.
void PushWeakCache(lua_State* L, const char* key) {
  // Leaves exactly one table on the stack, creating it on first use in this state.
  lua_pushlightuserdata(L, Key(key));
  lua_rawget(L, LUA_REGISTRYINDEX);
  if (lua_istable(L, -1)) return;
  lua_pop(L, 1);
  lua_newtable(L);
  lua_createtable(L, 0, 1);
  // Weak values let a box be collected once scripts drop it; a strong cache would keep every
  // pushed object's box until the state closes.
  lua_pushliteral(L, "v");
  lua_setfield(L, -2, "__mode");
  lua_setmetatable(L, -2);
  lua_pushlightuserdata(L, Key(key));
  lua_pushvalue(L, -2);
  lua_rawset(L, LUA_REGISTRYINDEX);
}

// The names a member table answers, its bound bases' included.
void CollectNames(lua_State* L, int table, std::vector<std::string>& out) {
  lua_pushvalue(L, table);
  // Each round holds one table on the stack and replaces it with the __index of its metatable. The
  // depth limit ends the walk even if the chain loops back on itself.
  for (int depth = 0; lua_istable(L, -1) && depth < 64; ++depth) {
    lua_pushnil(L);
    while (lua_next(L, -2) != 0) {
      // The type is checked first because lua_tostring converts a number key in place, which would
      // confuse the next lua_next.
      if (lua_type(L, -2) == LUA_TSTRING) out.emplace_back(lua_tostring(L, -2));
      lua_pop(L, 1);
    }
    if (!lua_getmetatable(L, -1)) break;
    lua_pushliteral(L, "__index");
    lua_rawget(L, -2);
    lua_remove(L, -2);
    // The two removals drop the metatable and then the table just read, so only the next candidate
    // remains. A function or nil there ends the loop and is popped below.
    lua_remove(L, -2);
  }
  lua_pop(L, 1);
}

// Levenshtein distance that ignores letter case and keeps a single row of the table. "SetActiv" to
// "SetActive" costs one insertion, so the result is 1, while "setactive" to "SetActive" costs 0.
size_t EditDistance(std::string_view a, std::string_view b) {
  std::vector<size_t> row(b.size() + 1);
  for (size_t j = 0; j <= b.size(); ++j) row[j] = j;
  for (size_t i = 1; i <= a.size(); ++i) {
    size_t diagonal = row[0];
    row[0] = i;
    for (size_t j = 1; j <= b.size(); ++j) {
      // The old row[j] is the cell above; it must be saved before being overwritten because it is
      // the diagonal of the next column.
      const size_t up = row[j];
      const bool same =
          std::tolower(static_cast<unsigned char>(a[i - 1])) == std::tolower(static_cast<unsigned char>(b[j - 1]));
      row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (same ? 0 : 1)});
      diagonal = up;
    }
  }
  return row[b.size()];
}

// "GameObject has no member 'SetActiv' (did you mean 'SetActive'?)", with the script's
// position; tables are the member tables to search for a near name.
void PushMissingMember(lua_State* L, const std::string& type, int key, std::initializer_list<int> tables) {
  // The message is left on the stack for the caller to raise. That way the strings here are
  // destroyed normally before lua_error leaves the caller, possibly by a long jump that skips
  // destructors.
  std::string text;
  {
    const char* name = lua_type(L, key) == LUA_TSTRING ? lua_tostring(L, key) : nullptr;
    text = type + " has no member " + (name ? "'" + std::string(name) + "'" : "indexed by a " + TypeNameAt(L, key));
    if (name) {
      std::vector<std::string> names;
      for (int t : tables) CollectNames(L, t, names);
      // The allowed distance grows with the name: 3 letters allow 1 edit, and the 8 of "SetActiv"
      // allow 2. Starting best one above the limit rejects anything farther, since no name sorts
      // before the still empty guess. Ties go to the alphabetically first name, so the hint does
      // not depend on table order.
      const size_t limit = std::max<size_t>(1, std::strlen(name) / 3);
      size_t best = limit + 1;
      std::string guess;
      for (const std::string& n : names)
        if (n.rfind("__", 0) != 0)
          if (const size_t d = EditDistance(name, n); d < best || (d == best && n < guess)) {
            best = d;
            guess = n;
          }
      if (!guess.empty()) text += " (did you mean '" + guess + "'?)";
    }
  }
  PushScriptWhere(L);
  lua_pushlstring(L, text.data(), text.size());
  lua_concat(L, 2);
}

// Upvalues: the methods and the property getters of the class.
int InstanceIndex(lua_State* L) {
  // The lookups use lua_gettable, not a raw read, so they follow the chain to the base classes.
  // Methods are searched through the whole chain before any getter, so an inherited method hides a
  // property of the same name in the derived class.
  lua_pushvalue(L, 2);
  lua_gettable(L, lua_upvalueindex(1));
  if (!lua_isnil(L, -1)) return 1;
  lua_pop(L, 1);
  lua_pushvalue(L, 2);
  lua_gettable(L, lua_upvalueindex(2));
  if (lua_isfunction(L, -1)) {
    // A getter is a bound function that takes the instance as its single argument; its result
    // becomes the value of the field.
    lua_pushvalue(L, 1);
    lua_call(L, 1, 1);
    return 1;
  }
  lua_pop(L, 1);
  const ClassInfo* c = BoxClass(L, 1);
  PushMissingMember(L, c ? c->path : std::string("?"), 2, {lua_upvalueindex(1), lua_upvalueindex(2)});
  return lua_error(L);
}

// The upvalue is the setters table, searched through the bases as well. There is no fallback that
// stores the value, so a write either reaches a setter or raises an error.
int InstanceNewIndex(lua_State* L) {
  lua_pushvalue(L, 2);
  lua_gettable(L, lua_upvalueindex(1));
  if (lua_isfunction(L, -1)) {
    lua_pushvalue(L, 1);
    lua_pushvalue(L, 3);
    lua_call(L, 2, 0);
    return 0;
  }
  const ClassInfo* c = BoxClass(L, 1);
  PushScriptWhere(L);
  lua_pushfstring(L, "'%s' is not a writable member of %s", lua_tostring(L, 2), c ? c->path.c_str() : "?");
  lua_concat(L, 2);
  return lua_error(L);
}

// Upvalues: the static getters and the class's path.
int StaticIndex(lua_State* L) {
  // Lua gets here only when the class table itself lacks the key. The read is raw because static
  // accessors are not linked to a base: SetBase chains only the instance tables.
  lua_pushvalue(L, 2);
  lua_rawget(L, lua_upvalueindex(1));
  if (lua_isfunction(L, -1)) {
    lua_call(L, 0, 1);
    return 1;
  }
  lua_pop(L, 1);
  // Besides the static accessors, the names of the table itself are the near names.
  PushMissingMember(L, lua_tostring(L, lua_upvalueindex(2)), 2, {1, lua_upvalueindex(1)});
  return lua_error(L);
}

// Upvalue: the enumeration's path.
int EnumIndex(lua_State* L) {
  // Runs only for names the enumeration table lacks, so a misspelt value raises an error with a
  // hint instead of quietly reading as nil.
  PushMissingMember(L, lua_tostring(L, lua_upvalueindex(1)), 2, {1});
  return lua_error(L);
}

// Runs only for keys the class table does not hold yet; assigning to an existing entry replaces it
// without coming here. A static setter gets the new value as its only argument.
int StaticNewIndex(lua_State* L) {
  lua_pushvalue(L, 2);
  lua_rawget(L, lua_upvalueindex(1));
  if (lua_isfunction(L, -1)) {
    lua_pushvalue(L, 3);
    lua_call(L, 1, 0);
    return 0;
  }
  // Scripts may extend a type's table with their own functions.
  lua_pop(L, 1);
  // With the failed lookup popped, key and value are on top as lua_rawset expects. A plain
  // lua_settable would call this function again without end.
  lua_rawset(L, 1);
  return 0;
}

// The member record of the bound function now running, or nullptr.
const MemberInfo* CurrentMember(lua_State* L) {
  // PushMember stores the record as the first upvalue, but a function bound another way may hold
  // something else there or nothing. The pointer is therefore looked up in the registry before it
  // is cast.
  if (lua_type(L, lua_upvalueindex(1)) != LUA_TLIGHTUSERDATA) return nullptr;
  const void* p = lua_touserdata(L, lua_upvalueindex(1));
  return ApiRegistry::Instance().IsMember(p) ? static_cast<const MemberInfo*>(p) : nullptr;
}

}  // namespace

// Registering the same type again replaces the earlier entry.
void RegisterDynamicClass(std::type_index type, const ClassInfo* info) {
  std::lock_guard lock(Dynamic().mutex);
  Dynamic().map[type] = info;
}

// Matches the exact type only; a subclass that was not registered gives nullptr even when its base
// is known.
const ClassInfo* FindDynamicClass(std::type_index type) {
  std::lock_guard lock(Dynamic().mutex);
  auto it = Dynamic().map.find(type);
  return it == Dynamic().map.end() ? nullptr : it->second;
}

// Returns nullptr for anything that is not a box of this binding and leaves the stack as it was,
// so it can be asked about any value.
const ClassInfo* BoxClass(lua_State* L, int index) {
  if (lua_type(L, index) != LUA_TUSERDATA || !lua_getmetatable(L, index)) return nullptr;
  GetSlot(L, -1, InstanceSlot::Marker);
  // Userdata from other libraries have metatables too. Only the address of kBoxMarker proves that
  // the class slot holds a ClassInfo, so this test must come before that slot is read.
  const bool ours = lua_touserdata(L, -1) == &kBoxMarker && lua_type(L, -1) == LUA_TLIGHTUSERDATA;
  lua_pop(L, 1);
  if (!ours) {
    lua_pop(L, 1);
    return nullptr;
  }
  GetSlot(L, -1, InstanceSlot::Class);
  auto* info = static_cast<const ClassInfo*>(lua_touserdata(L, -1));
  lua_pop(L, 2);
  return info;
}

// Pushes the metatable only when it returns true; on false the stack is unchanged, so callers must
// not pop. A class opened in another state is not found here.
bool PushMetatable(lua_State* L, const ClassInfo* info) {
  lua_pushlightuserdata(L, Key(info));
  lua_rawget(L, LUA_REGISTRYINDEX);
  if (lua_istable(L, -1)) return true;
  lua_pop(L, 1);
  return false;
}

// A box is named by its class, so messages say "GameObject" where Lua alone would say "userdata".
std::string TypeNameAt(lua_State* L, int index) {
  if (const ClassInfo* c = BoxClass(L, index)) return c->name;
  return luaL_typename(L, index);
}

void ThrowIntegerRange(int index, lua_Number value, int bits, long long low, unsigned long long high) {
  char text[160];
  // Seventeen significant digits keep a value just past the limit recognizable: 2147483648 is
  // printed in full, not rounded to 2.14748e+09.
  std::snprintf(text, sizeof text, "number %.17g is out of range for a %d-bit integer (%lld..%llu)",
                static_cast<double>(value), bits, low, high);
  throw ArgError(index, text);
}

// Carries the raw stack index; PushArgError later turns it into the number the script's author
// would count.
void ThrowTypeError(lua_State* L, int index, const char* expected) {
  throw ArgError(index, std::string(expected) + " expected, got " + TypeNameAt(L, index));
}

bool PushCachedObject(lua_State* L, int32_t instanceId, const engine::Object* obj) {
  PushWeakCache(L, &kObjectCacheKey);
  lua_rawgeti(L, -1, instanceId);
  lua_remove(L, -2);
  if (lua_type(L, -1) == LUA_TUSERDATA) {
    auto* box = static_cast<ObjectBox*>(lua_touserdata(L, -1));
    // The id alone is not enough: the box must not have been finalized, which changes its kind,
    // and must still point at this very object.
    if (box->kind == BoxKind::Object && box->ptr.get() == obj) return true;
  }
  lua_pop(L, 1);
  return false;
}

// Expects the new box on top of the stack and leaves it there.
void CacheObject(lua_State* L, int32_t instanceId) {
  PushWeakCache(L, &kObjectCacheKey);
  lua_pushvalue(L, -2);
  lua_rawseti(L, -2, instanceId);
  lua_pop(L, 1);
}

// On success the box is left on the stack; on false nothing is. The address is the object's
// identity, while ptr is the pointer that matches cls.
bool PushCachedShared(lua_State* L, const void* address, const ClassInfo* cls, void* ptr) {
  PushWeakCache(L, &kSharedCacheKey);
  lua_pushnumber(L, static_cast<lua_Number>(reinterpret_cast<uintptr_t>(address)));
  lua_rawget(L, -2);
  lua_remove(L, -2);
  if (lua_type(L, -1) == LUA_TUSERDATA) {
    auto* box = static_cast<SharedBox*>(lua_touserdata(L, -1));
    // A box already of the requested class, or of one derived from it, serves as it is.
    if (box->kind == BoxKind::Shared && box->cls->IsA(cls)) return true;
    // The object was first pushed as a base and is now known as a derived class, so the box is
    // upgraded in place. Metatable, class and pointer must change together, since Upcast starts
    // from the box's class and pointer. Scripts holding the old value see the derived members too.
    if (box->kind == BoxKind::Shared && cls->IsA(box->cls) && PushMetatable(L, cls)) {
      lua_setmetatable(L, -2);
      box->cls = cls;
      box->ptr = ptr;
      return true;
    }
  }
  lua_pop(L, 1);
  return false;
}

// Expects the box on top and leaves it there; a newer box for the same address takes the place of
// the older one.
void CacheShared(lua_State* L, const void* address) {
  PushWeakCache(L, &kSharedCacheKey);
  lua_pushnumber(L, static_cast<lua_Number>(reinterpret_cast<uintptr_t>(address)));
  lua_pushvalue(L, -3);
  lua_rawset(L, -3);
  lua_pop(L, 1);
}

void PushObject(lua_State* L, engine::Object* obj, const ClassInfo* staticClass, std::shared_ptr<engine::Object> keep) {
  StackGuard guard(L, 1);
  // An object that is no longer alive reaches scripts as nil, not as a box that fails on use.
  if (!engine::IsAlive(obj)) {
    lua_pushnil(L);
    return;
  }
  const int32_t id = obj->GetInstanceID();
  if (PushCachedObject(L, id, obj)) {
    auto* cached = static_cast<ObjectBox*>(lua_touserdata(L, -1));
    // A box first made without an owner adopts the one offered now; an owner it already has is
    // kept.
    if (keep && !cached->keep) cached->keep = std::move(keep);
    return;
  }
  const ClassInfo* info = FindDynamicClass(typeid(*obj));
  // The dynamic class is used only if it derives from the declared one and is opened in this
  // state. The type map covers all states, so a class found there may have no metatable here; the
  // declared class is then the fallback.
  if (!info || !info->IsA(staticClass) || !PushMetatable(L, info)) {
    info = staticClass;
    if (!PushMetatable(L, info)) throw vexa::InvalidOperationException("type '" + info->name + "' is not bound");
  }
  void* mem = lua_newuserdata(L, sizeof(ObjectBox));
  // The box is fully built before the metatable is attached, so __gc cannot run on raw memory.
  auto* box = new (mem) ObjectBox{};
  box->cls = info;
  box->kind = BoxKind::Object;
  box->ptr = engine::ObjPtr<engine::Object>(obj);
  box->keep = std::move(keep);
  // Moves the box beneath the metatable, because lua_setmetatable takes the metatable from the
  // top.
  lua_insert(L, -2);
  lua_setmetatable(L, -2);
  CacheObject(L, id);
}

// Walks up one base at a time and converts the pointer at each step, since a base may lie at
// another address within the object. With C deriving from B and B from A, going from C to A
// applies two conversions; equal classes return p unchanged. An unrelated class gives nullptr.
void* Upcast(const ClassInfo* from, const ClassInfo* to, void* p) noexcept {
  for (const ClassInfo* c = from; c; c = c->base) {
    if (c == to) return p;
    if (!c->toBase) return nullptr;
    p = c->toBase(p);
  }
  return nullptr;
}

int GcShared(lua_State* L) {
  auto* h = static_cast<BoxHeader*>(lua_touserdata(L, 1));
  if (!h) return 0;
  if (h->kind == BoxKind::Shared) static_cast<SharedBox*>(h)->~SharedBox();
  h->kind = static_cast<BoxKind>(0xff);  // a resurrected box must not be freed twice
  return 0;
}

// With allowNil, both nil and a destroyed object come back as nullptr. Without it each raises its
// own error, so the script's author can tell a missing argument from an object that has gone.
engine::Object* GetObject(lua_State* L, int index, const ClassInfo* expected, bool allowNil) {
  if (lua_isnoneornil(L, index)) {
    if (allowNil) return nullptr;
    ThrowTypeError(L, index, expected->name.c_str());
  }
  const ClassInfo* c = BoxClass(L, index);
  auto* h = static_cast<BoxHeader*>(lua_touserdata(L, index));
  // The class test comes first because the header may be read only once the value is known to be
  // one of our boxes.
  if (!c || !c->IsA(expected) || h->kind != BoxKind::Object) ThrowTypeError(L, index, expected->name.c_str());
  engine::Object* o = static_cast<ObjectBox*>(h)->ptr.get();
  if (!o && !allowNil) throw ArgError(index, "the " + c->name + " has been destroyed");
  return o;
}

std::any Stack<std::any>::Get(lua_State* L, int i) {
  switch (lua_type(L, i)) {
    case LUA_TNONE:
    case LUA_TNIL:
      return {};
    case LUA_TBOOLEAN:
      return lua_toboolean(L, i) != 0;
    case LUA_TNUMBER: {
      const lua_Number d = lua_tonumber(L, i);
      // Whole numbers within 32 bits become int32_t and all others double: 3 gives an int32_t,
      // while 3.5 and 3000000000 give doubles. NaN fails the floor comparison and infinity the
      // range, so both stay doubles.
      if (std::floor(d) == d && d >= -2147483648.0 && d <= 2147483647.0) return static_cast<int32_t>(d);
      return static_cast<double>(d);
    }
    case LUA_TSTRING:
      return Stack<std::string>::Get(L, i);
    case LUA_TUSERDATA: {
      const ClassInfo* c = BoxClass(L, i);
      auto* h = static_cast<BoxHeader*>(lua_touserdata(L, i));
      // Engine objects travel as ObjPtr, the form Push recognizes; other userdata stay a reference
      // to the Lua value.
      if (c && h->kind == BoxKind::Object) return static_cast<ObjectBox*>(h)->ptr;
      return LuaRef::At(L, i);
    }
    default:
      return LuaRef::At(L, i);
  }
}

void Stack<std::any>::Push(lua_State* L, const std::any& v) {
  if (!v.has_value()) return lua_pushnil(L);
  // The comparison is by exact type, as std::any_cast demands: an int16_t or an ObjPtr to a
  // derived class matches nothing and throws. A type added here needs its own line.
  const std::type_info& t = v.type();
  if (t == typeid(bool)) return lua_pushboolean(L, std::any_cast<bool>(v));
  if (t == typeid(int32_t)) return lua_pushnumber(L, std::any_cast<int32_t>(v));
  if (t == typeid(uint32_t)) return lua_pushnumber(L, std::any_cast<uint32_t>(v));
  if (t == typeid(int64_t)) return lua_pushnumber(L, static_cast<lua_Number>(std::any_cast<int64_t>(v)));
  if (t == typeid(float)) return lua_pushnumber(L, std::any_cast<float>(v));
  if (t == typeid(double)) return lua_pushnumber(L, std::any_cast<double>(v));
  if (t == typeid(std::string)) return Stack<std::string>::Push(L, std::any_cast<const std::string&>(v));
  if (t == typeid(const char*)) return Stack<const char*>::Push(L, std::any_cast<const char*>(v));
  if (t == typeid(LuaRef)) return std::any_cast<const LuaRef&>(v).Push(L);
  if (t == typeid(engine::ObjPtr<engine::Object>))
    return PushObject(L, std::any_cast<const engine::ObjPtr<engine::Object>&>(v).get(), &ClassOf<engine::Object>());
  throw vexa::NotSupportedException(std::string("a value of C++ type '") + t.name() + "' cannot be passed to Lua");
}

// Raises the value on top of the stack, so the message must already have been pushed. lua_error
// does not return, and the int result only lets callers write it in a return statement.
int RaiseError(lua_State* L) {
  lua_error(L);
  __builtin_unreachable();
}

void PushScriptWhere(lua_State* L) {
  // The first frame with a line: a property read goes through the class's index function
  // first, and the script position is the one a person can act on.
  lua_Debug ar{};
  // Level 0 is the running C function itself, so the search starts at its caller. C functions
  // report line -1 and are passed over.
  for (int level = 1; lua_getstack(L, level, &ar); ++level) {
    if (!lua_getinfo(L, "Sl", &ar)) break;
    if (ar.currentline > 0) {
      lua_pushfstring(L, "%s:%d: ", ar.short_src, ar.currentline);
      return;
    }
  }
  // A string is pushed even when no script frame is found, because callers always concatenate two
  // values.
  lua_pushliteral(L, "");
}

void ThrowArgumentCount(int expected, int given) {
  // Index 0 marks an error about the whole call and not one argument; PushArgError words it
  // without an argument number.
  throw ArgError(0, std::to_string(expected) + (expected == 1 ? " argument" : " arguments") + " expected, got " +
                        std::to_string(given));
}

void ThrowNoOverload(lua_State* L, int first) {
  std::string given;
  // Lists the types from stack index first up to the top, for example "no overload takes (number,
  // string)".
  for (int i = first; i <= lua_gettop(L); ++i) given += (i > first ? ", " : "") + TypeNameAt(L, i);
  throw ArgError(0, "no overload takes (" + given + ")");
}

void PushArgError(lua_State* L, const ArgError& e) {
  const int index = e.index();
  if (const MemberInfo* m = CurrentMember(L)) {
    std::string text;
    {
      // For these kinds stack index 1 is the object, so script arguments start at 2: a bad value
      // at index 2 of GameObject:SetActive is reported as argument #1.
      const bool instance =
          m->kind == MemberKind::Method || m->kind == MemberKind::Property || m->kind == MemberKind::Field;
      // Assignments have no argument list a script could count, so their message speaks of the
      // value. A static property has no self, and its value sits at index 1.
      const bool value =
          m->kind == MemberKind::Property || m->kind == MemberKind::Field || m->kind == MemberKind::StaticProperty;
      const std::string who = m->QualifiedName();
      if (index == 0)
        text = "'" + who + "': " + e.what();
      else if (instance && index == 1)
        text = (m->kind == MemberKind::Method ? "calling '" : "using '") + who + "' on bad self (" + e.what() + ")";
      else if (value)
        text = "bad value for '" + who + "' (" + e.what() + ")";
      else
        text = "bad argument #" + std::to_string(instance ? index - 1 : index) + " to '" + who + "' (" + e.what() + ")";
      text += "; expected " + m->Expected();
    }
    PushScriptWhere(L);
    lua_pushlstring(L, text.data(), text.size());
    lua_concat(L, 2);
    return;
  }
  // Functions without a member record are named from the call site, where Lua also tells whether
  // the colon form was used and thus whether index 1 is self.
  lua_Debug ar{};
  const char* name = "?";
  bool method = false;
  if (lua_getstack(L, 0, &ar)) {
    lua_getinfo(L, "n", &ar);
    if (ar.name) name = ar.name;
    method = ar.namewhat && std::strcmp(ar.namewhat, "method") == 0;
  }
  PushScriptWhere(L);
  if (index == 0) {
    lua_pushfstring(L, "'%s': %s", name, e.what());
  } else if (method && index == 1) {
    lua_pushfstring(L, "calling '%s' on bad self (%s)", name, e.what());
  } else {
    lua_pushfstring(L, "bad argument #%d to '%s' (%s)", method ? index - 1 : index, name, e.what());
  }
  lua_concat(L, 2);
}

void PushException(lua_State* L, const std::exception& e) {
  // A script error passing back through C++ keeps its text as it is; adding a position here would
  // put a second one in front of the message.
  if (const auto* script = dynamic_cast<const LuaException*>(&e)) {
    script->Forwarded();
    lua_pushstring(L, e.what());
    return;
  }
  PushScriptWhere(L);
  const std::string text = base::ErrorText(e);
  lua_pushlstring(L, text.data(), text.size());
  lua_concat(L, 2);
}

namespace detail {

// May be called again for the same class: an existing metatable or class table is reused with its
// members. The class table is left on top of the stack, where AddStaticAccessor expects it.
void OpenClass(lua_State* L, int parent, const char* name, const ClassInfo* info, lua_CFunction gc,
               lua_CFunction tostring) {
  // The pushes below would shift a relative index, so it is made absolute first: with five values
  // on the stack, -1 becomes 5. Pseudo-indices do not shift and stay as they are.
  if (parent < 0 && parent > LUA_REGISTRYINDEX) parent = lua_gettop(L) + parent + 1;
  // Instance metatable, one per class and state.
  if (!PushMetatable(L, info)) {
    lua_createtable(L, 5, 6);
    lua_pushlightuserdata(L, Key(info));
    SetSlot(L, -2, InstanceSlot::Class);
    lua_pushlightuserdata(L, Key(&kBoxMarker));
    SetSlot(L, -2, InstanceSlot::Marker);
    for (InstanceSlot slot : kMemberSlots) {
      lua_newtable(L);
      SetSlot(L, -2, slot);
    }
    // The closure captures these very tables, so members added later are found without rebuilding
    // it. Replacing a slot's table afterwards would leave the index function searching the old
    // one.
    GetSlot(L, -1, InstanceSlot::Methods);
    GetSlot(L, -2, InstanceSlot::Getters);
    lua_pushcclosure(L, InstanceIndex, 2);
    lua_setfield(L, -2, "__index");
    GetSlot(L, -1, InstanceSlot::Setters);
    lua_pushcclosure(L, InstanceNewIndex, 1);
    lua_setfield(L, -2, "__newindex");
    lua_pushcfunction(L, gc);
    lua_setfield(L, -2, "__gc");
    lua_pushcfunction(L, tostring);
    lua_setfield(L, -2, "__tostring");
    lua_pushstring(L, name);
    lua_setfield(L, -2, "__name");
    lua_pushlightuserdata(L, Key(info));
    lua_pushvalue(L, -2);
    lua_rawset(L, LUA_REGISTRYINDEX);
  }
  // Both paths arrive with the metatable on top, whether found or just made.
  lua_pop(L, 1);
  // Class table with static accessors.
  lua_pushstring(L, name);
  lua_rawget(L, parent);
  if (!lua_istable(L, -1)) {
    lua_pop(L, 1);
    lua_newtable(L);
    lua_createtable(L, 2, 2);
    lua_newtable(L);
    // The same table goes into the slot, where AddStaticAccessor finds it, and into the closure,
    // where StaticIndex reads it.
    lua_pushvalue(L, -1);
    SetSlot(L, -3, StaticSlot::Getters);
    lua_pushstring(L, info->path.empty() ? name : info->path.c_str());
    lua_pushcclosure(L, StaticIndex, 2);
    lua_setfield(L, -2, "__index");
    lua_newtable(L);
    lua_pushvalue(L, -1);
    SetSlot(L, -3, StaticSlot::Setters);
    lua_pushcclosure(L, StaticNewIndex, 1);
    lua_setfield(L, -2, "__newindex");
    lua_setmetatable(L, -2);
    lua_pushstring(L, name);
    lua_pushvalue(L, -2);
    lua_rawset(L, parent);
  }
}

// Expects the enumeration's table on top and leaves it there. Names it holds are still read
// directly, without a function call.
void SealEnumTable(lua_State* L, const std::string& path) {
  lua_createtable(L, 0, 1);
  lua_pushlstring(L, path.data(), path.size());
  lua_pushcclosure(L, EnumIndex, 1);
  lua_setfield(L, -2, "__index");
  lua_setmetatable(L, -2);
}

// The record must be the first upvalue, where CurrentMember looks for it, and must outlive the
// closure; the registry keeps its records for that reason.
void PushMember(lua_State* L, lua_CFunction fn, const MemberInfo* member) {
  lua_pushlightuserdata(L, const_cast<MemberInfo*>(member));
  lua_pushcclosure(L, fn, 1);
}

void SetBase(lua_State* L, const ClassInfo* info, const ClassInfo* base) {
  if (!PushMetatable(L, info)) throw vexa::InvalidOperationException("type '" + info->name + "' is not bound");
  if (!PushMetatable(L, base)) throw vexa::InvalidOperationException("bind the base of '" + info->name + "' first");
  // Each member table of the class falls back to the base's table of the same kind.
  for (InstanceSlot slot : kMemberSlots) {
    GetSlot(L, -2, slot);
    lua_createtable(L, 0, 1);
    // With the class's slot table and the new metatable pushed, the base's metatable is at -3.
    // Since the base's tables are linked in the same way, lookups go on to its own bases.
    GetSlot(L, -3, slot);
    lua_setfield(L, -2, "__index");
    lua_setmetatable(L, -2);
    lua_pop(L, 1);
  }
  lua_pop(L, 2);
}

// A member of the same name in the same slot is replaced, and one inherited from a base is hidden,
// since the class's own table is searched first.
void AddInstanceMember(lua_State* L, const ClassInfo* info, InstanceSlot slot, const char* name, lua_CFunction fn,
                       const MemberInfo* member) {
  if (!PushMetatable(L, info)) throw vexa::InvalidOperationException("type '" + info->name + "' is not bound");
  GetSlot(L, -1, slot);
  PushMember(L, fn, member);
  lua_setfield(L, -2, name);
  lua_pop(L, 2);
}

// Goes straight into the metatable, which SetBase does not chain, so a derived class does not
// inherit operators and needs them bound again.
void AddMetaMethod(lua_State* L, const ClassInfo* info, const char* name, lua_CFunction fn, const MemberInfo* member) {
  if (!PushMetatable(L, info)) throw vexa::InvalidOperationException("type '" + info->name + "' is not bound");
  PushMember(L, fn, member);
  lua_setfield(L, -2, name);
  lua_pop(L, 1);
}

// Needs the class table on top, as OpenClass leaves it, and reaches the accessor tables through
// its metatable.
void AddStaticAccessor(lua_State* L, StaticSlot slot, const char* name, lua_CFunction fn, const MemberInfo* member) {
  lua_getmetatable(L, -1);
  GetSlot(L, -1, slot);
  PushMember(L, fn, member);
  lua_setfield(L, -2, name);
  lua_pop(L, 2);
}

int ObjectGc(lua_State* L) {
  auto* box = static_cast<ObjectBox*>(lua_touserdata(L, 1));
  // The changed kind keeps a second call from destroying the box again, and makes ObjectToString
  // treat it as empty.
  if (box && box->kind == BoxKind::Object) {
    box->~ObjectBox();
    box->kind = static_cast<BoxKind>(0xff);
  }
  return 0;
}

int ObjectToString(lua_State* L) {
  auto* box = static_cast<ObjectBox*>(lua_touserdata(L, 1));
  engine::Object* o = box && box->kind == BoxKind::Object ? box->ptr.get() : nullptr;
  if (!o) {
    lua_pushliteral(L, "null");
    return 1;
  }
  // ToString is engine code that may throw, so it runs under Guarded rather than letting a C++
  // exception pass through Lua's frames.
  return Guarded(L, [L, o] {
    std::string text = o->ToString();
    lua_pushlstring(L, text.data(), text.size());
    return 1;
  });
}

int BoxToString(lua_State* L) {
  const ClassInfo* c = BoxClass(L, 1);
  // The address is that of the userdata, not of the C++ object inside, so it tells boxes apart and
  // not the objects they hold.
  lua_pushfstring(L, "%s: %p", c ? c->name.c_str() : "userdata", lua_topointer(L, 1));
  return 1;
}

}  // namespace detail

}  // namespace vexa::lua::bind
