// Conversion between C++ values and the Lua stack. Every bound argument, result, property and
// callback goes through Stack<T>: Is (overload test), Get (argument, throws ArgError) and Push
// (result; throws only C++ exceptions, never a Lua error, so it is safe outside protected calls).
//
// Script-side conventions: numbers for arithmetic types and enumerations; Lua strings for text
// and byte arrays; tables for vectors; nil for an empty optional, a null pointer or an empty
// callback; engine objects as handles that turn absent when their object is destroyed; shared
// records as userdata whose __gc drops one reference; value types (vectors, quaternions) copied.
#pragma once

#include <any>
#include <array>
#include <cmath>
#include <concepts>
#include <cstdint>
#include <cstring>
#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <typeindex>
#include <vector>

#include "engine/Object.h"
#include "lua/bind/LuaRef.h"
#include "lua/bind/LuaState.h"

namespace vexa::lua::bind {

// A bad argument: index 0 means the call as a whole (no overload matched).
class ArgError : public std::exception {
 public:
  ArgError(int index, std::string message) : index_(index), message_(std::move(message)) {}
  const char* what() const noexcept override { return message_.c_str(); }
  int index() const noexcept { return index_; }

 private:
  int index_;
  std::string message_;
};

// What the binding knows about one bound C++ type (one static instance per type).
struct ClassInfo {
  std::string name;
  std::string path;  // with the types it is nested in: "VFileSystem.Stream"
  const ClassInfo* base = nullptr;
  // Turns a pointer to this class into a pointer to `base` (set by ClassBuilder::Base).
  void* (*toBase)(void*) = nullptr;
  bool IsA(const ClassInfo* other) const noexcept {
    for (const ClassInfo* c = this; c; c = c->base)
      if (c == other) return true;
    return false;
  }
};

template <class T>
ClassInfo& ClassOf() {
  static ClassInfo info;
  return info;
}

// Records the most derived bound class of a polymorphic engine type.
void RegisterDynamicClass(std::type_index type, const ClassInfo* info);
const ClassInfo* FindDynamicClass(std::type_index type);

enum class BoxKind : uint8_t { Object, Shared, Value };

struct BoxHeader {
  const ClassInfo* cls;
  BoxKind kind;
};
struct ObjectBox : BoxHeader {
  engine::ObjPtr<engine::Object> ptr;
  // Set when the object came as a std::shared_ptr (assets such as materials live as long as
  // someone holds them); destruction still turns the handle absent.
  std::shared_ptr<engine::Object> keep;
};
// A shared record: `ptr` points at the record as the box's class, `owner` keeps it alive. The
// owner is type-erased so a box of a derived class serves where a bound base is expected.
struct SharedBox : BoxHeader {
  std::shared_ptr<void> owner;
  void* ptr;
};
// The pointer `p` to an object of class `from` as a pointer to `to` (`from` itself or one of
// its bound bases), or nullptr when `to` is neither.
void* Upcast(const ClassInfo* from, const ClassInfo* to, void* p) noexcept;
template <class T>
struct ValueBox : BoxHeader {
  T value;
};

// The bound class of the userdata at index, or nullptr for anything that is not one of ours.
const ClassInfo* BoxClass(lua_State* L, int index);
// Pushes the metatable of a bound class; false (nothing pushed) when it is not bound here.
bool PushMetatable(lua_State* L, const ClassInfo* info);
// The script-facing type name of the value at index ("number", "GameObject", ...).
std::string TypeNameAt(lua_State* L, int index);
[[noreturn]] void ThrowTypeError(lua_State* L, int index, const char* expected);

// Identity caches: the same engine object or shared record always maps to the same userdata.
bool PushCachedObject(lua_State* L, int32_t instanceId, const engine::Object* obj);
void CacheObject(lua_State* L, int32_t instanceId);  // caches the userdata on top
// A shared record is cached by the address of its (most derived) object. A cached handle of a
// class that is the requested class or derives from it is reused; one of a base class is
// upgraded in place to the requested class (ptr: the object as that class), so one object has
// one handle, of the most derived class it was seen as.
bool PushCachedShared(lua_State* L, const void* address, const ClassInfo* cls, void* ptr);
void CacheShared(lua_State* L, const void* address);

void PushObject(lua_State* L, engine::Object* obj, const ClassInfo* staticClass,
                std::shared_ptr<engine::Object> keep = nullptr);
engine::Object* GetObject(lua_State* L, int index, const ClassInfo* expected, bool allowNil);

template <class T, class = void>
struct Stack;

// Value types (copied into Lua, like vectors) are declared by specialising this as true_type;
// other bound classes are shared records held through std::shared_ptr.
template <class T>
struct IsValueType : std::false_type {};

// --- numbers --------------------------------------------------------------------------------

// One API call on the fast path; like luaL_checknumber, numeric strings convert.
inline lua_Number GetNumber(lua_State* L, int index) {
  const lua_Number d = lua_tonumber(L, index);
  if (d == 0 && !lua_isnumber(L, index)) ThrowTypeError(L, index, "number");
  return d;
}

// "number 4294967338 is out of range for a 32-bit integer (-2147483648..2147483647)".
[[noreturn]] void ThrowIntegerRange(int index, lua_Number value, int bits, long long low, unsigned long long high);

template <class T>
inline T NumberToIntegral(lua_State* L, int index) {
  const lua_Number d = GetNumber(L, index);
  if constexpr (sizeof(T) < 8) {
    // Narrow parameters never wrap: a port of 2^32 + 80 is an error, not port 80.
    constexpr auto low = static_cast<lua_Number>(std::numeric_limits<T>::min());
    constexpr auto high = static_cast<lua_Number>(std::numeric_limits<T>::max());
    if (!(d >= low && d <= high))
      ThrowIntegerRange(index, d, static_cast<int>(sizeof(T) * 8),
                        static_cast<long long>(std::numeric_limits<T>::min()),
                        static_cast<unsigned long long>(std::numeric_limits<T>::max()));
    return static_cast<T>(d);
  } else if constexpr (std::is_unsigned_v<T>) {
    if (!(d > -9.3e18 && d < 1.8446744073709552e19)) throw ArgError(index, "number has no integer representation");
    if (d >= 9.2233720368547758e18) return static_cast<T>(static_cast<uint64_t>(d));
    return static_cast<T>(static_cast<int64_t>(d));
  } else {
    if (!(d > -9.2233720368547758e18 && d < 9.2233720368547758e18))
      throw ArgError(index, "number has no integer representation");
    return static_cast<T>(static_cast<int64_t>(d));
  }
}

template <class T>
requires(std::is_arithmetic_v<T> && !std::is_same_v<T, bool>) struct Stack<T> {
  static bool Is(lua_State* L, int i) {
    if (lua_type(L, i) != LUA_TNUMBER) return false;
    if constexpr (std::is_integral_v<T>) {
      const lua_Number d = lua_tonumber(L, i);
      return std::floor(d) == d;
    }
    return true;
  }
  static T Get(lua_State* L, int i) {
    if constexpr (std::is_integral_v<T>) {
      return NumberToIntegral<T>(L, i);
    } else {
      return static_cast<T>(GetNumber(L, i));
    }
  }
  static void Push(lua_State* L, T v) { lua_pushnumber(L, static_cast<lua_Number>(v)); }
};

template <class E>
requires std::is_enum_v<E>
struct Stack<E> {
  using U = std::underlying_type_t<E>;
  static bool Is(lua_State* L, int i) { return Stack<U>::Is(L, i); }
  static E Get(lua_State* L, int i) { return static_cast<E>(Stack<U>::Get(L, i)); }
  static void Push(lua_State* L, E v) { Stack<U>::Push(L, static_cast<U>(v)); }
};

template <>
struct Stack<bool> {
  static bool Is(lua_State* L, int i) { return lua_type(L, i) == LUA_TBOOLEAN; }
  static bool Get(lua_State* L, int i) {
    const int t = lua_type(L, i);
    if (t != LUA_TBOOLEAN && t != LUA_TNIL && t != LUA_TNONE) ThrowTypeError(L, i, "boolean");
    return lua_toboolean(L, i) != 0;
  }
  static void Push(lua_State* L, bool v) { lua_pushboolean(L, v ? 1 : 0); }
};

// --- text and bytes -------------------------------------------------------------------------

inline std::string_view GetStringView(lua_State* L, int i) {
  const int t = lua_type(L, i);
  if (t != LUA_TSTRING && t != LUA_TNUMBER) ThrowTypeError(L, i, "string");
  size_t len = 0;
  const char* s = lua_tolstring(L, i, &len);
  return {s, len};
}

template <>
struct Stack<std::string> {
  static bool Is(lua_State* L, int i) { return lua_type(L, i) == LUA_TSTRING; }
  static std::string Get(lua_State* L, int i) { return std::string(GetStringView(L, i)); }
  static void Push(lua_State* L, const std::string& v) { lua_pushlstring(L, v.data(), v.size()); }
};

// Valid while the argument stays on the stack, which is the whole bound call.
template <>
struct Stack<std::string_view> {
  static bool Is(lua_State* L, int i) { return lua_type(L, i) == LUA_TSTRING; }
  static std::string_view Get(lua_State* L, int i) { return GetStringView(L, i); }
  static void Push(lua_State* L, std::string_view v) { lua_pushlstring(L, v.data(), v.size()); }
};

template <>
struct Stack<const char*> {
  static bool Is(lua_State* L, int i) { return lua_type(L, i) == LUA_TSTRING; }
  static const char* Get(lua_State* L, int i) { return GetStringView(L, i).data(); }
  static void Push(lua_State* L, const char* v) {
    if (v)
      lua_pushstring(L, v);
    else
      lua_pushnil(L);
  }
};

// Byte arrays are Lua strings.
template <>
struct Stack<std::vector<uint8_t>> {
  static bool Is(lua_State* L, int i) { return lua_type(L, i) == LUA_TSTRING; }
  static std::vector<uint8_t> Get(lua_State* L, int i) {
    std::string_view s = GetStringView(L, i);
    return std::vector<uint8_t>(s.begin(), s.end());
  }
  static void Push(lua_State* L, const std::vector<uint8_t>& v) {
    lua_pushlstring(L, reinterpret_cast<const char*>(v.data()), v.size());
  }
};

// --- containers -----------------------------------------------------------------------------

template <class T, size_t N>
struct Stack<std::array<T, N>> {
  static bool Is(lua_State* L, int i) { return lua_type(L, i) == LUA_TTABLE; }
  static void Push(lua_State* L, const std::array<T, N>& v) {
    StackGuard guard(L, 1);
    lua_createtable(L, static_cast<int>(N), 0);
    for (size_t k = 0; k < N; ++k) {
      Stack<T>::Push(L, v[k]);
      lua_rawseti(L, -2, static_cast<int>(k + 1));
    }
  }
};

template <class T>
struct Stack<std::optional<T>> {
  static bool Is(lua_State* L, int i) { return lua_isnoneornil(L, i) || Stack<T>::Is(L, i); }
  static std::optional<T> Get(lua_State* L, int i) {
    if (lua_isnoneornil(L, i)) return std::nullopt;
    return Stack<T>::Get(L, i);
  }
  static void Push(lua_State* L, const std::optional<T>& v) {
    if (v)
      Stack<T>::Push(L, *v);
    else
      lua_pushnil(L);
  }
};

template <class T>
requires(!std::is_same_v<T, uint8_t>) struct Stack<std::vector<T>> {
  static bool Is(lua_State* L, int i) { return lua_type(L, i) == LUA_TTABLE; }
  static std::vector<T> Get(lua_State* L, int i) {
    if (lua_type(L, i) != LUA_TTABLE) ThrowTypeError(L, i, "table");
    const int abs = i > 0 ? i : lua_gettop(L) + i + 1;
    const size_t n = lua_objlen(L, abs);
    std::vector<T> out;
    out.reserve(n);
    for (size_t k = 1; k <= n; ++k) {
      lua_rawgeti(L, abs, static_cast<int>(k));
      try {
        out.push_back(Stack<T>::Get(L, -1));
      } catch (...) {
        lua_pop(L, 1);
        throw ArgError(abs, "bad element #" + std::to_string(k) + " in table");
      }
      lua_pop(L, 1);
    }
    return out;
  }
  static void Push(lua_State* L, const std::vector<T>& v) {
    StackGuard guard(L, 1);
    lua_createtable(L, static_cast<int>(v.size()), 0);
    for (size_t k = 0; k < v.size(); ++k) {
      Stack<T>::Push(L, v[k]);
      lua_rawseti(L, -2, static_cast<int>(k + 1));
    }
  }
};

// Dictionaries with string keys are Lua tables (keys of other types are skipped on the way in).
template <class V>
struct Stack<std::map<std::string, V>> {
  static bool Is(lua_State* L, int i) { return lua_istable(L, i); }
  static std::map<std::string, V> Get(lua_State* L, int i) {
    if (!lua_istable(L, i)) ThrowTypeError(L, i, "table");
    const int abs = i < 0 ? lua_gettop(L) + i + 1 : i;
    std::map<std::string, V> out;
    lua_pushnil(L);
    while (lua_next(L, abs) != 0) {
      if (lua_type(L, -2) == LUA_TSTRING) out.emplace(lua_tostring(L, -2), Stack<V>::Get(L, -1));
      lua_pop(L, 1);
    }
    return out;
  }
  static void Push(lua_State* L, const std::map<std::string, V>& m) {
    lua_createtable(L, 0, static_cast<int>(m.size()));
    for (const auto& [k, v] : m) {
      lua_pushlstring(L, k.data(), k.size());
      Stack<V>::Push(L, v);
      lua_rawset(L, -3);
    }
  }
};

// --- references and callbacks ---------------------------------------------------------------

template <>
struct Stack<LuaRef> {
  static bool Is(lua_State*, int) { return true; }
  static LuaRef Get(lua_State* L, int i) { return LuaRef::At(L, i); }
  static void Push(lua_State* L, const LuaRef& v) { v.Push(L); }
};

// Lua function -> C++ callable. The function stays referenced until the last copy of the
// callable is destroyed; every call runs under PCall, so a script error arrives as LuaException.
template <class R, class... A>
struct Stack<std::function<R(A...)>> {
  static bool Is(lua_State* L, int i) {
    const int t = lua_type(L, i);
    return t == LUA_TFUNCTION || t == LUA_TNIL || t == LUA_TNONE;
  }
  static std::function<R(A...)> Get(lua_State* L, int i) {
    const int t = lua_type(L, i);
    if (t == LUA_TNIL || t == LUA_TNONE) return {};
    if (t != LUA_TFUNCTION) ThrowTypeError(L, i, "function");
    LuaRef ref = LuaRef::At(L, i);
    return [ref](A... args) -> R {
      lua_State* S = ref.state();
      if (!S) throw vexa::InvalidOperationException("the Lua state of this callback is closed");
      ref.Push(S);
      (Stack<std::remove_cvref_t<A>>::Push(S, args), ...);
      if constexpr (std::is_void_v<R>) {
        PCall(S, sizeof...(A), 0);
      } else {
        PCall(S, sizeof...(A), 1);
        struct Pop {
          lua_State* S;
          ~Pop() { lua_pop(S, 1); }
        } pop{S};
        return Stack<std::remove_cvref_t<R>>::Get(S, -1);
      }
    };
  }
  static void Push(lua_State* L, const std::function<R(A...)>& f) {
    if (!f) {
      lua_pushnil(L);
      return;
    }
    throw vexa::NotSupportedException("a C++ callback cannot be passed to Lua");
  }
};

// --- engine objects -------------------------------------------------------------------------

template <class T>
requires std::derived_from<T, engine::Object>
struct Stack<T*> {
  static bool Is(lua_State* L, int i) {
    if (lua_isnoneornil(L, i)) return true;
    const ClassInfo* c = BoxClass(L, i);
    return c && c->IsA(&ClassOf<T>());
  }
  static T* Get(lua_State* L, int i) { return dynamic_cast<T*>(GetObject(L, i, &ClassOf<T>(), true)); }
  static void Push(lua_State* L, T* v) { PushObject(L, v, &ClassOf<T>()); }
};

template <class T>
requires std::derived_from<T, engine::Object>
struct Stack<engine::ObjPtr<T>> {
  static bool Is(lua_State* L, int i) { return Stack<T*>::Is(L, i); }
  static engine::ObjPtr<T> Get(lua_State* L, int i) { return engine::ObjPtr<T>(Stack<T*>::Get(L, i)); }
  static void Push(lua_State* L, const engine::ObjPtr<T>& v) { PushObject(L, v.get(), &ClassOf<T>()); }
};

template <class T>
requires std::derived_from<T, engine::Object>
struct Stack<std::shared_ptr<T>> {
  static bool Is(lua_State* L, int i) { return Stack<T*>::Is(L, i); }
  static std::shared_ptr<T> Get(lua_State* L, int i) {
    T* p = Stack<T*>::Get(L, i);
    return p ? std::static_pointer_cast<T>(p->shared_from_this()) : nullptr;
  }
  static void Push(lua_State* L, const std::shared_ptr<T>& v) { PushObject(L, v.get(), &ClassOf<T>(), v); }
};

// --- shared records -------------------------------------------------------------------------

template <class T>
T* GetBoxed(lua_State* L, int i, bool allowNil) {
  if (allowNil && lua_isnoneornil(L, i)) return nullptr;
  const ClassInfo* c = BoxClass(L, i);
  auto* h = static_cast<BoxHeader*>(lua_touserdata(L, i));
  if constexpr (IsValueType<T>::value) {
    if (c != &ClassOf<T>() || h->kind != BoxKind::Value) ThrowTypeError(L, i, ClassOf<T>().name.c_str());
    return &static_cast<ValueBox<T>*>(h)->value;
  } else {
    if (!c || h->kind != BoxKind::Shared) ThrowTypeError(L, i, ClassOf<T>().name.c_str());
    void* p = Upcast(c, &ClassOf<T>(), static_cast<SharedBox*>(h)->ptr);
    if (!p) ThrowTypeError(L, i, ClassOf<T>().name.c_str());
    return static_cast<T*>(p);
  }
}

// Whether the value at index is a shared record of class T or of a class bound to inherit it.
template <class T>
bool IsShared(lua_State* L, int i) {
  const ClassInfo* c = BoxClass(L, i);
  return c && c->IsA(&ClassOf<T>()) && static_cast<BoxHeader*>(lua_touserdata(L, i))->kind == BoxKind::Shared;
}

// __gc of shared records (one for every class, the owner is type-erased) and of value types.
int GcShared(lua_State* L);
template <class T>
int GcValue(lua_State* L) {
  auto* h = static_cast<BoxHeader*>(lua_touserdata(L, 1));
  if (!h) return 0;
  if (h->kind == BoxKind::Value) static_cast<ValueBox<T>*>(h)->~ValueBox<T>();
  h->kind = static_cast<BoxKind>(0xff);  // a resurrected box must not be freed twice
  return 0;
}

template <class T>
void PushShared(lua_State* L, std::shared_ptr<T> v) {
  if (!v) {
    lua_pushnil(L);
    return;
  }
  const ClassInfo* cls = &ClassOf<T>();
  void* ptr = const_cast<std::remove_const_t<T>*>(v.get());
  void* key = ptr;
  if constexpr (std::is_polymorphic_v<T>) {
    // The most derived bound class of the object, whichever base it is pushed as.
    key = dynamic_cast<void*>(static_cast<std::remove_const_t<T>*>(ptr));
    const ClassInfo* dynamic = FindDynamicClass(typeid(*v));
    if (dynamic && dynamic != cls && dynamic->IsA(cls) && PushMetatable(L, dynamic)) {
      lua_pop(L, 1);
      cls = dynamic;
      ptr = key;
    }
  }
  if (PushCachedShared(L, key, cls, ptr)) return;
  if (!PushMetatable(L, cls)) throw vexa::InvalidOperationException("type '" + cls->name + "' is not bound");
  void* mem = lua_newuserdata(L, sizeof(SharedBox));
  auto* box = new (mem) SharedBox{};
  box->cls = cls;
  box->kind = BoxKind::Shared;
  box->ptr = ptr;
  box->owner = std::move(v);
  lua_insert(L, -2);
  lua_setmetatable(L, -2);
  CacheShared(L, key);
}

template <class T>
requires(std::is_class_v<T> && !std::derived_from<T, engine::Object>) struct Stack<std::shared_ptr<T>> {
  static bool Is(lua_State* L, int i) { return lua_isnoneornil(L, i) || IsShared<T>(L, i); }
  static std::shared_ptr<T> Get(lua_State* L, int i) {
    if (lua_isnoneornil(L, i)) return nullptr;
    T* p = GetBoxed<T>(L, i, false);
    return std::shared_ptr<T>(static_cast<SharedBox*>(lua_touserdata(L, i))->owner, p);
  }
  static void Push(lua_State* L, const std::shared_ptr<T>& v) { PushShared<T>(L, v); }
};

// A pointer to a shared record or value lives as long as its box is on the stack.
template <class T>
requires(std::is_class_v<T> && !std::derived_from<T, engine::Object>) struct Stack<T*> {
  static bool Is(lua_State* L, int i) {
    if (lua_isnoneornil(L, i)) return true;
    if constexpr (IsValueType<T>::value)
      return BoxClass(L, i) == &ClassOf<T>();
    else
      return IsShared<T>(L, i);
  }
  static T* Get(lua_State* L, int i) { return GetBoxed<T>(L, i, true); }
};

// Pointers to const: the same conversions (scripts have no const).
template <class T>
requires std::is_class_v<T>
struct Stack<const T*> {
  static bool Is(lua_State* L, int i) { return Stack<T*>::Is(L, i); }
  static const T* Get(lua_State* L, int i) { return Stack<T*>::Get(L, i); }
  static void Push(lua_State* L, const T* v) { Stack<T*>::Push(L, const_cast<T*>(v)); }
};

// --- value types ----------------------------------------------------------------------------

template <class T>
requires IsValueType<T>::value struct Stack<T> {
  static bool Is(lua_State* L, int i) { return BoxClass(L, i) == &ClassOf<T>(); }
  static const T& Get(lua_State* L, int i) { return *GetBoxed<T>(L, i, false); }
  static void Push(lua_State* L, const T& v) {
    if (!PushMetatable(L, &ClassOf<T>()))
      throw vexa::InvalidOperationException("type '" + ClassOf<T>().name + "' is not bound");
    void* mem = lua_newuserdata(L, sizeof(ValueBox<T>));
    auto* box = new (mem) ValueBox<T>{{&ClassOf<T>(), BoxKind::Value}, v};
    (void)box;
    lua_insert(L, -2);
    lua_setmetatable(L, -2);
  }
};

// --- anything -------------------------------------------------------------------------------

// Boxed values for "object" parameters: nil, booleans, integers (int32 when they fit), other
// numbers as double, strings, engine objects; tables, functions and foreign userdata travel as
// registry references so they come back to Lua as the same value.
template <>
struct Stack<std::any> {
  static bool Is(lua_State*, int) { return true; }
  static std::any Get(lua_State* L, int i);
  static void Push(lua_State* L, const std::any& v);
};

}  // namespace vexa::lua::bind
