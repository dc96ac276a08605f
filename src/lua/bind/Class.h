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

#include "lua/bind/Api.h"
#include "lua/bind/Function.h"

namespace vexa::lua::bind {

// Integer keys of an instance metatable: the class, our marker (which tells our userdata from
// foreign ones), and the member tables: methods, property getters, property setters.
enum class InstanceSlot : int { Class = 1, Marker = 2, Methods = 3, Getters = 4, Setters = 5 };
// Integer keys of a class table's metatable: the static property getters and setters.
enum class StaticSlot : int { Getters = 1, Setters = 2 };

namespace detail {
// Builds (or finds) the instance metatable and the class table of a type; leaves the class
// table on the stack. parent is an absolute index of the table the class is stored in.
void OpenClass(lua_State* L, int parent, const char* name, const ClassInfo* info, lua_CFunction gc,
               lua_CFunction tostring);
// Gives the enumeration table on top a metatable that makes reading a missing member an error.
void SealEnumTable(lua_State* L, const std::string& path);
// Pushes fn as a function that knows its member record (error messages name the member and
// its expected signature).
void PushMember(lua_State* L, lua_CFunction fn, const MemberInfo* member);
void SetBase(lua_State* L, const ClassInfo* info, const ClassInfo* base);
void AddInstanceMember(lua_State* L, const ClassInfo* info, InstanceSlot slot, const char* name, lua_CFunction fn,
                       const MemberInfo* member);
void AddMetaMethod(lua_State* L, const ClassInfo* info, const char* name, lua_CFunction fn, const MemberInfo* member);
// The class table is at index -1.
void AddStaticAccessor(lua_State* L, StaticSlot slot, const char* name, lua_CFunction fn, const MemberInfo* member);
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
void PushEnumTable(lua_State* L, const std::string& path, EnumMembers<E> members) {
  StackGuard guard(L, 1);
  ApiRegistry& api = ApiRegistry::Instance();
  api.AddType(path, TypeKind::Enum, nullptr);
  api.NameEnum(typeid(E), path);
  for (const auto& [name, value] : members)
    api.AddMember(path, name, MemberKind::Value)->value =
        static_cast<double>(static_cast<std::underlying_type_t<E>>(value));
  lua_createtable(L, 0, static_cast<int>(members.size()));
  for (const auto& [name, value] : members) {
    Stack<E>::Push(L, value);
    lua_setfield(L, -2, name);
  }
  detail::SealEnumTable(L, path);
}

template <class T>
class ClassBuilder {
 public:
  ClassBuilder(lua_State* L, int parent, const char* name, const std::string& outer = {})
      : L_(L), path_(outer.empty() ? std::string(name) : outer + "." + name) {
    ClassInfo& info = ClassOf<T>();
    info.name = name;
    info.path = path_;
    lua_CFunction gc = nullptr;
    lua_CFunction str = &detail::BoxToString;
    if constexpr (std::derived_from<T, engine::Object>) {
      RegisterDynamicClass(typeid(T), &info);
      gc = &detail::ObjectGc;
      str = &detail::ObjectToString;
    } else if constexpr (IsValueType<T>::value) {
      gc = &GcValue<T>;
    } else {
      // Polymorphic records reach scripts as their most derived bound class, like objects.
      if constexpr (std::is_polymorphic_v<T>) RegisterDynamicClass(typeid(T), &info);
      gc = &GcShared;
    }
    detail::OpenClass(L, parent, name, &info, gc, str);
    table_ = lua_gettop(L);
    ApiRegistry::Instance().AddType(path_, Kind(), &info);
  }
  ~ClassBuilder() {
    if (L_) lua_settop(L_, table_ - 1);
  }
  ClassBuilder(ClassBuilder&& o) noexcept
      : L_(std::exchange(o.L_, nullptr)), table_(o.table_), path_(std::move(o.path_)) {}
  ClassBuilder(const ClassBuilder&) = delete;
  ClassBuilder& operator=(const ClassBuilder&) = delete;

  // T inherits the members of the bound class B and is accepted wherever B is. Engine objects
  // inherit engine objects, shared records inherit shared records; value types do not inherit.
  template <class B>
  ClassBuilder& Base() {
    static_assert(std::derived_from<T, B>, "Base<B>() needs B to be a public base of T");
    static_assert(std::derived_from<B, engine::Object> == std::derived_from<T, engine::Object>,
                  "an engine object and a shared record cannot inherit from each other");
    static_assert(!IsValueType<T>::value && !IsValueType<B>::value, "value types are copied and cannot inherit");
    ClassInfo& info = ClassOf<T>();
    info.base = &ClassOf<B>();
    info.toBase = [](void* p) -> void* { return static_cast<B*>(static_cast<T*>(p)); };
    detail::SetBase(L_, &info, &ClassOf<B>());
    return *this;
  }

  // A static operation; one named "New" is the type's constructor.
  template <auto... Fs>
  ClassBuilder& Static(const char* name) {
    MemberInfo* m = Record(name, std::string_view(name) == "New" ? MemberKind::Constructor : MemberKind::Static);
    m->overloads = {SignatureOf<Fs, false>()...};
    detail::PushMember(L_, CFunction<false, void, Fs...>(), m);
    lua_setfield(L_, table_, name);
    return *this;
  }

  // A hand-written lua_CFunction as a static operation (variadic helpers such as Debug.Log).
  ClassBuilder& Raw(const char* name, lua_CFunction fn) {
    MemberInfo* m = Record(name, MemberKind::Static);
    m->overloads = {Signature{{}, {}, true}};
    detail::PushMember(L_, fn, m);
    lua_setfield(L_, table_, name);
    return *this;
  }

  template <auto... Fs>
  ClassBuilder& Method(const char* name) {
    MemberInfo* m = Record(name, MemberKind::Method);
    m->overloads = {SignatureOf<Fs, true>()...};
    detail::AddInstanceMember(L_, &ClassOf<T>(), InstanceSlot::Methods, name, CFunction<true, T, Fs...>(), m);
    return *this;
  }

  template <auto Getter, auto Setter = nullptr>
  ClassBuilder& Property(const char* name) {
    constexpr bool writable = !std::is_same_v<decltype(Setter), std::nullptr_t>;
    MemberInfo* m = Record(name, MemberKind::Property, ResultOf<Getter>(), writable);
    detail::AddInstanceMember(L_, &ClassOf<T>(), InstanceSlot::Getters, name, CFunction<true, T, Getter>(), m);
    if constexpr (writable)
      detail::AddInstanceMember(L_, &ClassOf<T>(), InstanceSlot::Setters, name, CFunction<true, T, Setter>(), m);
    return *this;
  }

  template <auto Member>
  ClassBuilder& Field(const char* name) {
    MemberInfo* m = Record(name, MemberKind::Field, &ScriptName<typename MemberTraits<decltype(Member)>::Type>, true);
    detail::AddInstanceMember(L_, &ClassOf<T>(), InstanceSlot::Getters, name, &FieldGet<Member, T>, m);
    detail::AddInstanceMember(L_, &ClassOf<T>(), InstanceSlot::Setters, name, &FieldSet<Member, T>, m);
    return *this;
  }

  template <auto Getter, auto Setter = nullptr>
  ClassBuilder& StaticProperty(const char* name) {
    constexpr bool writable = !std::is_same_v<decltype(Setter), std::nullptr_t>;
    MemberInfo* m = Record(name, MemberKind::StaticProperty, ResultOf<Getter>(), writable);
    lua_pushvalue(L_, table_);
    detail::AddStaticAccessor(L_, StaticSlot::Getters, name, CFunction<false, void, Getter>(), m);
    if constexpr (writable)
      detail::AddStaticAccessor(L_, StaticSlot::Setters, name, CFunction<false, void, Setter>(), m);
    lua_pop(L_, 1);
    return *this;
  }

  template <class V>
  ClassBuilder& Constant(const char* name, const V& value) {
    MemberInfo* m = Record(name, MemberKind::Constant, &ScriptName<V>);
    if constexpr (std::is_arithmetic_v<V> || std::is_enum_v<V>) m->value = static_cast<double>(value);
    Stack<V>::Push(L_, value);
    lua_setfield(L_, table_, name);
    return *this;
  }

  template <class E>
  ClassBuilder& Enum(const char* name, EnumMembers<E> members) {
    PushEnumTable<E>(L_, path_ + "." + name, members);
    lua_setfield(L_, table_, name);
    return *this;
  }

  // TypeName.New(args...): a shared record, or a copy for value types.
  template <class... A>
  ClassBuilder& Constructor() {
    if constexpr (IsValueType<T>::value)
      return Static<&detail::MakeValue<T, A...>>("New");
    else
      return Static<&detail::MakeShared<T, A...>>("New");
  }

  // Metamethods (__add, __eq, __lt, ...) called with both operands, as static functions.
  template <auto... Fs>
  ClassBuilder& Meta(const char* name) {
    MemberInfo* m = Record(name, MemberKind::Operator);
    m->overloads = {SignatureOf<Fs, false>()...};
    detail::AddMetaMethod(L_, &ClassOf<T>(), name, CFunction<false, void, Fs...>(), m);
    return *this;
  }

  // Outer.Inner: the builder of a type nested in this one.
  template <class U>
  ClassBuilder<U> Nested(const char* name) {
    return ClassBuilder<U>(L_, table_, name, path_);
  }

 private:
  static constexpr TypeKind Kind() {
    if constexpr (std::derived_from<T, engine::Object>)
      return TypeKind::Object;
    else if constexpr (IsValueType<T>::value)
      return TypeKind::Value;
    else
      return TypeKind::Record;
  }
  MemberInfo* Record(const char* name, MemberKind kind, TypeNameFn type = nullptr, bool writable = false) {
    MemberInfo* m = ApiRegistry::Instance().AddMember(path_, name, kind);
    m->type = type;
    m->writable = writable;
    return m;
  }

  lua_State* L_;
  int table_;
  std::string path_;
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
    PushEnumTable<E>(L_, name, members);
    lua_setglobal(L_, name);
    return *this;
  }
  lua_State* L() const noexcept { return L_; }

 private:
  lua_State* L_;
};

}  // namespace vexa::lua::bind
