// The description of everything bound for scripts. The registrar records each type and member
// as it binds them, with the script-facing types of parameters and results taken from the C++
// function types, so the reference, the editor annotations and the error messages come from
// the binding declarations themselves and cannot drift from them.
#pragma once

#include <any>
#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <typeindex>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "lua/bind/Function.h"

namespace vexa::lua::bind {

// Gives the script-facing name of a type when called; evaluated when the description is read,
// so a class bound after the member that uses it is still named.
using TypeNameFn = std::string (*)();

enum class MemberKind : uint8_t {
  Constructor,     // Type.New(...)
  Static,          // Type.Operation(...)
  StaticProperty,  // Type.Name
  Constant,        // Type.Name, a value fixed at binding
  Value,           // Enum.Member
  Property,        // obj.Name, through functions
  Field,           // obj.Name, a data member
  Method,          // obj:Method(...)
  Operator,        // a metamethod (__add, __eq, ...)
};
const char* KindName(MemberKind kind) noexcept;

enum class TypeKind : uint8_t { Object, Record, Value, Enum };
const char* KindName(TypeKind kind) noexcept;

struct Signature {
  std::vector<TypeNameFn> params;
  std::vector<TypeNameFn> results;
  bool variadic = false;  // hand-written functions taking any values
};

struct MemberInfo {
  std::string owner;  // path of the type ("VFileSystem.Stream")
  std::string name;
  MemberKind kind = MemberKind::Method;
  std::vector<Signature> overloads;  // functions
  TypeNameFn type = nullptr;         // properties, fields, constants
  bool writable = false;
  double value = 0;  // enumeration values

  // "GameObject:SetActive(boolean)", "Vector3.New(number, number, number): Vector3",
  // "GameObject.name: string".
  std::string Describe(const Signature& s) const;
  // Every form a script may use, joined by " | ".
  std::string Expected() const;
  // "GameObject:SetActive" or "Vector3.New".
  std::string QualifiedName() const;
};

struct TypeRecord {
  std::string path;
  TypeKind kind = TypeKind::Record;
  const ClassInfo* info = nullptr;  // classes: the base is info->base
  std::vector<std::unique_ptr<MemberInfo>> members;
};

// Process-wide, like ClassInfo: binding the same type into several states records it once,
// and a member bound again replaces its earlier description (member records are never freed,
// so the functions of every state may point at theirs).
class ApiRegistry {
 public:
  static ApiRegistry& Instance();

  void AddType(const std::string& path, TypeKind kind, const ClassInfo* info);
  MemberInfo* AddMember(const std::string& owner, const std::string& name, MemberKind kind);
  void NameEnum(std::type_index type, const std::string& path);
  std::string EnumName(std::type_index type) const;
  // Whether p is a member record of this registry (a function's upvalue may be anything).
  bool IsMember(const void* p) const;
  // The type at path and its members, in the order the description lists them; nullptr when
  // no such type is bound.
  const TypeRecord* Find(const std::string& path) const;
  std::vector<std::string> TypePaths() const;

  // `vexa lua --api`: the whole description as JSON, types by path, members by kind and name.
  std::string ToJson() const;
  // Annotations for the Lua language server; also a plain chunk that loads in any Lua.
  std::string ToLuaLs() const;

 private:
  // Recursive: naming a type while the description is written asks for enumeration names.
  mutable std::recursive_mutex mutex_;
  std::map<std::string, TypeRecord> types_;
  std::unordered_map<std::type_index, std::string> enums_;
  std::unordered_set<const void*> members_;
};

// --- script-facing names of C++ types ---------------------------------------------------------

template <class T, class = void>
struct ScriptType;

template <class T>
std::string ScriptName() {
  return ScriptType<std::remove_cvref_t<T>>::Name();
}

std::string ClassPathOr(const ClassInfo& info, const char* fallback);

template <class T, class>
struct ScriptType {
  static std::string Name() {
    if constexpr (std::is_void_v<T>)
      return "nil";
    else if constexpr (std::is_same_v<T, bool>)
      return "boolean";
    else if constexpr (std::is_enum_v<T>) {
      std::string name = ApiRegistry::Instance().EnumName(typeid(T));
      return name.empty() ? "integer" : name;
    } else if constexpr (std::is_integral_v<T>)
      return "integer";
    else if constexpr (std::is_floating_point_v<T>)
      return "number";
    else if constexpr (std::is_class_v<T>)
      return ClassPathOr(ClassOf<T>(), "any");
    else
      return "any";
  }
};
template <class T>
struct ScriptType<T*> {
  static std::string Name() { return ScriptName<T>(); }
};
template <class T>
struct ScriptType<std::shared_ptr<T>> {
  static std::string Name() { return ScriptName<T>(); }
};
template <class T>
struct ScriptType<engine::ObjPtr<T>> {
  static std::string Name() { return ScriptName<T>(); }
};
template <>
struct ScriptType<char*> {
  static std::string Name() { return "string"; }
};
template <>
struct ScriptType<const char*> {
  static std::string Name() { return "string"; }
};
template <>
struct ScriptType<std::string> {
  static std::string Name() { return "string"; }
};
template <>
struct ScriptType<std::string_view> {
  static std::string Name() { return "string"; }
};
template <>
struct ScriptType<std::vector<uint8_t>> {  // byte arrays are Lua strings
  static std::string Name() { return "string"; }
};
template <>
struct ScriptType<LuaRef> {
  static std::string Name() { return "any"; }
};
template <>
struct ScriptType<std::any> {
  static std::string Name() { return "any"; }
};
template <class T>
struct ScriptType<std::optional<T>> {
  static std::string Name() { return ScriptName<T>() + "?"; }
};
template <class T, class A>
struct ScriptType<std::vector<T, A>> {
  static std::string Name() { return ScriptName<T>() + "[]"; }
};
template <class T, size_t N>
struct ScriptType<std::array<T, N>> {
  static std::string Name() { return ScriptName<T>() + "[]"; }
};
template <class K, class V, class C, class A>
struct ScriptType<std::map<K, V, C, A>> {
  static std::string Name() { return "table<" + ScriptName<K>() + ", " + ScriptName<V>() + ">"; }
};
template <class K, class V, class H, class E, class A>
struct ScriptType<std::unordered_map<K, V, H, E, A>> {
  static std::string Name() { return "table<" + ScriptName<K>() + ", " + ScriptName<V>() + ">"; }
};
template <class R, class... A>
struct ScriptType<std::function<R(A...)>> {
  static std::string Name() {
    std::string s = "fun(";
    int i = 0;
    ((s += (i ? ", p" : "p") + std::to_string(i + 1) + ": " + ScriptName<A>(), ++i), ...);
    s += ")";
    if constexpr (!std::is_void_v<R>) s += ": " + ScriptName<R>();
    return s;
  }
};

// --- signatures of bound functions ------------------------------------------------------------

template <class R, class... A>
Signature MakeSignature(TypeList<A...>) {
  Signature s;
  if constexpr (!std::is_void_v<R>) s.results.push_back(&ScriptName<R>);
  ((kIsOut<A> ? s.results : s.params).push_back(&ScriptName<A>), ...);
  return s;
}

// AsMethod: a free function's first parameter is self and not a script argument.
template <auto F, bool AsMethod>
Signature SignatureOf() {
  using T = FnTraits<decltype(F)>;
  if constexpr (AsMethod && std::is_void_v<typename T::Self>)
    return MakeSignature<typename T::Ret>(typename detail::FirstArg<typename T::Args>::Rest{});
  else
    return MakeSignature<typename T::Ret>(typename T::Args{});
}

template <auto F>
TypeNameFn ResultOf() {
  return &ScriptName<typename FnTraits<decltype(F)>::Ret>;
}

}  // namespace vexa::lua::bind
