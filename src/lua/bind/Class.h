// Declarative registration of bound types. Script-side conventions:
//   TypeName.New(args...)        construction
//   obj:Method(...)              methods;  TypeName.Operation(...)  static operations
//   obj.Name / obj.Name = v      properties and public fields;  TypeName.Name  static properties
//   EnumName.Member              enumeration members (integers)
//   Outer.Inner                  nested types
//
//   bind::Registrar reg(L);
//   reg.Class<engine::GameObject>("GameObject")
//       .Base<engine::Object>()
//       .Static<&NewGameObject, &NewGameObjectNamed>("New")
//       .Method<&engine::GameObject::SetActive>("SetActive")
//       .Property<&engine::GameObject::tag, &engine::GameObject::set_tag>("tag");
#pragma once

#include <initializer_list>
#include <memory>
#include <typeinfo>
#include <utility>

#include "lua/bind/Function.h"

namespace vexa::lua::bind {

namespace detail {
// Builds (or finds) the instance metatable and the class table of a type; leaves the class
// table on the stack. parent is an absolute index of the table the class is stored in.
void OpenClass(lua_State* L, int parent, const char* name, const ClassInfo* info, lua_CFunction gc, lua_CFunction tostring);
void SetBase(lua_State* L, const ClassInfo* info, const ClassInfo* base);
// slot: 3 methods, 4 getters, 5 setters of the instance metatable.
void AddInstanceMember(lua_State* L, const ClassInfo* info, int slot, const char* name, lua_CFunction fn);
void AddMetaMethod(lua_State* L, const ClassInfo* info, const char* name, lua_CFunction fn);
// slot: 1 getters, 2 setters of the class table's metatable (class table at index -1).
void AddStaticAccessor(lua_State* L, int slot, const char* name, lua_CFunction fn);
int ObjectGc(lua_State* L);
int ObjectToString(lua_State* L);
int BoxToString(lua_State* L);

template <class T, class... A>
std::shared_ptr<T> MakeShared(A... a) {
  return std::make_shared<T>(std::move(a)...);
}
template <class T, class... A>
T MakeValue(A... a) {
  return T(std::move(a)...);
}
}  // namespace detail

template <class E>
using EnumMembers = std::initializer_list<std::pair<const char*, E>>;

template <class E>
void PushEnumTable(lua_State* L, EnumMembers<E> members) {
  StackGuard guard(L, 1);
  lua_createtable(L, 0, static_cast<int>(members.size()));
  for (const auto& [name, value] : members) {
    Stack<E>::Push(L, value);
    lua_setfield(L, -2, name);
  }
}

template <class T>
class ClassBuilder {
 public:
  ClassBuilder(lua_State* L, int parent, const char* name) : L_(L) {
    ClassInfo& info = ClassOf<T>();
    info.name = name;
    lua_CFunction gc = nullptr;
    lua_CFunction str = &detail::BoxToString;
    if constexpr (std::derived_from<T, engine::Object>) {
      RegisterDynamicClass(typeid(T), &info);
      gc = &detail::ObjectGc;
      str = &detail::ObjectToString;
    } else {
      gc = &GcBox<T>;
    }
    detail::OpenClass(L, parent, name, &info, gc, str);
    table_ = lua_gettop(L);
  }
  ~ClassBuilder() {
    if (L_) lua_settop(L_, table_ - 1);
  }
  ClassBuilder(ClassBuilder&& o) noexcept : L_(std::exchange(o.L_, nullptr)), table_(o.table_) {}
  ClassBuilder(const ClassBuilder&) = delete;
  ClassBuilder& operator=(const ClassBuilder&) = delete;

  template <class B>
  ClassBuilder& Base() {
    static_assert(std::derived_from<T, B> && std::derived_from<B, engine::Object>,
                  "inheritance is bound for engine objects only");
    ClassOf<T>().base = &ClassOf<B>();
    detail::SetBase(L_, &ClassOf<T>(), &ClassOf<B>());
    return *this;
  }

  template <auto... Fs>
  ClassBuilder& Static(const char* name) {
    lua_pushcfunction(L_, (CFunction<false, Fs...>()));
    lua_setfield(L_, table_, name);
    return *this;
  }

  // A hand-written lua_CFunction as a static operation (variadic helpers such as Debug.Log).
  ClassBuilder& Raw(const char* name, lua_CFunction fn) {
    lua_pushcfunction(L_, fn);
    lua_setfield(L_, table_, name);
    return *this;
  }

  template <auto... Fs>
  ClassBuilder& Method(const char* name) {
    detail::AddInstanceMember(L_, &ClassOf<T>(), 3, name, CFunction<true, Fs...>());
    return *this;
  }

  template <auto Getter, auto Setter = nullptr>
  ClassBuilder& Property(const char* name) {
    detail::AddInstanceMember(L_, &ClassOf<T>(), 4, name, CFunction<true, Getter>());
    if constexpr (!std::is_same_v<decltype(Setter), std::nullptr_t>)
      detail::AddInstanceMember(L_, &ClassOf<T>(), 5, name, CFunction<true, Setter>());
    return *this;
  }

  template <auto Member>
  ClassBuilder& Field(const char* name) {
    detail::AddInstanceMember(L_, &ClassOf<T>(), 4, name, &FieldGet<Member>);
    detail::AddInstanceMember(L_, &ClassOf<T>(), 5, name, &FieldSet<Member>);
    return *this;
  }

  template <auto Getter, auto Setter = nullptr>
  ClassBuilder& StaticProperty(const char* name) {
    lua_pushvalue(L_, table_);
    detail::AddStaticAccessor(L_, 1, name, CFunction<false, Getter>());
    if constexpr (!std::is_same_v<decltype(Setter), std::nullptr_t>)
      detail::AddStaticAccessor(L_, 2, name, CFunction<false, Setter>());
    lua_pop(L_, 1);
    return *this;
  }

  template <class V>
  ClassBuilder& Constant(const char* name, const V& value) {
    Stack<V>::Push(L_, value);
    lua_setfield(L_, table_, name);
    return *this;
  }

  template <class E>
  ClassBuilder& Enum(const char* name, EnumMembers<E> members) {
    PushEnumTable<E>(L_, members);
    lua_setfield(L_, table_, name);
    return *this;
  }

  // TypeName.New(args...): a shared record, or a copy for value types.
  template <class... A>
  ClassBuilder& Constructor() {
    if constexpr (IsValueType<T>::value) return Static<&detail::MakeValue<T, A...>>("New");
    else return Static<&detail::MakeShared<T, A...>>("New");
  }

  // Metamethods (__add, __eq, __lt, ...) called with both operands, as static functions.
  template <auto... Fs>
  ClassBuilder& Meta(const char* name) {
    detail::AddMetaMethod(L_, &ClassOf<T>(), name, CFunction<false, Fs...>());
    return *this;
  }

  // Outer.Inner: the builder of a type nested in this one.
  template <class U>
  ClassBuilder<U> Nested(const char* name) {
    return ClassBuilder<U>(L_, table_, name);
  }

 private:
  lua_State* L_;
  int table_;
};

// The root of a registration: types and enumerations become globals.
class Registrar {
 public:
  explicit Registrar(lua_State* L) : L_(L) {}
  template <class T>
  ClassBuilder<T> Class(const char* name) {
    return ClassBuilder<T>(L_, LUA_GLOBALSINDEX, name);
  }
  template <class E>
  Registrar& Enum(const char* name, EnumMembers<E> members) {
    PushEnumTable<E>(L_, members);
    lua_setglobal(L_, name);
    return *this;
  }
  lua_State* L() const noexcept { return L_; }

 private:
  lua_State* L_;
};

}  // namespace vexa::lua::bind
