// Scene, renderer and small conversion helpers, bound for scripts.
#pragma once

#include <array>
#include <cstdint>
#include <glm/glm.hpp>
#include <optional>
#include <string>
#include <type_traits>
#include <vector>

#include "engine/GameObject.h"
#include "engine/Material.h"
#include "engine/Object.h"
#include "engine/RectTransform.h"

namespace vexa::core {

class Utility {
 public:
  static constexpr int32_t UI_LAYER = 32;     // layer 5
  static constexpr int32_t UI_SCENE = 65536;  // layer 16
  static constexpr int32_t EVERYTHING_LAYER = -1;

  // Depth first, parent itself first: the first transform named childName, or nullptr (also for
  // a missing parent or an empty name).
  static engine::Transform* GetTransformInChildren(engine::Transform* parent, const std::string& childName);

  // Replaces the renderer's material list by the old list followed by materials.
  static engine::SkinnedMeshRenderer* AddMaterialsToEnd(engine::SkinnedMeshRenderer* smr,
                                                        const std::vector<engine::MaterialPtr>& materials);
  // Drops the last removeLength materials; asking for more than there are logs an error and
  // changes nothing.
  static engine::SkinnedMeshRenderer* RemoveMaterialsInEnd(engine::SkinnedMeshRenderer* smr, int32_t removeLength);
  // Bottom-left, top-left, top-right, bottom-right in world space; none without a rectangle.
  static std::optional<std::array<glm::vec3, 4>> GetWorldCorners(const engine::RectTransform* rectTransform);
  // Removes the last occurrence of material from the shared material list.
  static void RemoveMaterial(engine::Renderer* renderer, const engine::MaterialPtr& material);
  static void RemoveMaterials(engine::Renderer* renderer, const std::vector<engine::MaterialPtr>& materials);
  // The first shared material whose name contains name, or nullptr.
  static engine::MaterialPtr GetMaterialByName(const engine::Renderer* renderer, const std::string& name);
  // Appends the seconds since start-up to the material's name; returns the appended text.
  static std::string SetMaterialUniqueName(engine::Material* material);

  static constexpr int32_t GetAllLayerExcludeUI() { return EVERYTHING_LAYER & ~(UI_LAYER | UI_SCENE); }

  // True when missing or destroyed (a destroyed object counts as missing).
  static bool IsSceneObjectNull(const engine::GameObject* go) { return !engine::IsAlive(go); }
  static bool IsTransformNull(const engine::Transform* t) { return !engine::IsAlive(t); }
  static bool IsObjectNull(const engine::Object* obj) { return !engine::IsAlive(obj); }
  template <class T>
  static bool IsObjectNull(const engine::ObjPtr<T>& obj) {
    return !obj;
  }

  template <class E>
  requires std::is_enum_v<E>
  static constexpr int32_t EnumToNum(E value) { return static_cast<int32_t>(value); }
  // The object's text form, or "" for none.
  static std::string Object2String(const engine::Object* obj) { return obj ? obj->ToString() : std::string(); }

  // ECMAScript regular expression searched anywhere in input; a bad pattern throws
  // ArgumentException.
  static bool Regex_IsMatch(const std::string& input, const std::string& pattern);

  // Files of the persistent data folder. The name must stay inside that folder (no absolute
  // path, no ".." leading out): anything else throws ArgumentException.
  static std::string FileReadAllText(const std::string& fileName);  // "" when missing
  static void FileWriteAllText(const std::string& fileName, const std::string& content);

  // "rrggbb" or "rrggbbaa" (alpha 255 when absent). Too short a text throws
  // ArgumentOutOfRangeException, non-hexadecimal digits FormatException.
  static void ColorHx16ToRGBA(const std::string& colorHx16toRGB, int32_t& r, int32_t& g, int32_t& b, int32_t& a);
  // Eight lowercase hexadecimal digits; a value outside 0-255 logs an error and gives "".
  static std::string RGBAToColorHx16(int32_t r, int32_t g, int32_t b, int32_t a);
};

}  // namespace vexa::core
