#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <vector>

#include "engine/InterfaceFixture.h"
#include "engine/RenderPipeline.h"
#include "engine/ui/UIRenderer.h"
#include "support/TempDir.h"
#include "ui/UIBlurLayer.h"

namespace vexa::ui {
namespace {

using namespace engine;
using namespace engine::ui;
using engine::ui::test::InterfaceFixture;

// A small frame with an edge, a bright dot and a gradient, as floats for the reference.
struct Plane {
  int32_t w, h;
  std::vector<float> v;  // RGBA rows from the bottom
  float At(int32_t x, int32_t y, int c) const {
    x = std::clamp(x, 0, w - 1);
    y = std::clamp(y, 0, h - 1);
    return v[(static_cast<size_t>(y) * static_cast<size_t>(w) + static_cast<size_t>(x)) * 4 + c];
  }
  float& Ref(int32_t x, int32_t y, int c) {
    return v[(static_cast<size_t>(y) * static_cast<size_t>(w) + static_cast<size_t>(x)) * 4 + c];
  }
};

Plane TestFrame(int32_t w, int32_t h) {
  Plane p{w, h, std::vector<float>(static_cast<size_t>(w * h * 4))};
  for (int32_t y = 0; y < h; ++y)
    for (int32_t x = 0; x < w; ++x) {
      p.Ref(x, y, 0) = x < w / 2 ? 20.0f : 230.0f;
      p.Ref(x, y, 1) = static_cast<float>((x * 37 + y * 11) % 256);
      p.Ref(x, y, 2) = (x == 5 && y == 3) ? 255.0f : 0.0f;
      p.Ref(x, y, 3) = 255.0f;
    }
  return p;
}

void Round(Plane& p) {
  for (float& f : p.v) f = std::floor(f + 0.5f);
}

// The blur as a reader of the shader would compute it: block means, then seven Gaussian taps
// `spread` texels apart, each sampled bilinearly with clamped edges; every pass stores 8 bits.
Plane Reference(const Plane& frame, int32_t shift, float spreadSize, int32_t iterations) {
  const int32_t bw = 1 << shift;
  Plane out{frame.w >> shift, frame.h >> shift, {}};
  out.v.assign(static_cast<size_t>(out.w * out.h * 4), 0.0f);
  for (int32_t y = 0; y < out.h; ++y)
    for (int32_t x = 0; x < out.w; ++x)
      for (int c = 0; c < 4; ++c) {
        float sum = 0;
        for (int32_t dy = 0; dy < bw; ++dy)
          for (int32_t dx = 0; dx < bw; ++dx) sum += frame.At(x * bw + dx, y * bw + dy, c);
        out.Ref(x, y, c) = sum / static_cast<float>(bw * bw);
      }
  Round(out);
  const float weights[7] = {0.0205f, 0.0855f, 0.232f, 0.324f, 0.232f, 0.0855f, 0.0205f};
  const float s = 1.0f / static_cast<float>(bw);
  for (int32_t j = 0; j < iterations; ++j) {
    const float spread = s * spreadSize + static_cast<float>(j);
    for (int dir = 0; dir < 2; ++dir) {
      Plane next = out;
      for (int32_t y = 0; y < out.h; ++y)
        for (int32_t x = 0; x < out.w; ++x)
          for (int c = 0; c < 4; ++c) {
            float sum = 0;
            for (int k = -3; k <= 3; ++k) {
              const float pos = static_cast<float>(dir == 0 ? x : y) + static_cast<float>(k) * spread;
              const int32_t i = static_cast<int32_t>(std::floor(pos));
              const float f = pos - static_cast<float>(i);
              const float a = dir == 0 ? out.At(i, y, c) : out.At(x, i, c);
              const float b = dir == 0 ? out.At(i + 1, y, c) : out.At(x, i + 1, c);
              sum += weights[k + 3] * (a + (b - a) * f);
            }
            next.Ref(x, y, c) = sum;
          }
      Round(next);
      out = std::move(next);
    }
  }
  return out;
}

class BlurLayer : public InterfaceFixture {
 protected:
  // The camera's frame comes from the test; every draw is counted.
  void UseFrame(const Plane& p) {
    frame_ = p;
    RenderPipeline::SetColorTargetSource([this](const CameraData&) {
      ++draws_;
      auto t = std::make_shared<RenderTexture>(frame_.w, frame_.h, 24, RenderTextureFormat::ARGB32);
      for (size_t i = 0; i < frame_.v.size(); ++i) t->MutablePixels()[i] = static_cast<uint8_t>(frame_.v[i]);
      return t;
    });
  }
  UIBlurLayer* MakeLayer(GameObject* parent) {
    GameObject* go = MakeStretched(parent, "Blur");
    go->AddComponent<RawImage>();
    return go->AddComponent<UIBlurLayer>();
  }
  static void ExpectNear(const Texture2D& texture, const Plane& expected, bool alpha) {
    ASSERT_EQ(texture.width(), expected.w);
    ASSERT_EQ(texture.height(), expected.h);
    int worst = 0;
    for (size_t i = 0; i < expected.v.size(); ++i) {
      const float want = (i % 4 == 3 && !alpha) ? 255.0f : expected.v[i];
      worst = std::max(worst, std::abs(static_cast<int>(texture.pixels()[i]) - static_cast<int>(want)));
    }
    // Float sums in another order may round the other way.
    EXPECT_LE(worst, 1);
  }
  Plane frame_;
  int draws_ = 0;
};

TEST_F(BlurLayer, MatchesTheReferenceForItsSettings) {
  struct Case {
    int32_t shift;
    float spread;
    int32_t iterations;
  };
  const Case cases[] = {{2, 5.0f, 1}, {1, 5.0f, 2}, {0, 1.0f, 1}, {1, 3.0f, 0}};
  GameObject* canvas = MakeCanvas();
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.shift << " " << c.spread << " " << c.iterations);
    const Plane frame = TestFrame(24, 16);
    UseFrame(frame);
    UIBlurLayer* layer = MakeLayer(canvas);
    layer->downSampleNum = c.shift;
    layer->blurSpreadSize = c.spread;
    layer->blurIterations = c.iterations;
    Tick();  // starts: the first start asks for a capture, rendered at the end of the frame
    ASSERT_NE(layer->mainTexture(), nullptr);
    EXPECT_EQ(layer->mainTexture()->format(), RenderTextureFormat::RGB111110Float);
    ExpectNear(*layer->mainTexture(), Reference(frame, c.shift, c.spread, c.iterations), false);
    RawImage* image = layer->rawImage().get();
    EXPECT_TRUE(image->enabled());
    EXPECT_EQ(image->texture, layer->mainTexture());
    EXPECT_EQ(image->color, layer->blurColor);
    EXPECT_FALSE(layer->enabled());
    Object::Destroy(layer->gameObject());
  }
}

TEST_F(BlurLayer, CapturesOncePerDoBlurAndThenDrawsAPlainTexture) {
  UseFrame(TestFrame(16, 8));
  GameObject* canvas = MakeCanvas();
  UIBlurLayer* layer = MakeLayer(canvas);
  EXPECT_FALSE(layer->rawImage()->enabled());  // hidden until a capture is shown
  Tick();
  EXPECT_EQ(draws_, 1);
  const RenderTexturePtr first = layer->mainTexture();
  Tick(5);
  EXPECT_EQ(draws_, 1);
  EXPECT_EQ(GlassBlurRenderPass::SubscriberCount(), 0u);
  // Only the shown result stays out of the pool.
  EXPECT_EQ(RenderTexture::Pool().inUse, 1u);

  layer->DoBlur();
  layer->DoBlur();  // twice before the frame is rendered: still one capture
  Tick();
  EXPECT_EQ(draws_, 2);
  EXPECT_EQ(GlassBlurRenderPass::SubscriberCount(), 0u);
  EXPECT_EQ(RenderTexture::Pool().inUse, 1u);
  const size_t created = RenderTexture::Pool().created;
  layer->DoBlur();
  Tick();
  EXPECT_EQ(RenderTexture::Pool().created, created);  // the pool serves the next capture

  // Destroyed: the result goes back to the pool, and pending captures never reach it.
  layer->DoBlur();
  layer->DoBlur();
  EXPECT_EQ(GlassBlurRenderPass::SubscriberCount(), 2u);
  Object::Destroy(layer->gameObject());
  EXPECT_EQ(GlassBlurRenderPass::SubscriberCount(), 0u);
  Tick();
  EXPECT_EQ(draws_, 3);
  EXPECT_EQ(RenderTexture::Pool().inUse, 0u);
  EXPECT_EQ(GlassBlurRenderPass::SubscriberCount(), 0u);
  EXPECT_NE(first, nullptr);
}

TEST_F(BlurLayer, FallsBackToTheDefaultHdrFormatOnAWeakDevice) {
  SystemInfo::SetSupportedRenderTextureFormats({RenderTextureFormat::ARGB32, RenderTextureFormat::ARGBHalf});
  const Plane frame = TestFrame(16, 8);
  UseFrame(frame);
  UIBlurLayer* layer = MakeLayer(MakeCanvas());
  Tick();
  EXPECT_EQ(layer->rtFormat(), RenderTextureFormat::DefaultHDR);
  EXPECT_EQ(layer->mainTexture()->format(), RenderTextureFormat::ARGBHalf);
  ExpectNear(*layer->mainTexture(), Reference(frame, 2, 5.0f, 1), true);
}

TEST_F(BlurLayer, BlursTheDrawnScreenBehindAModal) {
  // The real interface frame: a red and a white half; the modal panel opens after the capture.
  GameObject* canvas = MakeCanvas();
  MakeImage(canvas, "Left", {-50, 0}, {100, 100}, {1, 0, 0, 1});
  MakeImage(canvas, "Right", {50, 0}, {100, 100}, {1, 1, 1, 1});
  UIBlurLayer* layer = MakeLayer(canvas);
  layer->downSampleNum = 1;
  Tick();
  Image* modal = MakeImage(layer->gameObject(), "Modal", {0, 0}, {60, 40}, {0.1f, 0.3f, 0.8f, 1});
  Tick();
  const FrameImage shot = ScreenCapture::CaptureFrame();
  auto rgb = [&](int32_t x, int32_t y) { return shot.Pixel(x, y) >> 8; };
  // Far from the seam: the halves tinted by the blur colour (140 of 255); at the seam, a blend.
  EXPECT_EQ(rgb(5, 5), 0x8C0000u);
  EXPECT_EQ(rgb(195, 95), 0x8C8C8Cu);
  const uint32_t seam = rgb(100, 5);
  EXPECT_EQ(seam >> 16, 0x8Cu);
  EXPECT_GT(seam & 0xFF, 0x20u);
  EXPECT_LT(seam & 0xFF, 0x70u);
  EXPECT_EQ(rgb(100, 50), 0x194CCCu);  // the modal itself stays sharp
  EXPECT_NE(modal, nullptr);
  if (const char* dir = std::getenv("VEXA_SCREENSHOT_DIR"))
    ScreenCapture::WritePng(shot, std::string(dir) + "/blur.png");
}

}  // namespace
}  // namespace vexa::ui
