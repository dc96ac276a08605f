// The layout pass and the frame it produces: every active canvas with its graphics in drawing
// order, each with its screen rectangle, clip, group alpha and raycast flags. Raycasters and the
// renderer read the same frame. Also the layout groups and the content size fitter.
#pragma once

#include <cstdint>
#include <vector>

#include "engine/GameObject.h"
#include "engine/RectTransform.h"
#include "engine/ui/Graphic.h"

namespace vexa::engine::ui {

struct RectOffset {
  int32_t left = 0, right = 0, top = 0, bottom = 0;
  int32_t horizontal() const { return left + right; }
  int32_t vertical() const { return top + bottom; }
};

// Sizes a child reports to a layout group (-1: not set).
class LayoutElement : public Behaviour {
 public:
  const char* TypeName() const noexcept override { return "LayoutElement"; }
  bool ignoreLayout = false;
  float minWidth = -1, minHeight = -1, preferredWidth = -1, preferredHeight = -1;
  float flexibleWidth = -1, flexibleHeight = -1;
};

class LayoutGroup : public Behaviour {
 public:
  const char* TypeName() const noexcept override { return "LayoutGroup"; }
  RectOffset padding;
  TextAnchor childAlignment = TextAnchor::UpperLeft;
  // Places the children inside this rectangle (the layout pass calls it before they lay out).
  virtual void Arrange(RectTransform& self) = 0;
  // The size this group wants on an axis (0 horizontal, 1 vertical).
  virtual float Preferred(RectTransform& self, int axis) = 0;

 protected:
  std::vector<RectTransform*> Children(RectTransform& self) const;
};

class HorizontalOrVerticalLayoutGroup : public LayoutGroup {
 public:
  float spacing = 0;
  bool childForceExpandWidth = true, childForceExpandHeight = true;
  bool childControlWidth = true, childControlHeight = true;
  bool reverseArrangement = false;
  void Arrange(RectTransform& self) override;
  float Preferred(RectTransform& self, int axis) override;

 protected:
  virtual bool vertical() const = 0;
};

class HorizontalLayoutGroup : public HorizontalOrVerticalLayoutGroup {
 public:
  const char* TypeName() const noexcept override { return "HorizontalLayoutGroup"; }

 protected:
  bool vertical() const override { return false; }
};

class VerticalLayoutGroup : public HorizontalOrVerticalLayoutGroup {
 public:
  const char* TypeName() const noexcept override { return "VerticalLayoutGroup"; }

 protected:
  bool vertical() const override { return true; }
};

class GridLayoutGroup : public LayoutGroup {
 public:
  enum class Corner : int32_t { UpperLeft = 0, UpperRight = 1, LowerLeft = 2, LowerRight = 3 };
  enum class Axis : int32_t { Horizontal = 0, Vertical = 1 };
  enum class Constraint : int32_t { Flexible = 0, FixedColumnCount = 1, FixedRowCount = 2 };
  const char* TypeName() const noexcept override { return "GridLayoutGroup"; }
  Corner startCorner = Corner::UpperLeft;
  Axis startAxis = Axis::Horizontal;
  glm::vec2 cellSize{100, 100};
  glm::vec2 spacing{0, 0};
  Constraint constraint = Constraint::Flexible;
  int32_t constraintCount = 2;
  void Arrange(RectTransform& self) override;
  float Preferred(RectTransform& self, int axis) override;

 private:
  void Grid(RectTransform& self, size_t count, int32_t& columns, int32_t& rows) const;
};

class ContentSizeFitter : public Behaviour {
 public:
  enum class FitMode : int32_t { Unconstrained = 0, MinSize = 1, PreferredSize = 2 };
  const char* TypeName() const noexcept override { return "ContentSizeFitter"; }
  FitMode horizontalFit = FitMode::Unconstrained;
  FitMode verticalFit = FitMode::Unconstrained;
  // Fits the object's size on one axis now, as the layout pass does (nothing while unconstrained).
  void SetLayoutHorizontal() { Fit(0); }
  void SetLayoutVertical() { Fit(1); }

 private:
  void Fit(int axis);
};

// The preferred size of an interface object on an axis: a layout element's, a group's, a
// text's, or else its current size.
float PreferredSize(RectTransform& rt, int axis);

// One graphic of the frame.
struct DrawItem {
  Graphic* graphic = nullptr;
  Rect rect;  // screen pixels, y up (the bounding box of its world corners)
  Rect clip;  // where it may draw (the screen without masks)
  // Screen position of the local origin and the local-to-screen scale (interface trees are not
  // rotated when drawn).
  glm::vec2 origin{0.0f}, scale{1.0f};
  float alpha = 1.0f;
  bool interactable = true;
  bool blocksRaycasts = true;
  bool drawn = true;  // false for a mask graphic that only clips
  int32_t depth = 0;
};

struct CanvasBatch {
  Canvas* canvas = nullptr;
  int32_t sortingOrder = 0;
  int32_t sequence = 0;  // order of appearance, for equal sorting orders
  std::vector<DrawItem> items;
};

struct InterfaceFrame {
  int64_t frame = -1;
  int32_t width = 0, height = 0;
  std::vector<CanvasBatch> canvases;  // back to front
  size_t graphicCount() const;
};

// Runs the layout pass over every active canvas of the scene and returns the frame. Within one
// frame the result is reused unless force is set (after changes made since).
const InterfaceFrame& UpdateInterface(bool force = false);
// Marks the current frame's layout stale (widgets call it when they change what is laid out).
void SetInterfaceDirty();
// Lays the interface out again now. Inside the layout pass (from a size-change hook) it does
// nothing: the pass lays the object out again after its hooks.
void ForceUpdateCanvases();

}  // namespace vexa::engine::ui
