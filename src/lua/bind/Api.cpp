#include "lua/bind/Api.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <nlohmann/json.hpp>
#include <tuple>

namespace vexa::lua::bind {

namespace {

std::string Join(const std::vector<TypeNameFn>& types) {
  std::string s;
  for (size_t i = 0; i < types.size(); ++i) s += (i ? ", " : "") + types[i]();
  return s;
}

bool IsFunctionKind(MemberKind k) {
  return k == MemberKind::Constructor || k == MemberKind::Static || k == MemberKind::Method ||
         k == MemberKind::Operator;
}

// Members in the order a reader looks for them: how to make one, the type's own operations and
// values, then what an instance offers; by name within a kind, enumeration values by value.
bool MemberBefore(const std::unique_ptr<MemberInfo>& a, const std::unique_ptr<MemberInfo>& b) {
  if (a->kind != b->kind) return a->kind < b->kind;
  if (a->kind == MemberKind::Value && a->value != b->value) return a->value < b->value;
  return a->name < b->name;
}

bool IsIdentifier(const std::string& s) {
  static const char* const kKeywords[] = {"and", "break",    "do",     "else", "elseif", "end",   "false",
                                          "for", "function", "if",     "in",   "local",  "nil",   "not",
                                          "or",  "repeat",   "return", "then", "true",   "until", "while"};
  if (s.empty() || !(std::isalpha(static_cast<unsigned char>(s[0])) || s[0] == '_')) return false;
  for (char c : s)
    if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '_')) return false;
  return std::none_of(std::begin(kKeywords), std::end(kKeywords), [&](const char* k) { return s == k; });
}

std::string Params(const Signature& s, bool typed) {
  if (s.variadic) return typed ? "...: any" : "...";
  std::string out;
  for (size_t i = 0; i < s.params.size(); ++i) {
    out += (i ? ", p" : "p") + std::to_string(i + 1);
    if (typed) out += ": " + s.params[i]();
  }
  return out;
}

std::string Results(const Signature& s) {
  return s.results.empty() ? "" : ": " + Join(s.results);
}

// The language server's names of the metamethods it checks; the others are left out.
const char* LuaLsOperator(const std::string& meta) {
  static const std::pair<const char*, const char*> kOps[] = {
      {"__add", "add"}, {"__sub", "sub"}, {"__mul", "mul"},       {"__div", "div"}, {"__mod", "mod"},
      {"__pow", "pow"}, {"__unm", "unm"}, {"__concat", "concat"}, {"__len", "len"}, {"__call", "call"}};
  for (const auto& [m, op] : kOps)
    if (meta == m) return op;
  return nullptr;
}

}  // namespace

const char* KindName(MemberKind kind) noexcept {
  switch (kind) {
    case MemberKind::Constructor:
      return "constructor";
    case MemberKind::Static:
      return "function";
    case MemberKind::StaticProperty:
      return "static property";
    case MemberKind::Constant:
      return "constant";
    case MemberKind::Value:
      return "value";
    case MemberKind::Property:
      return "property";
    case MemberKind::Field:
      return "field";
    case MemberKind::Method:
      return "method";
    case MemberKind::Operator:
      return "operator";
  }
  return "?";
}

const char* KindName(TypeKind kind) noexcept {
  switch (kind) {
    case TypeKind::Object:
      return "object";
    case TypeKind::Record:
      return "record";
    case TypeKind::Value:
      return "value";
    case TypeKind::Enum:
      return "enum";
  }
  return "?";
}

std::string ClassPathOr(const ClassInfo& info, const char* fallback) {
  if (!info.path.empty()) return info.path;
  return info.name.empty() ? fallback : info.name;
}

std::string MemberInfo::QualifiedName() const {
  return owner + (kind == MemberKind::Method ? ":" : ".") + name;
}

std::string MemberInfo::Describe(const Signature& s) const {
  if (s.variadic) return QualifiedName() + "(...)";
  return QualifiedName() + "(" + Join(s.params) + ")" + Results(s);
}

std::string MemberInfo::Expected() const {
  if (!IsFunctionKind(kind)) {
    std::string s = QualifiedName() + ": " + (type ? type() : std::string("integer"));
    if ((kind == MemberKind::Property || kind == MemberKind::StaticProperty) && !writable) s += " (read only)";
    return s;
  }
  std::string s;
  for (size_t i = 0; i < overloads.size(); ++i) s += (i ? " | " : "") + Describe(overloads[i]);
  return s;
}

ApiRegistry& ApiRegistry::Instance() {
  static ApiRegistry registry;
  return registry;
}

void ApiRegistry::AddType(const std::string& path, TypeKind kind, const ClassInfo* info) {
  std::lock_guard lock(mutex_);
  TypeRecord& t = types_[path];
  t.path = path;
  t.kind = kind;
  t.info = info;
}

MemberInfo* ApiRegistry::AddMember(const std::string& owner, const std::string& name, MemberKind kind) {
  std::lock_guard lock(mutex_);
  TypeRecord& t = types_[owner];
  if (t.path.empty()) t.path = owner;
  for (auto& m : t.members)
    if (m->name == name && m->kind == kind) {
      m->overloads.clear();
      return m.get();
    }
  auto m = std::make_unique<MemberInfo>();
  m->owner = owner;
  m->name = name;
  m->kind = kind;
  MemberInfo* raw = m.get();
  t.members.push_back(std::move(m));
  std::sort(t.members.begin(), t.members.end(), MemberBefore);
  members_.insert(raw);
  return raw;
}

void ApiRegistry::NameEnum(std::type_index type, const std::string& path) {
  std::lock_guard lock(mutex_);
  enums_.emplace(type, path);  // the first name an enumeration was bound under names it
}

std::string ApiRegistry::EnumName(std::type_index type) const {
  std::lock_guard lock(mutex_);
  auto it = enums_.find(type);
  return it == enums_.end() ? std::string() : it->second;
}

bool ApiRegistry::IsMember(const void* p) const {
  std::lock_guard lock(mutex_);
  return members_.count(p) != 0;
}

const TypeRecord* ApiRegistry::Find(const std::string& path) const {
  std::lock_guard lock(mutex_);
  auto it = types_.find(path);
  return it == types_.end() ? nullptr : &it->second;
}

std::vector<std::string> ApiRegistry::TypePaths() const {
  std::lock_guard lock(mutex_);
  std::vector<std::string> out;
  for (const auto& [path, t] : types_) out.push_back(path);
  return out;
}

std::string ApiRegistry::ToJson() const {
  std::lock_guard lock(mutex_);
  using Json = nlohmann::ordered_json;
  auto names = [](const std::vector<TypeNameFn>& v) {
    Json a = Json::array();
    for (TypeNameFn f : v) a.push_back(f());
    return a;
  };
  Json types = Json::array();
  for (const auto& [path, t] : types_) {
    Json type{{"name", path}, {"kind", KindName(t.kind)}};
    if (t.info && t.info->base) type["base"] = ClassPathOr(*t.info->base, "?");
    Json members = Json::array();
    for (const auto& m : t.members) {
      Json member{{"name", m->name}, {"kind", KindName(m->kind)}};
      if (IsFunctionKind(m->kind)) {
        Json overloads = Json::array();
        for (const Signature& s : m->overloads) {
          Json o{{"params", names(s.params)}, {"results", names(s.results)}};
          if (s.variadic) o["variadic"] = true;
          overloads.push_back(std::move(o));
        }
        member["overloads"] = std::move(overloads);
      } else if (m->kind == MemberKind::Value) {
        // Enumeration values are integers; a flag past 2^53 would not be, and stays a number.
        if (std::abs(m->value) < 9007199254740992.0 && m->value == std::floor(m->value))
          member["value"] = static_cast<int64_t>(m->value);
        else
          member["value"] = m->value;
      } else {
        member["type"] = m->type ? m->type() : "any";
        if (m->kind != MemberKind::Constant) member["writable"] = m->writable;
      }
      members.push_back(std::move(member));
    }
    type["members"] = std::move(members);
    types.push_back(std::move(type));
  }
  return Json{{"types", std::move(types)}}.dump(1) + "\n";
}

std::string ApiRegistry::ToLuaLs() const {
  std::lock_guard lock(mutex_);
  std::string out =
      "---@meta vexa\n"
      "-- The types the Vexa client binds for scripts, for the Lua language server: point its\n"
      "-- workspace.library at this file. Written by `vexa lua --api --format luals`; do not edit.\n"
      "-- Parameters are named p1, p2, ... in order; a `T?` may be nil.\n";
  for (const auto& [path, t] : types_) {
    out += "\n";
    if (t.kind == TypeKind::Enum) {
      out += "---@enum " + path + "\n" + path + " = {\n";
      for (const auto& m : t.members)
        if (m->kind == MemberKind::Value) {
          char number[32];
          std::snprintf(number, sizeof number, "%.17g", m->value);
          out += "  " + (IsIdentifier(m->name) ? m->name : "[\"" + m->name + "\"]") + " = " + number + ",\n";
        }
      out += "}\n";
      continue;
    }
    out += "---@class " + path;
    if (t.info && t.info->base) out += ": " + ClassPathOr(*t.info->base, "any");
    out += "\n";
    for (const auto& m : t.members) {
      if (IsFunctionKind(m->kind) || m->kind == MemberKind::Value) continue;
      out += "---@field " + (IsIdentifier(m->name) ? m->name : "[\"" + m->name + "\"]") + " " +
             (m->type ? m->type() : "any");
      if (m->kind == MemberKind::StaticProperty || m->kind == MemberKind::Constant) out += " on the type";
      if ((m->kind == MemberKind::Property || m->kind == MemberKind::StaticProperty) && !m->writable)
        out += (m->kind == MemberKind::StaticProperty ? ", read only" : " read only");
      out += "\n";
    }
    for (const auto& m : t.members) {
      if (m->kind != MemberKind::Operator) continue;
      const char* op = LuaLsOperator(m->name);
      for (const Signature& s : m->overloads) {
        if (!op || s.results.empty()) continue;
        out += std::string("---@operator ") + op;
        if (s.params.size() > 1) out += "(" + s.params[1]() + ")";
        out += ": " + s.results[0]() + "\n";
      }
    }
    out += path + " = {}\n";
    for (const auto& m : t.members) {
      if (m->kind == MemberKind::Operator || !IsFunctionKind(m->kind) || m->overloads.empty()) continue;
      const Signature& first = m->overloads.front();
      if (first.variadic) {
        out += "---@param ... any\n";
      } else {
        for (size_t i = 0; i < first.params.size(); ++i)
          out += "---@param p" + std::to_string(i + 1) + " " + first.params[i]() + "\n";
      }
      for (TypeNameFn r : first.results) out += "---@return " + r() + "\n";
      for (size_t k = 1; k < m->overloads.size(); ++k) {
        const Signature& s = m->overloads[k];
        out += "---@overload fun(" +
               std::string(m->kind == MemberKind::Method ? "self: " + path + (s.params.empty() ? "" : ", ") : "") +
               Params(s, true) + ")" + Results(s) + "\n";
      }
      const std::string params = Params(first, false);
      if (IsIdentifier(m->name))
        out += "function " + path + (m->kind == MemberKind::Method ? ":" : ".") + m->name + "(" + params + ") end\n";
      else
        out += path + "[\"" + m->name + "\"] = function(" +
               std::string(m->kind == MemberKind::Method ? "self" + std::string(params.empty() ? "" : ", ") : "") +
               params + ") end\n";
    }
  }
  return out;
}

}  // namespace vexa::lua::bind
