// Interface rectangles: a transform with anchors, pivot and size inside its parent's rectangle.
#pragma once

#include <array>
#include <glm/glm.hpp>
#include <memory>
#include <string>

#include "engine/GameObject.h"

namespace vexa::engine {

struct Rect {
  float x = 0, y = 0, width = 0, height = 0;
  float xMin() const { return x; }
  float yMin() const { return y; }
  float xMax() const { return x + width; }
  float yMax() const { return y + height; }
  glm::vec2 center() const { return {x + width * 0.5f, y + height * 0.5f}; }
  bool Contains(const glm::vec2& p) const { return p.x >= x && p.x <= xMax() && p.y >= y && p.y <= yMax(); }
};

class RectTransform : public Transform {
 public:
  const char* TypeName() const noexcept override { return "RectTransform"; }

  glm::vec2 anchorMin{0.5f, 0.5f};
  glm::vec2 anchorMax{0.5f, 0.5f};
  glm::vec2 pivot{0.5f, 0.5f};
  glm::vec2 anchoredPosition{0.0f, 0.0f};
  glm::vec2 sizeDelta{100.0f, 100.0f};

  // The rectangle in local space, relative to the pivot.
  Rect rect() const;
  // Corners in world space: bottom-left, top-left, top-right, bottom-right.
  std::array<glm::vec3, 4> GetWorldCorners() const;
  std::array<glm::vec3, 4> GetLocalCorners() const;
  void SetSizeWithCurrentAnchors(int axis, float size);  // 0 horizontal, 1 vertical

  // Recomputes localPosition from the anchors and anchoredPosition (the layout pass).
  void ApplyLayout();
  // Places the rectangle at a local position that later layout passes keep (through
  // anchoredPosition).
  void SetLocalPosition(const glm::vec3& position);

  // The size the layout pass last reported to the object's behaviours (negative before then).
  glm::vec2 reportedSize{-1.0f, -1.0f};
};

// Creates a root interface object whose transform is a RectTransform.
std::shared_ptr<GameObject> CreateUIObject(std::string name);

}  // namespace vexa::engine
