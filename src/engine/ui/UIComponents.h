// The interface components a stored template (a screen in a bundle) can carry, built from their
// serialized fields. References to other objects of the template are paths of object names
// ("Viewport/Content", ".." for a parent), looked up below the object itself first, then below each
// ancestor, once the whole tree exists.
#pragma once

#include <initializer_list>
#include <nlohmann/json.hpp>
#include <string>
#include <type_traits>

#include "engine/Assets.h"
#include "engine/ui/Font.h"

namespace vexa::engine::ui {

// The factory of an interface component type ("Image", "Button", ...), or nullptr.
const ComponentRegistry::Factory* FindInterfaceComponentFactory(const std::string& typeName);

// The object at a path of names below `from` or one of its ancestors ("" or "." is `from`).
GameObject* FindByPath(GameObject& from, const std::string& path);

class Text;

// Readers of serialized component fields, shared by every interface component factory.
namespace fields {

using nlohmann::json;

// Field readers: a missing or wrongly typed field keeps the default (screens written by hand
// should still open; a wrong type is reported once per field).
void WrongType(const GameObject& go, const char* key);
// The fields every text label reads (colour, raycast, material, settings, then the text).
void ReadText(GameObject& go, const json& f, Text& t);
void MissingReference(const GameObject& go, const std::string& field, const std::string& path);

template <class T>
void Read(const GameObject& go, const json& f, const char* key, T& out) {
  auto it = f.find(key);
  if (it == f.end() || it->is_null()) return;
  if constexpr (std::is_same_v<T, bool>) {
    if (!it->is_boolean()) return WrongType(go, key);
  } else if constexpr (std::is_arithmetic_v<T>) {
    if (!it->is_number()) return WrongType(go, key);
  } else if constexpr (std::is_same_v<T, std::string>) {
    if (!it->is_string()) return WrongType(go, key);
  }
  out = it->get<T>();
}

inline void ReadVec2(const GameObject& go, const json& f, const char* key, glm::vec2& out) {
  auto it = f.find(key);
  if (it == f.end() || it->is_null()) return;
  if (!it->is_array() || it->size() != 2 || !(*it)[0].is_number() || !(*it)[1].is_number()) return WrongType(go, key);
  out = {(*it)[0].get<float>(), (*it)[1].get<float>()};
}

inline void ReadVec4(const GameObject& go, const json& f, const char* key, float out[4]) {
  auto it = f.find(key);
  if (it == f.end() || it->is_null()) return;
  if (!it->is_array() || it->size() != 4) return WrongType(go, key);
  for (size_t i = 0; i < 4; ++i)
    if (!(*it)[i].is_number()) return WrongType(go, key);
  for (size_t i = 0; i < 4; ++i) out[i] = (*it)[i].get<float>();
}

// A colour: [r, g, b] or [r, g, b, a] in 0..1, a colour name or "#RRGGBB[AA]".
inline void ReadColor(const GameObject& go, const json& f, const char* key, Color& out) {
  auto it = f.find(key);
  if (it == f.end() || it->is_null()) return;
  if (it->is_string()) {
    if (!ParseColor(it->get<std::string>(), out)) WrongType(go, key);
    return;
  }
  if (!it->is_array() || (it->size() != 3 && it->size() != 4)) return WrongType(go, key);
  float c[4] = {1, 1, 1, 1};
  for (size_t i = 0; i < it->size(); ++i) {
    if (!(*it)[i].is_number()) return WrongType(go, key);
    c[i] = (*it)[i].get<float>();
  }
  out = {c[0], c[1], c[2], c[3]};
}

// An enumeration by member name or number.
template <class E>
void ReadEnum(const GameObject& go, const json& f, const char* key, std::initializer_list<const char*> names, E& out) {
  auto it = f.find(key);
  if (it == f.end() || it->is_null()) return;
  if (it->is_number_integer()) {
    const int64_t v = it->get<int64_t>();
    if (v >= 0 && v < static_cast<int64_t>(names.size())) {
      out = static_cast<E>(v);
      return;
    }
  } else if (it->is_string()) {
    int32_t i = 0;
    for (const char* n : names) {
      if (it->get<std::string>() == n) {
        out = static_cast<E>(i);
        return;
      }
      ++i;
    }
  }
  WrongType(go, key);
}

// A reference to another object of the template, resolved once the tree exists.
template <class T, class Set>
void Link(GameObject& go, const json& f, const char* key, Set set) {
  auto it = f.find(key);
  if (it == f.end() || it->is_null()) return;
  if (!it->is_string()) return WrongType(go, key);
  const std::string path = it->get<std::string>();
  const ObjPtr<GameObject> self(&go);
  const std::string field = key;
  ComponentRegistry::Defer([self, path, field, set] {
    GameObject* owner = self.get();
    if (!owner) return;
    GameObject* target = FindByPath(*owner, path);
    T* found = nullptr;
    if (target) {
      if constexpr (std::is_same_v<T, RectTransform>)
        found = dynamic_cast<RectTransform*>(target->transform());
      else
        found = target->GetComponent<T>();
    }
    if (!found) return MissingReference(*owner, field, path);
    set(found);
  });
}

}  // namespace fields

}  // namespace vexa::engine::ui
