/*
 * Takes a still of the camera's frame, shrinks and blurs its pixels, and shows the result in a raw
 * image. DoBlur enables the layer and subscribes Capture to the render pass; the pass calls it
 * with the frame, and Capture applies the shader's passes, hands the texture to the image, then
 * disables the layer and unsubscribes. Awake has to come first, as it makes sure that the render
 * feature and the shader exist. The subscriber list belongs to the current runtime, is shared by
 * its layers and is guarded by a mutex.
 */
#include "ui/UIBlurLayer.h"

#include <algorithm>
#include <cmath>
#include <mutex>
#include <vector>

#include "engine/Log.h"
#include "engine/Runtime.h"
#include "engine/ui/Input.h"

namespace vexa::ui {

using engine::Material;
using engine::RenderTexture;
using engine::RenderTexturePtr;

namespace {

// ---- the blur shader's kernels ----

uint8_t ToByte(float v) {
  // Rounds to nearest, so 99.6 becomes 100. The cap matters because float weights can add up to
  // slightly more than 255; the inputs here are sums of non-negative products, so no lower bound
  // is needed.
  return static_cast<uint8_t>(std::min(255.0f, v + 0.5f));
}

// Each destination pixel is the mean of the source block it covers, so no source pixel is
// skipped however far the image shrinks.
void DownSamplePass(const RenderTexture& src, RenderTexture& dst, const Material&) {
  const auto& in = src.pixels();
  auto& out = dst.MutablePixels();
  const size_t sw = static_cast<size_t>(src.width()), sh = static_cast<size_t>(src.height());
  const size_t dw = static_cast<size_t>(dst.width()), dh = static_cast<size_t>(dst.height());
  if (sw == 0 || sh == 0) return;
  std::vector<size_t> xs(dw + 1);
  // Block edges in source pixels: shrinking 10 columns to 4 gives 0, 2, 5, 7, 10, so blocks are 2
  // or 3 wide and together cover the row without gaps.
  for (size_t x = 0; x <= dw; ++x) xs[x] = x * sw / dw;
  std::vector<uint32_t> sums(dw * 4);
  for (size_t y = 0; y < dh; ++y) {
    // A block is at least one row high, even where the destination is larger than the source and
    // two edges coincide; otherwise the division below would be by zero.
    const size_t y0 = y * sh / dh, y1 = std::max(y0 + 1, (y + 1) * sh / dh);
    std::fill(sums.begin(), sums.end(), 0u);
    for (size_t sy = y0; sy < y1; ++sy) {
      const uint8_t* row = in.data() + sy * sw * 4;
      for (size_t x = 0; x < dw; ++x) {
        const size_t x1 = std::max(xs[x] + 1, xs[x + 1]);
        uint32_t r = 0, g = 0, b = 0, a = 0;
        for (size_t sx = xs[x]; sx < x1; ++sx) {
          r += row[sx * 4];
          g += row[sx * 4 + 1];
          b += row[sx * 4 + 2];
          a += row[sx * 4 + 3];
        }
        sums[x * 4] += r;
        sums[x * 4 + 1] += g;
        sums[x * 4 + 2] += b;
        sums[x * 4 + 3] += a;
      }
    }
    uint8_t* o = out.data() + y * dw * 4;
    for (size_t x = 0; x < dw; ++x) {
      // The pixel count must use the same widened edges as the summing loop. Adding n / 2 rounds
      // the mean: a sum of 10 over 4 pixels gives 12 / 4 = 3.
      const uint32_t n = static_cast<uint32_t>((std::max(xs[x] + 1, xs[x + 1]) - xs[x]) * (y1 - y0));
      for (size_t c = 0; c < 4; ++c) o[x * 4 + c] = static_cast<uint8_t>((sums[x * 4 + c] + n / 2) / n);
    }
  }
}

// Seven Gaussian taps `spread` texels apart, each read with bilinear filtering: folded into
// weights of whole-texel offsets.
struct Tap {
  int32_t offset;
  float weight;
};

// The seven weights add up to 1, which keeps the brightness unchanged. Taps that fall on the same
// offset are merged, so a spread of 0 leaves a single tap at offset 0.
std::vector<Tap> Taps(float spread) {
  static constexpr float kWeights[7] = {0.0205f, 0.0855f, 0.232f, 0.324f, 0.232f, 0.0855f, 0.0205f};
  std::vector<Tap> taps;
  auto add = [&taps](int32_t offset, float weight) {
    if (weight == 0.0f) return;
    for (Tap& t : taps)
      if (t.offset == offset) {
        t.weight += weight;
        return;
      }
    taps.push_back({offset, weight});
  };
  for (int k = -3; k <= 3; ++k) {
    const float pos = static_cast<float>(k) * spread;
    // The weight is split between the two neighbouring texels. At spread 1.25, k = 1 lies at 1.25
    // and gives 0.174 to offset 1 and 0.058 to offset 2. Floor, unlike a cast, also works left of
    // the centre: -1.25 gives base -2 and fraction 0.75.
    const float base = std::floor(pos);
    const float f = pos - base;
    add(static_cast<int32_t>(base), kWeights[k + 3] * (1.0f - f));
    add(static_cast<int32_t>(base) + 1, kWeights[k + 3] * f);
  }
  return taps;
}

// Blurs along x (horizontal) or y; the destination has the source's size.
void BlurPass(const RenderTexture& src, RenderTexture& dst, const Material& m, bool horizontal) {
  const int32_t w = src.width(), h = src.height();
  // On a size mismatch the destination is left unwritten, because the loops below index both
  // images with the source's width and height.
  if (w == 0 || h == 0 || dst.width() != w || dst.height() != h) {
    engine::Log::Error("The blur passes need a destination of the source's size.");
    return;
  }
  const std::vector<Tap> taps = Taps(std::max(0.0f, m.GetFloat("_DownSampleValue")));
  const auto& in = src.pixels();
  auto& out = dst.MutablePixels();
  const size_t rowLen = static_cast<size_t>(w) * 4;
  std::vector<float> acc(rowLen);
  for (int32_t y = 0; y < h; ++y) {
    std::fill(acc.begin(), acc.end(), 0.0f);
    if (horizontal) {
      const uint8_t* row = in.data() + static_cast<size_t>(y) * rowLen;
      for (const Tap& t : taps)
        for (int32_t x = 0; x < w; ++x) {
          // Reads beyond the edge repeat the border pixel, so the weights still add up to 1 and
          // the borders do not darken.
          const uint8_t* p = row + static_cast<size_t>(std::clamp(x + t.offset, 0, w - 1)) * 4;
          float* a = acc.data() + static_cast<size_t>(x) * 4;
          a[0] += t.weight * p[0];
          a[1] += t.weight * p[1];
          a[2] += t.weight * p[2];
          a[3] += t.weight * p[3];
        }
    } else {
      // Here a tap shifts the whole row, so all channels of the row are summed in one loop.
      // Rounding to bytes waits until every tap has been added.
      for (const Tap& t : taps) {
        const uint8_t* row = in.data() + static_cast<size_t>(std::clamp(y + t.offset, 0, h - 1)) * rowLen;
        for (size_t i = 0; i < rowLen; ++i) acc[i] += t.weight * row[i];
      }
    }
    uint8_t* o = out.data() + static_cast<size_t>(y) * rowLen;
    for (size_t i = 0; i < rowLen; ++i) o[i] = ToByte(acc[i]);
  }
}

// Formats without alpha get 255 in every fourth byte, so the image reads as opaque whatever the
// kernel wrote there.
void FinishPixels(RenderTexture& dst) {
  if (!dst.hasAlpha()) {
    auto& out = dst.MutablePixels();
    for (size_t i = 3; i < out.size(); i += 4) out[i] = 255;
  }
}

// ---- the pass's subscribers ----

struct GlassBlurState : engine::RuntimeState {
  // Guards the pointer below, not the list: a published list is never changed, only replaced by a
  // modified copy.
  std::mutex mutex;
  std::shared_ptr<const std::vector<GlassBlurRenderPass::Callback>> subscribers =
      std::make_shared<const std::vector<GlassBlurRenderPass::Callback>>();
};

GlassBlurState& BlurState() {
  return engine::Runtime::Current().State<GlassBlurState>();
}

}  // namespace

void GlassBlurRenderPass::Subscribe(Callback callback) {
  GlassBlurState& s = BlurState();
  std::lock_guard lock(s.mutex);
  // Duplicates are kept on purpose of the copy: subscribing twice means two calls per pass until
  // each is removed.
  auto next = std::make_shared<std::vector<Callback>>(*s.subscribers);
  next->push_back(std::move(callback));
  s.subscribers = std::move(next);
}

void GlassBlurRenderPass::Unsubscribe(const Callback& callback) {
  GlassBlurState& s = BlurState();
  std::lock_guard lock(s.mutex);
  auto next = std::make_shared<std::vector<Callback>>(*s.subscribers);
  for (auto it = next->rbegin(); it != next->rend(); ++it)
    if (*it == callback) {
      // The base of a reverse iterator lies one element further on, so it is advanced first to
      // erase the match itself. The loop must stop here, since erasing invalidates its iterators.
      next->erase(std::next(it).base());
      break;
    }
  s.subscribers = std::move(next);
}

void GlassBlurRenderPass::UnsubscribeAll(const Callback& callback) {
  GlassBlurState& s = BlurState();
  std::lock_guard lock(s.mutex);
  auto next = std::make_shared<std::vector<Callback>>(*s.subscribers);
  std::erase(*next, callback);
  s.subscribers = std::move(next);
}

size_t GlassBlurRenderPass::SubscriberCount() {
  GlassBlurState& s = BlurState();
  std::lock_guard lock(s.mutex);
  return s.subscribers->size();
}

void GlassBlurRenderPass::Execute(engine::ScriptableRenderContext& context, engine::RenderingData& renderingData) {
  std::shared_ptr<const std::vector<Callback>> subscribers;
  {
    GlassBlurState& s = BlurState();
    std::lock_guard lock(s.mutex);
    // Only the pointer is taken under the lock. Callbacks run outside it, since Capture
    // unsubscribes from within and would deadlock otherwise. Changes made meanwhile count from the
    // next pass; this one still calls everybody in its snapshot.
    subscribers = s.subscribers;
  }
  for (const Callback& callback : *subscribers) engine::Log::Guarded([&] { callback(context, renderingData); });
}

void GlassBlurRenderPassFeature::Create() {
  glassBlurPass = std::make_unique<GlassBlurRenderPass>();
  // The event is copied once, so a later change to the feature's field reaches the pass only
  // through another Create.
  glassBlurPass->renderPassEvent = renderPassEvent;
}

void GlassBlurRenderPassFeature::AddRenderPasses(engine::ScriptableRenderer& renderer, engine::RenderingData&) {
  // The renderer gets a bare pointer; the feature keeps ownership, and Create must have run
  // before.
  renderer.EnqueuePass(glassBlurPass.get());
}

// ---- the layer ----

void UIBlurLayer::RegisterShader() {
  // The order of this list is the pass index that Capture gives to Blit: 0 shrinks, 1 blurs along
  // x, 2 along y.
  engine::Shader::Register(kShaderName, {[](const RenderTexture& s, RenderTexture& d, const Material& m) {
                                           DownSamplePass(s, d, m);
                                           FinishPixels(d);
                                         },
                                         [](const RenderTexture& s, RenderTexture& d, const Material& m) {
                                           BlurPass(s, d, m, true);
                                           FinishPixels(d);
                                         },
                                         [](const RenderTexture& s, RenderTexture& d, const Material& m) {
                                           BlurPass(s, d, m, false);
                                           FinishPixels(d);
                                         }});
}

void UIBlurLayer::Awake() {
  if (!_rawImage) _rawImage = engine::ObjPtr<engine::ui::RawImage>(GetComponent<engine::ui::RawImage>());
  if (_rawImage) _rawImage->set_enabled(false);
  if (!engine::SystemInfo::SupportsRenderTextureFormat(_rtFormat)) _rtFormat = engine::RenderTextureFormat::DefaultHDR;
  // The pipeline content of a real game enables the feature; headless, the first layer does.
  if (!engine::RenderPipeline::FindFeature<GlassBlurRenderPassFeature>())
    engine::RenderPipeline::AddFeature(std::make_unique<GlassBlurRenderPassFeature>());
  if (!engine::Shader::Find(kShaderName)) RegisterShader();
}

void UIBlurLayer::Start() {
  DoBlur();
}

void UIBlurLayer::DoBlur() {
  // Capture ignores a disabled layer, and every finished capture disables it, so it must be
  // enabled again for each request.
  set_enabled(true);
  GlassBlurRenderPass::Subscribe(CaptureStep());
}

GlassBlurRenderPass::Callback UIBlurLayer::CaptureStep() {
  // Built anew on each call; removal relies on two delegates bound to the same layer and method
  // comparing equal.
  return GlassBlurRenderPass::Callback::Bind(this, &UIBlurLayer::Capture);
}

Material& UIBlurLayer::material() {
  // The material is cached, and made again when shaderName has changed since the last capture.
  if (!_material || _material->shaderName() != shaderName)
    _material = std::make_shared<Material>("UIBlurLayer", shaderName);
  return *_material;
}

void UIBlurLayer::Capture(engine::ScriptableRenderContext& context, engine::RenderingData& renderingData) {
  if (!isActiveAndEnabled()) {
    // A second DoBlur before the frame was rendered: the first call already captured.
    GlassBlurRenderPass::Unsubscribe(CaptureStep());
    return;
  }
  RenderTexturePtr target = renderingData.cameraColorTarget();
  // With no usable frame the subscription stays, so the capture is tried again on a later one.
  if (!target || target->width() == 0 || target->height() == 0) return;
  // The upper bound keeps 1 << shift within a 32-bit int. With the default 2, a 1920 x 1080 frame
  // shrinks to 480 x 270; a side that would reach 0 stays at 1.
  const int32_t shift = std::clamp(downSampleNum, 0, 30);
  const int32_t w = std::max(1, target->width() >> shift), h = std::max(1, target->height() >> shift);
  Material& mat = material();
  std::unique_ptr<engine::CommandBuffer> cmd = engine::CommandBufferPool::Get("BlurLayer");

  RenderTexturePtr t = RenderTexture::GetTemporary(target->width(), target->height(), 0, target->format());
  cmd->Blit(target, t);
  const RenderTexturePtr previous = _mainTexture;
  _mainTexture = RenderTexture::GetTemporary(w, h, 0, _rtFormat, engine::FilterMode::Bilinear);
  const float s = 1.0f / static_cast<float>(1 << shift);
  mat.SetFloat("_DownSampleValue", s * blurSpreadSize);
  cmd->Blit(t, _mainTexture, &mat, 0);
  // The spread set for each round is one texel wider: 1.25 for the first with the default fields,
  // then 2.25. With no iterations the image is only shrunk.
  for (int32_t j = 0; j < blurIterations; ++j) {
    mat.SetFloat("_DownSampleValue", s * blurSpreadSize + static_cast<float>(j));
    for (int32_t pass = 1; pass <= 2; ++pass) {
      // The next texture is taken while the current one is still held, so a pass never gets its
      // own source as destination.
      RenderTexturePtr next = RenderTexture::GetTemporary(w, h, 0, _rtFormat, engine::FilterMode::Bilinear);
      cmd->Blit(_mainTexture, next, &mat, pass);
      RenderTexture::ReleaseTemporary(_mainTexture);
      _mainTexture = std::move(next);
    }
  }
  context.ExecuteCommandBuffer(*cmd);
  engine::CommandBufferPool::Release(std::move(cmd));

  if (_rawImage) {
    _rawImage->texture = _mainTexture;
    _rawImage->color = blurColor;
    _rawImage->set_enabled(true);
  }
  // The earlier result stays shown until the new one replaces it, then goes back to the pool.
  RenderTexture::ReleaseTemporary(previous);
  set_enabled(false);
  RenderTexture::ReleaseTemporary(t);
  GlassBlurRenderPass::Unsubscribe(CaptureStep());
}

void UIBlurLayer::OnDestroy() {
  _material.reset();
  RenderTexture::ReleaseTemporary(_mainTexture);
  _mainTexture.reset();
  // The texture has gone back to the pool and may be handed out again, so the image must let go of
  // it.
  if (_rawImage) {
    _rawImage->texture.reset();
    _rawImage->set_enabled(false);
  }
  // No capture still asked for may reach a destroyed layer.
  GlassBlurRenderPass::UnsubscribeAll(CaptureStep());
}

}  // namespace vexa::ui
