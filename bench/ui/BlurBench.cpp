// One blurred backdrop of a 1080x1920 frame at the default settings (a quarter of each side,
// one iteration): the capture step from the camera's frame to the shown texture. Beside it,
// Cairo shrinking the same frame to the same size with its good filter, the nearest thing a
// renderer written straight against Cairo has (it has no blur of its own).
#include <benchmark/benchmark.h>
#include <cairo.h>

#include <memory>
#include <vector>

#include "engine/GameObject.h"
#include "engine/RectTransform.h"
#include "engine/RenderPipeline.h"
#include "engine/ui/Input.h"
#include "engine/ui/Widgets.h"
#include "support/ScopedRuntime.h"
#include "ui/UIBlurLayer.h"

namespace {

using namespace vexa::engine;

// A frame with edges and texture everywhere, so no pass meets flat runs.
std::vector<uint8_t> FramePixels() {
  std::vector<uint8_t> px(1080 * 1920 * 4);
  for (size_t i = 0; i < 1080 * 1920; ++i) {
    const size_t x = i % 1080, y = i / 1080;
    px[i * 4 + 0] = static_cast<uint8_t>((x / 60 + y / 60) % 2 ? 220 : 30);
    px[i * 4 + 1] = static_cast<uint8_t>(x * 255 / 1080);
    px[i * 4 + 2] = static_cast<uint8_t>((x * 7 + y * 13) % 256);
    px[i * 4 + 3] = 255;
  }
  return px;
}

void BM_BackdropBlur(benchmark::State& state) {
  vexa::test::ScopedRuntime rt;
  ui::Screen::Configure(1080, 1920, 440);
  auto frame = std::make_shared<RenderTexture>(1080, 1920, 24, RenderTextureFormat::ARGB32);
  frame->MutablePixels() = FramePixels();
  RenderPipeline::SetColorTargetSource([frame](const CameraData&) { return frame; });
  auto canvas = CreateUIObject("Canvas");
  canvas->AddComponent<ui::Canvas>();
  auto go = CreateUIObject("Blur");
  go->transform()->SetParent(canvas->transform());
  go->AddComponent<ui::RawImage>();
  auto* layer = go->AddComponent<vexa::ui::UIBlurLayer>();
  for (auto _ : state) {
    layer->DoBlur();
    RenderPipeline::RenderFrame();
    benchmark::DoNotOptimize(layer->mainTexture()->pixels().data());
  }
  state.counters["width"] = layer->mainTexture()->width();
  state.counters["height"] = layer->mainTexture()->height();
}
BENCHMARK(BM_BackdropBlur)->Unit(benchmark::kMillisecond);

void BM_CairoShrinkSameFrame(benchmark::State& state) {
  const std::vector<uint8_t> px = FramePixels();
  cairo_surface_t* source = cairo_image_surface_create(CAIRO_FORMAT_RGB24, 1080, 1920);
  uint8_t* data = cairo_image_surface_get_data(source);
  const int stride = cairo_image_surface_get_stride(source);
  for (int y = 0; y < 1920; ++y)
    for (int x = 0; x < 1080; ++x) {
      const uint8_t* p = &px[(static_cast<size_t>(y) * 1080 + static_cast<size_t>(x)) * 4];
      reinterpret_cast<uint32_t*>(data + y * stride)[x] = (uint32_t{p[0]} << 16) | (uint32_t{p[1]} << 8) | p[2];
    }
  cairo_surface_mark_dirty(source);
  for (auto _ : state) {
    cairo_surface_t* target = cairo_image_surface_create(CAIRO_FORMAT_RGB24, 270, 480);
    cairo_t* cr = cairo_create(target);
    cairo_scale(cr, 0.25, 0.25);
    cairo_set_source_surface(cr, source, 0, 0);
    cairo_pattern_set_filter(cairo_get_source(cr), CAIRO_FILTER_GOOD);
    cairo_paint(cr);
    cairo_destroy(cr);
    cairo_surface_flush(target);
    benchmark::DoNotOptimize(cairo_image_surface_get_data(target));
    cairo_surface_destroy(target);
  }
  cairo_surface_destroy(source);
}
BENCHMARK(BM_CairoShrinkSameFrame)->Unit(benchmark::kMillisecond);

}  // namespace
