// Small static helpers for interface rectangles and scene objects.
#pragma once

#include <cstdint>
#include <string>

#include "engine/GameObject.h"
#include "engine/RectTransform.h"

namespace vexa::ui {

class InterfaceSizeHelper {
 public:
  // The rectangle's size, with the root canvas's size added on stretched axes (zero when a
  // stretched rectangle has no root canvas).
  static glm::vec2 GetRealSize(engine::RectTransform* rect);
  static glm::vec2 GetScreenSpaceSize(engine::RectTransform* rect);
  // The rect transform of the root canvas of the nearest canvas above the rectangle's parent.
  static engine::RectTransform* GetRootRectTransform(engine::RectTransform* rect);
};

class SceneObjectExtension {
 public:
  // Layer names known to every project; -1 for another name.
  static int32_t NameToLayer(const std::string& layer);
  static void SetLayer(engine::GameObject* obj, const std::string& layer, bool includeChildren);
  static void SetLayerInt(engine::GameObject* obj, int32_t layerInt, bool includeChildren);
  static void SetOrderInLayer(engine::GameObject* obj, int32_t orderInLayer, bool addOrReduce);
  static void DumpShaderKeywords(engine::GameObject* obj);
  static void SetReceiveShadows(engine::GameObject* obj, bool enable);
  static void SetCastShadows(engine::GameObject* obj, bool enable);
  static void DestroyChildren(engine::GameObject* obj);
  static void DestroyChildren(engine::Transform* transform);
};

class RectTransformExtension {
 public:
  // Fills the parent: anchors (0, 0) to (1, 1), no insets.
  static void NormalizeRectTransform(engine::RectTransform* tf);
};

}  // namespace vexa::ui
