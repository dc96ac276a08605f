/*
 * Turns the scene's transform trees into a list of canvases, each holding graphics with pixel
 * rectangles, clips and alpha. UpdateInterface starts a walk at the root objects and keeps the
 * result in the runtime's state until the frame number changes, the state is marked dirty or a
 * caller forces a new pass. The walk runs parent before child: an object settles its own size,
 * records its graphics, then its layout group places the children that are visited next. Sizes are
 * asked for down the tree, with PreferredSize and the groups' Preferred calling each other.
 */
#include "engine/ui/Layout.h"

#include <algorithm>
#include <cmath>
#include <glm/gtc/matrix_transform.hpp>

#include "engine/Runtime.h"
#include "engine/ui/Input.h"

namespace vexa::engine::ui {

namespace {

// `dirty` is cleared at the end of a completed pass. `inPass` is true while objects are being
// visited, so a hook that asks for a new layout cannot restart the walk and clear the canvases it
// is filling.
struct FrameState : RuntimeState {
  InterfaceFrame frame;
  bool dirty = true;
  bool inPass = false;
};

template <class T>
T* Enabled(const GameObject* go) {
  T* c = go->GetComponent<T>();
  return c && c->enabled() ? c : nullptr;
}

// Rectangles that do not meet give a zero size, not a negative one: spans 0..10 and 20..30 give
// width max(0, 10 - 20) = 0.
Rect Intersect(const Rect& a, const Rect& b) {
  const float x0 = std::max(a.x, b.x), y0 = std::max(a.y, b.y);
  const float x1 = std::min(a.xMax(), b.xMax()), y1 = std::min(a.yMax(), b.yMax());
  return Rect{x0, y0, std::max(0.0f, x1 - x0), std::max(0.0f, y1 - y0)};
}

// What an object inherits from those above it. It is passed by value, so a change made for one
// subtree does not reach its siblings. A `batch` of -1 means no canvas has been met yet.
struct Walk {
  int32_t batch = -1;
  Rect clip;
  float alpha = 1.0f;
  bool interactable = true;
  bool blocks = true;
  glm::mat4 parentWorld{1.0f};
};

glm::vec2 SizeOf(const RectTransform& rt) {
  const Rect r = rt.rect();
  return {r.width, r.height};
}

// Tells the object's behaviours that its rectangle (`local`, kept up to date) changed size. A
// hook may resize the object (a box held to a maximum width); a new width changes the height a
// fitter wants (wrapped text), so the fitter fits the height again and that change is reported
// too, once.
void ReportSize(RectTransform& rt, GameObject& go, Rect& local) {
  glm::vec2 size{local.width, local.height};
  if (size == rt.reportedSize) return;
  // Two rounds at most, so a hook and a fitter that keep answering each other cannot loop. Say a
  // hook cuts a 500x40 box to 300 wide and its text then needs 80 in height: round one records
  // 300x40, the fitter makes it 300x80, and round two reports that.
  for (int round = 0; round < 2 && size != rt.reportedSize; ++round) {
    rt.reportedSize = size;
    const auto components = go.components();  // hooks may add or remove components
    for (const auto& c : components) {
      auto* b = dynamic_cast<Behaviour*>(c.get());
      if (b && !b->IsDestroyed() && b->isActiveAndEnabled())
        Log::Guarded([b] { b->OnRectTransformDimensionsChange(); });
    }
    const glm::vec2 after = SizeOf(rt);
    rt.reportedSize = after;
    auto* fitter = Enabled<ContentSizeFitter>(&go);
    if (after.x == size.x || !fitter || fitter->verticalFit != ContentSizeFitter::FitMode::PreferredSize) break;
    fitter->SetLayoutVertical();
    rt.ApplyLayout();
    size = SizeOf(rt);
  }
  // The caller builds the screen box from this rectangle, so it must hold the size the hooks left.
  local = rt.rect();
}

class Pass {
 public:
  explicit Pass(InterfaceFrame& f) : f_(f) {}

  void Visit(Transform* t, Walk w) {
    GameObject* go = t->gameObject();
    if (!go->activeSelf() || go->IsDestroyed()) return;
    auto* rt = dynamic_cast<RectTransform*>(t);
    Canvas* canvas = Enabled<Canvas>(go);
    Rect local{};
    if (rt) {
      // An outermost screen-space canvas takes its rectangle from the screen, overwriting its own
      // anchors, position and scale. World-space and nested canvases are laid out like other
      // objects.
      if (canvas && w.batch < 0 && canvas->renderMode != RenderMode::WorldSpace && canvas->isRootCanvas()) {
        const auto* scaler = Enabled<CanvasScaler>(go);
        float s = scaler ? scaler->ComputeScaleFactor(static_cast<float>(f_.width), static_cast<float>(f_.height),
                                                      Screen::dpi())
                         : 1.0f;
        // The negated test also catches NaN; the size below is divided by `s`.
        if (!(s > 0) || !std::isfinite(s)) s = 1.0f;
        canvas->scaleFactor = s;
        rt->anchorMin = rt->anchorMax = {0, 0};
        rt->pivot = {0.5f, 0.5f};
        // Canvas units times the scale must cover the screen: 1080x1920 with s = 2 gives 540x960
        // units. Around the centred pivot the width spans -540..540 pixels, and the half-screen
        // position moves that to 0..1080.
        rt->sizeDelta = {static_cast<float>(f_.width) / s, static_cast<float>(f_.height) / s};
        rt->anchoredPosition = {0, 0};
        rt->localPosition = {static_cast<float>(f_.width) * 0.5f, static_cast<float>(f_.height) * 0.5f, 0.0f};
        rt->localRotation = glm::quat(1, 0, 0, 0);
        rt->localScale = {s, s, 1.0f};
      } else {
        if (auto* fitter = Enabled<ContentSizeFitter>(go)) {
          fitter->SetLayoutHorizontal();
          fitter->SetLayoutVertical();
        }
        rt->ApplyLayout();
      }
      local = rt->rect();
      ReportSize(*rt, *go, local);
    }
    const glm::mat4 world = w.parentWorld * glm::translate(glm::mat4(1.0f), t->localPosition) *
                            glm::mat4_cast(t->localRotation) * glm::scale(glm::mat4(1.0f), t->localScale);
    Walk child = w;
    child.parentWorld = world;
    if (canvas && (w.batch < 0 || canvas->overrideSorting)) {
      CanvasBatch b;
      b.canvas = canvas;
      b.sortingOrder = canvas->sortingOrder;
      b.sequence = static_cast<int32_t>(f_.canvases.size());
      f_.canvases.push_back(std::move(b));
      // Kept as an index because a canvas further down may grow the vector and move its elements.
      child.batch = static_cast<int32_t>(f_.canvases.size() - 1);
    }
    if (auto* group = Enabled<CanvasGroup>(go)) {
      // Without the flag, groups combine: alpha 0.5 inside 0.5 gives 0.25, and a flag switched off
      // above stays off.
      if (group->ignoreParentGroups) {
        child.alpha = group->alpha;
        child.interactable = group->interactable;
        child.blocks = group->blocksRaycasts;
      } else {
        child.alpha *= group->alpha;
        child.interactable = child.interactable && group->interactable;
        child.blocks = child.blocks && group->blocksRaycasts;
      }
    }
    if (rt) {
      Rect box{};
      {
        // All four corners are needed, since a rotation or a negative scale changes which of them
        // is leftmost or lowest.
        const glm::vec4 c0 = world * glm::vec4(local.xMin(), local.yMin(), 0, 1);
        const glm::vec4 c1 = world * glm::vec4(local.xMax(), local.yMax(), 0, 1);
        const glm::vec4 c2 = world * glm::vec4(local.xMin(), local.yMax(), 0, 1);
        const glm::vec4 c3 = world * glm::vec4(local.xMax(), local.yMin(), 0, 1);
        const float x0 = std::min({c0.x, c1.x, c2.x, c3.x}), x1 = std::max({c0.x, c1.x, c2.x, c3.x});
        const float y0 = std::min({c0.y, c1.y, c2.y, c3.y}), y1 = std::max({c0.y, c1.y, c2.y, c3.y});
        box = Rect{x0, y0, x1 - x0, y1 - y0};
      }
      Mask* mask = Enabled<Mask>(go);
      if (child.batch >= 0) {
        for (const auto& c : go->components()) {
          auto* g = dynamic_cast<Graphic*>(c.get());
          if (!g || g->IsDestroyed() || !g->enabled()) continue;
          g->Rebuild();
          DrawItem item;
          item.graphic = g;
          item.rect = box;
          // The inherited clip, not the object's own: a mask cuts its children but not its own
          // graphic.
          item.clip = w.clip;
          item.origin = glm::vec2(world[3]);
          item.scale = {glm::length(glm::vec3(world[0])), glm::length(glm::vec3(world[1]))};
          item.alpha = child.alpha;
          item.interactable = child.interactable;
          item.blocksRaycasts = child.blocks;
          item.drawn = !mask || mask->showMaskGraphic;
          item.depth = depth_++;
          f_.canvases[static_cast<size_t>(child.batch)].items.push_back(item);
        }
      }
      if (mask || Enabled<RectMask2D>(go)) child.clip = Intersect(child.clip, box);
      // The group needs this object's final size, and the children must be placed before their own
      // visit applies their layout.
      if (auto* group = Enabled<LayoutGroup>(go)) group->Arrange(*rt);
    }
    for (Transform* c : t->children()) Visit(c, child);
  }

 private:
  InterfaceFrame& f_;
  int32_t depth_ = 0;
};

}  // namespace

size_t InterfaceFrame::graphicCount() const {
  size_t n = 0;
  for (const auto& c : canvases) n += c.items.size();
  return n;
}

void SetInterfaceDirty() {
  Runtime::Current().State<FrameState>().dirty = true;
}

// The returned reference is to the stored frame, which the next pass clears and refills, so
// pointers to its batches or items must not be held across passes.
const InterfaceFrame& UpdateInterface(bool force) {
  Runtime& rt = Runtime::Current();
  FrameState& s = rt.State<FrameState>();
  const int64_t frame = rt.time().frameCount;
  if (!force && !s.dirty && s.frame.frame == frame) return s.frame;
  InterfaceFrame& f = s.frame;
  f.canvases.clear();
  f.frame = frame;
  f.width = Screen::width();
  f.height = Screen::height();
  Walk w;
  w.clip = Rect{0, 0, static_cast<float>(f.width), static_cast<float>(f.height)};
  Pass pass(f);
  const auto roots = rt.sceneObjects();  // a copy: layout code may not change the scene, but be safe
  s.inPass = true;
  try {
    for (const auto& go : roots)
      if (go && !go->IsDestroyed() && !go->transform()->parent()) pass.Visit(go->transform(), w);
  } catch (...) {
    // Without this reset, a pass that threw would leave ForceUpdateCanvases doing nothing until
    // another pass finished.
    s.inPass = false;
    throw;
  }
  s.inPass = false;
  // Sorting waits until the walk is over, because Visit addresses batches by index. Sorting orders
  // 1, 0, 1 come out as second, first, third.
  std::stable_sort(f.canvases.begin(), f.canvases.end(), [](const CanvasBatch& a, const CanvasBatch& b) {
    return a.sortingOrder != b.sortingOrder ? a.sortingOrder < b.sortingOrder : a.sequence < b.sequence;
  });
  s.dirty = false;
  return f;
}

void ForceUpdateCanvases() {
  if (Runtime::Current().State<FrameState>().inPass) return;
  UpdateInterface(true);
}

void ContentSizeFitter::Fit(int axis) {
  auto* rt = dynamic_cast<RectTransform*>(transform());
  if (!rt) return;
  const FitMode mode = axis == 0 ? horizontalFit : verticalFit;
  if (mode == FitMode::PreferredSize) {
    rt->SetSizeWithCurrentAnchors(axis, PreferredSize(*rt, axis));
  } else if (mode == FitMode::MinSize) {
    // The minimum comes from the LayoutElement alone; with none, or with a negative value, the
    // axis is set to 0.
    auto* le = Enabled<LayoutElement>(gameObject());
    const float min = le ? (axis == 0 ? le->minWidth : le->minHeight) : -1.0f;
    rt->SetSizeWithCurrentAnchors(axis, min >= 0 ? min : 0.0f);
  }
}

// ---- layout groups ----

float PreferredSize(RectTransform& rt, int axis) {
  GameObject* go = rt.gameObject();
  // The first source that answers wins: a size set on the element, then a group, then a text. A
  // negative value counts as unset, while 0 is a real size.
  if (auto* le = Enabled<LayoutElement>(go)) {
    const float v = axis == 0 ? le->preferredWidth : le->preferredHeight;
    if (v >= 0) return v;
  }
  if (auto* g = Enabled<LayoutGroup>(go)) return g->Preferred(rt, axis);
  if (auto* t = Enabled<Text>(go)) return axis == 0 ? t->preferredWidth() : t->preferredHeight();
  const Rect r = rt.rect();
  return axis == 0 ? r.width : r.height;
}

// Children left out here are not moved by the group and take up no space or spacing in it.
std::vector<RectTransform*> LayoutGroup::Children(RectTransform& self) const {
  std::vector<RectTransform*> out;
  for (Transform* c : self.children()) {
    auto* rt = dynamic_cast<RectTransform*>(c);
    if (!rt || !rt->gameObject()->activeSelf()) continue;
    if (auto* le = Enabled<LayoutElement>(rt->gameObject()); le && le->ignoreLayout) continue;
    out.push_back(rt);
  }
  return out;
}

namespace {

// Places a child by its top-left corner (x right, y down from the parent's top-left).
void Place(RectTransform& child, float x, float y, float w, float h) {
  child.anchorMin = child.anchorMax = {0.0f, 1.0f};
  child.sizeDelta = {w, h};
  // Anchored y points up while `y` counts down, hence the minus. A 100x40 child with a centred
  // pivot at x 10, y 20 gets (60, -40).
  child.anchoredPosition = {x + child.pivot.x * w, -(y + (1.0f - child.pivot.y) * h)};
}

float AlignOffset(TextAnchor a, int axis, float free) {
  const int i = static_cast<int>(a);
  // Relies on the anchors being numbered row by row in threes: value 5 gives 2 across and 1 down,
  // so 80 free pixels give offsets of 80 and 40.
  const int pos = axis == 0 ? i % 3 : i / 3;  // 0 start, 1 middle, 2 end
  return free * 0.5f * static_cast<float>(pos);
}

}  // namespace

void HorizontalOrVerticalLayoutGroup::Arrange(RectTransform& self) {
  const int main = vertical() ? 1 : 0, cross = 1 - main;
  auto kids = Children(self);
  if (reverseArrangement) std::reverse(kids.begin(), kids.end());
  const Rect r = self.rect();
  const float inner[2] = {r.width - static_cast<float>(padding.horizontal()),
                          r.height - static_cast<float>(padding.vertical())};
  const bool control[2] = {childControlWidth, childControlHeight};
  const bool expand[2] = {childForceExpandWidth, childForceExpandHeight};
  std::vector<float> sizes;
  float total = 0;
  for (RectTransform* k : kids) {
    const Rect kr = k->rect();
    const float s = control[main] ? PreferredSize(*k, main) : (main == 0 ? kr.width : kr.height);
    sizes.push_back(s);
    total += s;
  }
  // The empty case is tested because size() - 1 is unsigned and would wrap to a huge count.
  const float gaps = kids.empty() ? 0.0f : spacing * static_cast<float>(kids.size() - 1);
  const float free = inner[main] - total - gaps;
  // Free space grows the children (when controlled) or their slots; else the alignment places them.
  float extra = 0, between = 0, lead = 0;
  // Two children of 100 with spacing 20 in 300 leave 80 free, 40 each. Controlled children grow to
  // 140; others stay at 100, each centred in a slot of 140. When the children do not fit, none
  // shrinks and they run past the end.
  if (free > 0 && expand[main] && !kids.empty()) {
    (control[main] ? extra : between) = free / static_cast<float>(kids.size());
  } else {
    lead = AlignOffset(childAlignment, main, std::max(0.0f, free));
  }
  float pos = static_cast<float>(main == 0 ? padding.left : padding.top) + lead;
  for (size_t i = 0; i < kids.size(); ++i) {
    RectTransform* k = kids[i];
    const Rect kr = k->rect();
    const float m = sizes[i] + extra;
    float c = cross == 0 ? kr.width : kr.height;
    // A controlled child fills the inner size or takes its preferred size, capped at the inner
    // size. An uncontrolled one keeps its size and may stick out.
    if (control[cross]) c = expand[cross] ? inner[cross] : std::min(PreferredSize(*k, cross), inner[cross]);
    const float cpos = static_cast<float>(cross == 0 ? padding.left : padding.top) +
                       AlignOffset(childAlignment, cross, std::max(0.0f, inner[cross] - c));
    const float slot = pos + between * 0.5f;
    if (main == 0)
      Place(*k, slot, cpos, m, c);
    else
      Place(*k, cpos, slot, c, m);
    pos += m + spacing + between;
  }
}

// Along the stack sizes add up, across it the largest counts. Heights 30 and 50 with spacing 10
// and padding 5 + 5 make a vertical group 100 high.
float HorizontalOrVerticalLayoutGroup::Preferred(RectTransform& self, int axis) {
  const int main = vertical() ? 1 : 0;
  const auto kids = Children(self);
  float sum = 0, mx = 0;
  for (RectTransform* k : kids) {
    const float s = PreferredSize(*k, axis);
    sum += s;
    mx = std::max(mx, s);
  }
  const float pad = static_cast<float>(axis == 0 ? padding.horizontal() : padding.vertical());
  if (axis == main) return pad + sum + (kids.empty() ? 0.0f : spacing * static_cast<float>(kids.size() - 1));
  return pad + mx;
}

void GridLayoutGroup::Grid(RectTransform& self, size_t count, int32_t& columns, int32_t& rows) const {
  const Rect r = self.rect();
  const int32_t n = static_cast<int32_t>(count);
  const int32_t k = std::max(1, constraintCount);
  if (constraint == Constraint::FixedColumnCount) {
    columns = k;
    rows = (n + k - 1) / k;
  } else if (constraint == Constraint::FixedRowCount) {
    rows = k;
    columns = (n + k - 1) / k;
  } else {
    const float innerW = r.width - static_cast<float>(padding.horizontal());
    const float innerH = r.height - static_cast<float>(padding.vertical());
    if (startAxis == Axis::Horizontal) {
      // n cells have n - 1 gaps, so one spacing is added before dividing: 320 wide with cells of
      // 100 and gaps of 10 gives 330 / 110 = 3 columns. The 0.001 keeps a rounding error from
      // losing a column that fits exactly.
      columns = std::max(1, static_cast<int32_t>(std::floor((innerW + spacing.x + 0.001f) / (cellSize.x + spacing.x))));
      rows = (n + columns - 1) / columns;
    } else {
      rows = std::max(1, static_cast<int32_t>(std::floor((innerH + spacing.y + 0.001f) / (cellSize.y + spacing.y))));
      columns = (n + rows - 1) / rows;
    }
  }
  columns = std::max(columns, 1);
  rows = std::max(rows, 1);
}

void GridLayoutGroup::Arrange(RectTransform& self) {
  const auto kids = Children(self);
  if (kids.empty()) return;
  int32_t cols = 1, rows = 1;
  Grid(self, kids.size(), cols, rows);
  const Rect r = self.rect();
  const float usedW = static_cast<float>(cols) * cellSize.x + static_cast<float>(cols - 1) * spacing.x;
  const float usedH = static_cast<float>(rows) * cellSize.y + static_cast<float>(rows - 1) * spacing.y;
  const float x0 = static_cast<float>(padding.left) +
                   AlignOffset(childAlignment, 0, r.width - static_cast<float>(padding.horizontal()) - usedW);
  const float y0 = static_cast<float>(padding.top) +
                   AlignOffset(childAlignment, 1, r.height - static_cast<float>(padding.vertical()) - usedH);
  const bool fromRight = startCorner == Corner::UpperRight || startCorner == Corner::LowerRight;
  const bool fromBottom = startCorner == Corner::LowerLeft || startCorner == Corner::LowerRight;
  for (size_t i = 0; i < kids.size(); ++i) {
    const int32_t idx = static_cast<int32_t>(i);
    // Filling by rows takes the column from the remainder, filling by columns takes the row from
    // it. With 2 rows, index 3 then lands in column 1, row 1.
    int32_t col = startAxis == Axis::Horizontal ? idx % cols : idx / rows;
    int32_t row = startAxis == Axis::Horizontal ? idx / cols : idx % rows;
    if (fromRight) col = cols - 1 - col;
    if (fromBottom) row = rows - 1 - row;
    Place(*kids[i], x0 + static_cast<float>(col) * (cellSize.x + spacing.x),
          y0 + static_cast<float>(row) * (cellSize.y + spacing.y), cellSize.x, cellSize.y);
  }
}

float GridLayoutGroup::Preferred(RectTransform& self, int axis) {
  const auto kids = Children(self);
  int32_t cols = 1, rows = 1;
  // An empty grid is measured as one cell. In flexible mode the result depends on the current
  // rectangle, since Grid reads it.
  Grid(self, std::max<size_t>(kids.size(), 1), cols, rows);
  if (axis == 0)
    return static_cast<float>(padding.horizontal()) + static_cast<float>(cols) * cellSize.x +
           static_cast<float>(cols - 1) * spacing.x;
  return static_cast<float>(padding.vertical()) + static_cast<float>(rows) * cellSize.y +
         static_cast<float>(rows - 1) * spacing.y;
}

}  // namespace vexa::engine::ui
