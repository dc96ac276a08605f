/*
 * Checks where the interface layout puts rectangles, in screen units counted from the bottom-left.
 * The tests build a small tree with the fixture's helpers, change anchors, scaling, groups or the
 * screen size, and compare the result with rectangles worked out by hand. Measuring goes through
 * one helper that forces a layout pass before reading corners, so no frame has to run. A behaviour
 * that records its own sizes covers the way back, from the layout to components.
 */
#include <gtest/gtest.h>

#include "InterfaceFixture.h"

namespace vexa::engine::ui::test {
namespace {

using Layout = InterfaceFixture;

// The forced pass makes the edits just before it count; without it the corners could belong to an
// earlier layout. Corners 0 and 2 are bottom-left and top-right, so their difference is the size
// only while the rectangle isn't rotated.
Rect ScreenRect(GameObject* go) {
  UpdateInterface(true);
  const auto c = static_cast<RectTransform*>(go->transform())->GetWorldCorners();
  return Rect{c[0].x, c[0].y, c[2].x - c[0].x, c[2].y - c[0].y};
}

void ExpectRect(const Rect& r, float x, float y, float w, float h) {
  EXPECT_NEAR(r.x, x, 0.01f);
  EXPECT_NEAR(r.y, y, 0.01f);
  EXPECT_NEAR(r.width, w, 0.01f);
  EXPECT_NEAR(r.height, h, 0.01f);
}

TEST_F(Layout, AnchorsPivotsAndSizesPlaceRectangles) {
  // The canvas covers the 200x100 screen; the panel sits in its middle.
  GameObject* canvas = MakeCanvas();
  GameObject* panel = MakeRect(canvas, "Panel", {0, 0}, {100, 60});  // x 50..150, y 20..80
  // Sizes add to the span between the anchors. In the fifth case that span is the panel's 100x60,
  // so {-20, -10} leaves 80x50, and the centred pivot puts the corner at 50+10, 20+5.
  const struct {
    glm::vec2 anchorMin, anchorMax, pivot, position, size;
    Rect expected;
  } cases[] = {
      {{0.5f, 0.5f}, {0.5f, 0.5f}, {0.5f, 0.5f}, {0, 0}, {10, 20}, {95, 40, 10, 20}},
      {{0, 0}, {0, 0}, {0, 0}, {5, 5}, {10, 10}, {55, 25, 10, 10}},       // bottom-left corner
      {{1, 1}, {1, 1}, {1, 1}, {0, 0}, {10, 10}, {140, 70, 10, 10}},      // top-right corner
      {{0, 0}, {1, 1}, {0.5f, 0.5f}, {0, 0}, {0, 0}, {50, 20, 100, 60}},  // stretched
      {{0, 0}, {1, 1}, {0.5f, 0.5f}, {0, 0}, {-20, -10}, {60, 25, 80, 50}},
      {{0, 1}, {1, 1}, {0.5f, 1}, {0, -5}, {0, 10}, {50, 65, 100, 10}},  // a top bar
  };
  for (const auto& c : cases) {
    GameObject* child = MakeRect(panel, "Child", c.position, c.size);
    Rt(child)->anchorMin = c.anchorMin;
    Rt(child)->anchorMax = c.anchorMax;
    Rt(child)->pivot = c.pivot;
    ExpectRect(ScreenRect(child), c.expected.x, c.expected.y, c.expected.width, c.expected.height);
    Destroy(child);
  }
}

TEST_F(Layout, ScalerSizesTheRootCanvasFromTheScreen) {
  // At 2160x1920 the width ratio is 2160/1080 = 2 and the height ratio 1. Match 0.5 gives 2^0.5 *
  // 1^0.5 = 1.41421, where a plain average would give 1.5. Expand takes the smaller ratio, Shrink
  // the larger.
  const struct {
    int32_t w, h;
    CanvasScaler::ScreenMatchMode mode;
    float match, factor;
  } cases[] = {
      {1080, 1920, CanvasScaler::ScreenMatchMode::MatchWidthOrHeight, 0.0f, 1.0f},
      {540, 960, CanvasScaler::ScreenMatchMode::MatchWidthOrHeight, 0.5f, 0.5f},
      {2160, 1920, CanvasScaler::ScreenMatchMode::MatchWidthOrHeight, 0.0f, 2.0f},
      {2160, 1920, CanvasScaler::ScreenMatchMode::MatchWidthOrHeight, 1.0f, 1.0f},
      {2160, 1920, CanvasScaler::ScreenMatchMode::MatchWidthOrHeight, 0.5f, 1.41421f},  // blended in log space
      {2160, 1920, CanvasScaler::ScreenMatchMode::Expand, 0.0f, 1.0f},
      {2160, 1920, CanvasScaler::ScreenMatchMode::Shrink, 0.0f, 2.0f},
  };
  GameObject* canvas = MakeCanvas();
  auto* scaler = canvas->AddComponent<CanvasScaler>();
  scaler->uiScaleMode = CanvasScaler::ScaleMode::ScaleWithScreenSize;
  scaler->referenceResolution = {1080, 1920};
  for (const auto& c : cases) {
    Screen::Configure(c.w, c.h, 440);
    scaler->screenMatchMode = c.mode;
    scaler->matchWidthOrHeight = c.match;
    UpdateInterface(true);
    const float f = canvas->GetComponent<Canvas>()->scaleFactor;
    EXPECT_NEAR(f, c.factor, 1e-4f) << c.w << "x" << c.h << " match " << c.match;
    // The canvas is the screen in its own units.
    ExpectRect(ScreenRect(canvas), 0, 0, static_cast<float>(c.w), static_cast<float>(c.h));
    EXPECT_NEAR(Rt(canvas)->rect().width, static_cast<float>(c.w) / f, 0.01f);
  }
}

TEST_F(Layout, GroupsPlaceTheirChildren) {
  GameObject* canvas = MakeCanvas();
  GameObject* column = MakeRect(canvas, "Column", {0, 0}, {100, 100});  // x 50..150, y 0..100
  auto* v = column->AddComponent<VerticalLayoutGroup>();
  // The third padding value is the top: the first row's upper edge is at 100-10 = 90. The sides
  // leave 100-5-5 = 90 of width.
  v->padding = {5, 5, 10, 0};
  v->spacing = 4;
  // Rows keep their own height of 20, so with the spacing each sits 24 below the last: y 70, 46,
  // 22.
  v->childControlHeight = false;
  v->childForceExpandHeight = false;
  GameObject* rows[3];
  for (int i = 0; i < 3; ++i) rows[i] = MakeRect(column, "Row", {0, 0}, {0, 20});
  for (int i = 0; i < 3; ++i)
    ExpectRect(ScreenRect(rows[i]), 55, 100 - 10 - 20 - 24.0f * static_cast<float>(i), 90, 20);

  // A grid of 30x30 cells fills rows left to right; the fitter sizes its content to them.
  GameObject* grid = MakeRect(canvas, "Grid", {0, 0}, {100, 0});
  // With the pivot on the top edge the fitted height grows downwards from y 50: 30+5+30 = 65 ends
  // at -15.
  Rt(grid)->pivot = {0.5f, 1.0f};
  auto* g = grid->AddComponent<GridLayoutGroup>();
  g->cellSize = {30, 30};
  g->spacing = {5, 5};
  grid->AddComponent<ContentSizeFitter>()->verticalFit = ContentSizeFitter::FitMode::PreferredSize;
  GameObject* cells[4];
  for (auto& cell : cells) cell = MakeRect(grid, "Cell", {0, 0}, {1, 1});
  UpdateInterface(true);
  EXPECT_NEAR(Rt(grid)->rect().height, 65, 0.01f);  // 3 columns fit 100: two rows
  ExpectRect(ScreenRect(cells[0]), 50, 20, 30, 30);
  ExpectRect(ScreenRect(cells[2]), 120, 20, 30, 30);
  ExpectRect(ScreenRect(cells[3]), 50, -15, 30, 30);
}

// Stores one entry per call, so a repeated or missing notice shows up as well as a wrong size.
struct SizeWatcher : Behaviour {
  std::vector<glm::vec2> sizes;
  void OnRectTransformDimensionsChange() override {
    const Rect r = static_cast<RectTransform*>(transform())->rect();
    sizes.emplace_back(r.width, r.height);
  }
};

TEST_F(Layout, BehavioursHearOfSizeChangesOnly) {
  GameObject* panel = MakeStretched(MakeCanvas(), "Panel");
  auto* watcher = panel->AddComponent<SizeWatcher>();
  UpdateInterface(true);
  UpdateInterface(true);  // the same size again: nothing to report
  Screen::Configure(300, 100, 160);
  UpdateInterface(true);
  // While disabled it must not hear that the panel shrinks from 300 to 200 wide.
  watcher->set_enabled(false);
  Rt(panel)->sizeDelta = {-100, 0};
  UpdateInterface(true);
  EXPECT_EQ(watcher->sizes, (std::vector<glm::vec2>{{200, 100}, {300, 100}}));
}

}  // namespace
}  // namespace vexa::engine::ui::test
