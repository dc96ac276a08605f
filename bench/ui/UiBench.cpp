// The interface per frame on a screen of 500 widgets (texts, images, a scroll list of rows):
// the layout pass with raycasts at a few touch points, and one full 1080x1920 frame drawn. The
// frame is set beside Cairo painting the same rectangles and strings directly, as a renderer
// written straight against Cairo would.
#include <benchmark/benchmark.h>
#include <cairo.h>

#include <memory>
#include <string>
#include <vector>

#include "engine/RectTransform.h"
#include "engine/ui/EventSystem.h"
#include "engine/ui/Input.h"
#include "engine/ui/Layout.h"
#include "engine/ui/UIRenderer.h"
#include "engine/ui/Widgets.h"
#include "support/ScopedRuntime.h"

namespace {

using namespace vexa::engine;
using namespace vexa::engine::ui;

// The cast is unchecked, so pass only objects whose transform really is a RectTransform, as the
// ones here made with CreateUIObject are.
RectTransform* Rt(GameObject* go) {
  return static_cast<RectTransform*>(go->transform());
}

// The local shared pointer ends with the call, so the raw pointer handed back relies on the
// parent's hierarchy to keep the child alive. Use it only while that parent exists.
GameObject* Child(GameObject* parent, const std::string& name, glm::vec2 pos, glm::vec2 size) {
  auto go = CreateUIObject(name);
  go->transform()->SetParent(parent->transform());
  Rt(go.get())->anchoredPosition = pos;
  Rt(go.get())->sizeDelta = size;
  return go.get();
}

Texture2DPtr Panel() {
  auto tex = std::make_shared<Texture2D>(32, 32, "panel");
  std::vector<uint8_t> px(32 * 32 * 4);
  for (int i = 0; i < 32 * 32; ++i) {
    const int x = i % 32, y = i / 32;
    // The frame is 6 pixels wide on each side: columns and rows 0 to 5 and 26 to 31 (32 - 6 = 26).
    // The header's sliced border uses the same 6, so the two must change together.
    const bool edge = x < 6 || y < 6 || x >= 26 || y >= 26;
    px[i * 4 + 0] = edge ? 30 : 230;
    px[i * 4 + 1] = edge ? 60 : 235;
    px[i * 4 + 2] = edge ? 140 : 250;
    px[i * 4 + 3] = 255;
  }
  tex->SetPixels32(std::move(px));
  return tex;
}

// 500 graphics: a header (sliced image and title), a 10x10 grid of icons with labels, and a list
// of 148 rows (image and text) in a masked scroll view.
struct Screen500 {
  // Declared first, so the runtime exists before any object is created and is destroyed after root
  // has let go of the tree.
  vexa::test::ScopedRuntime rt;
  std::shared_ptr<GameObject> root;
  size_t graphics = 0;

  Screen500() {
    Screen::Configure(1080, 1920, 440);
    root = CreateUIObject("Screen");
    root->AddComponent<Canvas>();
    auto* scaler = root->AddComponent<CanvasScaler>();
    scaler->uiScaleMode = CanvasScaler::ScaleMode::ScaleWithScreenSize;
    scaler->referenceResolution = {1080, 1920};
    root->AddComponent<GraphicRaycaster>();
    EventSystem::Ensure();
    auto sprite = std::make_shared<Sprite>("panel", Panel(), Rect{0, 0, 32, 32});
    auto* header = Child(root.get(), "Header", {0, 860}, {1000, 160})->AddComponent<Image>();
    header->sprite = sprite;
    header->type = Image::Type::Sliced;
    header->border = {6, 6, 6, 6};
    auto* title = Child(header->gameObject(), "Title", {0, 0}, {900, 140})->AddComponent<Text>();
    title->set_text("Riverside <b>Market</b>");
    title->settings.fontSize = 64;
    title->settings.alignment = TextAnchor::MiddleCenter;
    GameObject* grid = Child(root.get(), "Grid", {0, 380}, {1000, 700});
    auto* layout = grid->AddComponent<GridLayoutGroup>();
    // Ten columns take 10 * 90 + 9 * 10 = 990 of the grid's 1000 units, and an eleventh would need
    // 1090. Ten rows take 10 * 60 + 9 * 10 = 690 of 700, so the 100 cells fit.
    layout->cellSize = {90, 60};
    layout->spacing = {10, 10};
    for (int i = 0; i < 100; ++i) {
      GameObject* cell = Child(grid, "Cell", {0, 0}, {90, 60});
      cell->AddComponent<Image>()->color = {0.9f, 0.8f, 0.5f, 1};
      auto* label = Child(cell, "Label", {0, 0}, {90, 60})->AddComponent<Text>();
      label->set_text(std::to_string(i));
      label->settings.fontSize = 24;
      label->settings.alignment = TextAnchor::MiddleCenter;
      // Labels are kept out of hit testing, leaving the image behind each one as the target.
      label->raycastTarget = false;
    }
    GameObject* view = Child(root.get(), "List", {0, -500}, {1000, 800});
    view->AddComponent<Image>()->color = {1, 1, 1, 0.3f};
    view->AddComponent<RectMask2D>();
    auto* scroll = view->AddComponent<ScrollRect>();
    GameObject* content = Child(view, "Content", {0, 0}, {0, 0});
    // Anchored to the view's top edge with its pivot there too, the content takes the view's width
    // and grows downwards as its height is fitted.
    Rt(content)->anchorMin = {0, 1};
    Rt(content)->anchorMax = {1, 1};
    Rt(content)->pivot = {0.5f, 1};
    auto* rows = content->AddComponent<VerticalLayoutGroup>();
    rows->spacing = 6;
    // Rows keep their own height of 90. With gaps of 6, 148 rows need 148 * 90 + 147 * 6 = 14202
    // units against a view of 800, so the mask hides most of the list.
    rows->childControlHeight = false;
    rows->childForceExpandHeight = false;
    content->AddComponent<ContentSizeFitter>()->verticalFit = ContentSizeFitter::FitMode::PreferredSize;
    scroll->content = ObjPtr<RectTransform>(Rt(content));
    for (int i = 0; i < 148; ++i) {
      GameObject* row = Child(content, "Row", {0, 0}, {0, 90});
      row->AddComponent<Image>()->color = i % 2 ? Color{0.85f, 0.9f, 1, 1} : Color{0.75f, 0.82f, 0.95f, 1};
      auto* text = Child(row, "Label", {0, 0}, {900, 80})->AddComponent<Text>();
      text->set_text("Building " + std::to_string(i + 1) + " of the town");
      text->settings.fontSize = 40;
      text->raycastTarget = false;
    }
    // The count comes from a real layout pass, which also leaves the screen laid out before a
    // benchmark starts timing. The graphics created above are 2 in the header, 200 in the grid, 1
    // behind the list and 296 in its rows.
    graphics = UpdateInterface(true).graphicCount();
  }
};

void BM_LayoutAndRaycast(benchmark::State& state) {
  Screen500 s;
  PointerEventData data;
  std::vector<RaycastResult> hits;
  // Heights count from the bottom of the screen. Around a centred anchor the header spans 1740 to
  // 1900, the grid 990 to 1690 and the list 60 to 860, so the points meet the header, the grid and
  // the list twice.
  const glm::vec2 points[] = {{540, 1800}, {300, 1300}, {540, 460}, {900, 200}};
  for (auto _ : state) {
    UpdateInterface(true);
    for (const glm::vec2& p : points) {
      data.position = p;
      EventSystem::current()->RaycastAll(data, hits);
      benchmark::DoNotOptimize(hits.size());
    }
  }
  state.counters["graphics"] = static_cast<double>(s.graphics);
}
BENCHMARK(BM_LayoutAndRaycast)->Unit(benchmark::kMillisecond);

void BM_DrawFrame(benchmark::State& state) {
  Screen500 s;
  // The pixel pointer is used within the same expression that captures the frame, so it is not
  // kept beyond it.
  for (auto _ : state) benchmark::DoNotOptimize(ScreenCapture::CaptureFrame().rgba.data());
  state.counters["graphics"] = static_cast<double>(s.graphics);
}
BENCHMARK(BM_DrawFrame)->Unit(benchmark::kMillisecond);

// The same rectangles and strings painted straight with Cairo (solid fills and its own text
// path), clipped as the frame clips them: what the frame costs without our layer.
void BM_CairoSameContent(benchmark::State& state) {
  Screen500 s;
  // Laid out once, before timing, so the loop measures painting alone. The items point at the
  // widgets of s, which must stay alive and unchanged while they are painted.
  const InterfaceFrame& frame = UpdateInterface(true);
  for (auto _ : state) {
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 1080, 1920);
    cairo_t* cr = cairo_create(surface);
    cairo_set_source_rgb(cr, 0, 0, 0);
    cairo_paint(cr);
    cairo_select_font_face(cr, "DejaVu Sans", CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_NORMAL);
    for (const CanvasBatch& batch : frame.canvases)
      for (const DrawItem& item : batch.items) {
        // Cairo clips only ever shrink by intersection, so each item needs its own save and
        // restore; otherwise earlier clips would cut away later items. The font face is set before
        // the save and so survives every restore.
        cairo_save(cr);
        // Cairo's y axis runs downwards, so the top edge is 1920 minus yMax: a rectangle from 1740
        // to 1900 starts at 20. cairo_clip also clears the path, which keeps this rectangle out of
        // the fill below.
        cairo_rectangle(cr, item.clip.x, 1920 - item.clip.yMax(), item.clip.width, item.clip.height);
        cairo_clip(cr);
        if (auto* text = dynamic_cast<Text*>(item.graphic)) {
          cairo_set_source_rgb(cr, 0.1, 0.2, 0.5);
          cairo_set_font_size(cr, text->settings.fontSize);
          // This point is the start of the baseline, so text begins at the left edge at mid-height
          // whatever its alignment, and cairo_show_text does not wrap it.
          cairo_move_to(cr, item.rect.x, 1920 - item.rect.center().y);
          cairo_show_text(cr, text->text().c_str());
        } else {
          cairo_set_source_rgba(cr, 0.8, 0.8, 0.9, 1);
          cairo_rectangle(cr, item.rect.x, 1920 - item.rect.yMax(), item.rect.width, item.rect.height);
          cairo_fill(cr);
        }
        cairo_restore(cr);
      }
    cairo_destroy(cr);
    // Pending drawing must be finished before the pixels are read, and the data pointer is valid
    // only until the surface is destroyed.
    cairo_surface_flush(surface);
    benchmark::DoNotOptimize(cairo_image_surface_get_data(surface));
    cairo_surface_destroy(surface);
  }
}
BENCHMARK(BM_CairoSameContent)->Unit(benchmark::kMillisecond);

}  // namespace
