/*
 * Runs a frame's render passes on the CPU and manages the textures, shaders and command buffers
 * they use. RenderFrame gathers the cameras, lets each active feature enqueue passes, and executes
 * them in event order. Passes can take a pooled texture, record blits into a command buffer and
 * have the context execute them, which looks shaders up by name at that moment. Pools, shaders,
 * features and the frame counter live in one state object per runtime.
 */
#include "engine/RenderPipeline.h"

#include <algorithm>
#include <cmath>
#include <optional>
#include <set>
#include <tuple>

#include "base/Exceptions.h"
#include "engine/GameObject.h"
#include "engine/Log.h"
#include "engine/Runtime.h"
#include "engine/ui/Input.h"
#include "engine/ui/UIRenderer.h"

namespace vexa::engine {

namespace {

struct PoolKey {
  int32_t width, height, depth;
  RenderTextureFormat format;
  FilterMode filter;
  bool operator<(const PoolKey& o) const {
    return std::tie(width, height, depth, format, filter) < std::tie(o.width, o.height, o.depth, o.format, o.filter);
  }
};

// Owns the features, idle textures and pooled buffers. inUse holds bare addresses for recognising
// textures on release, so it does not keep a handed-out texture alive.
struct RenderState : RuntimeState {
  // An engaged but empty set differs from no set: it leaves just Default and DefaultHDR reported
  // as supported.
  std::optional<std::set<RenderTextureFormat>> supported;  // empty: every format
  std::multimap<PoolKey, RenderTexturePtr> idle;
  std::set<const RenderTexture*> inUse;
  size_t created = 0;
  // Shared pointers let a running command buffer keep its pass list while Register replaces the
  // entry.
  std::map<std::string, std::shared_ptr<const std::vector<Shader::Pass>>> shaders;
  std::vector<std::unique_ptr<ScriptableRendererFeature>> features;
  std::function<RenderTexturePtr(const CameraData&)> colorTargetSource;
  std::vector<std::unique_ptr<CommandBuffer>> buffers;
  size_t framesRendered = 0;
};

RenderState& State() {
  return Runtime::Current().State<RenderState>();
}

// Turns the two placeholder formats into concrete ones before a pool key is built, so requests for
// Default and ARGB32 share the same idle textures.
RenderTextureFormat Resolve(RenderTextureFormat format) {
  if (format == RenderTextureFormat::Default) return RenderTextureFormat::ARGB32;
  if (format == RenderTextureFormat::DefaultHDR) return SystemInfo::DefaultHDRFormat();
  return format;
}

// Bilinear scaled copy with pixel centres mapped onto each other and edges clamped.
void BilinearCopy(const RenderTexture& src, RenderTexture& dst) {
  const auto& in = src.pixels();
  auto& out = dst.MutablePixels();
  const int32_t sw = src.width(), sh = src.height(), dw = dst.width(), dh = dst.height();
  // An empty source has no pixel to sample, and its upper clamp bound below would be -1.
  if (sw == 0 || sh == 0) {
    std::fill(out.begin(), out.end(), 0);
  } else if (sw == dw && sh == dh) {
    out = in;
  } else {
    const float sx = static_cast<float>(sw) / static_cast<float>(dw);
    const float sy = static_cast<float>(sh) / static_cast<float>(dh);
    for (int32_t y = 0; y < dh; ++y) {
      // Halving 4 rows to 2 gives sy = 2, so row 0 samples at 0.5 * 2 - 0.5 = 0.5, midway between
      // source rows 0 and 1. Enlarging 2 rows to 4 puts row 0 at -0.25, which is clamped to 0. As
      // fy is not negative, the cast below rounds down.
      const float fy = std::clamp((static_cast<float>(y) + 0.5f) * sy - 0.5f, 0.0f, static_cast<float>(sh - 1));
      const int32_t y0 = static_cast<int32_t>(fy), y1 = std::min(y0 + 1, sh - 1);
      const float ty = fy - static_cast<float>(y0);
      for (int32_t x = 0; x < dw; ++x) {
        const float fx = std::clamp((static_cast<float>(x) + 0.5f) * sx - 0.5f, 0.0f, static_cast<float>(sw - 1));
        // At the right edge x1 falls back to x0, which keeps the read inside the row.
        const int32_t x0 = static_cast<int32_t>(fx), x1 = std::min(x0 + 1, sw - 1);
        const float tx = fx - static_cast<float>(x0);
        auto at = [&](int32_t px, int32_t py, int c) {
          return static_cast<float>(
              in[(static_cast<size_t>(py) * static_cast<size_t>(sw) + static_cast<size_t>(px)) * 4 + c]);
        };
        for (int c = 0; c < 4; ++c) {
          // Blends along x in both rows, then between the rows along y. The result stays between
          // the four samples, so the rounded value fits in a byte.
          const float top = at(x0, y0, c) + (at(x1, y0, c) - at(x0, y0, c)) * tx;
          const float bottom = at(x0, y1, c) + (at(x1, y1, c) - at(x0, y1, c)) * tx;
          out[(static_cast<size_t>(y) * static_cast<size_t>(dw) + static_cast<size_t>(x)) * 4 + c] =
              static_cast<uint8_t>(std::lround(top + (bottom - top) * ty));
        }
      }
    }
  }
  // Needed for the same-size copy too, which brings the source's alpha along.
  if (!dst.hasAlpha())
    for (size_t i = 3; i < out.size(); i += 4) out[i] = 255;
  dst.MarkChanged();
}

// The default colour target, used when no source is installed. The texture is made outside the
// pool, so it is not counted there and ReleaseTemporary ignores it.
RenderTexturePtr DrawInterface(const CameraData&) {
  const ui::FrameImage frame = ui::ScreenCapture::CaptureFrame();
  auto target = std::make_shared<RenderTexture>(frame.width, frame.height, 24, RenderTextureFormat::ARGB32);
  auto& out = target->MutablePixels();
  const size_t row = static_cast<size_t>(frame.width) * 4;
  // Reverses the row order, since textures store rows from the bottom: with a height of 3, frame
  // row 0 lands in row 2.
  for (int32_t y = 0; y < frame.height; ++y)
    std::copy_n(frame.rgba.data() + static_cast<size_t>(y) * row, row,
                out.data() + static_cast<size_t>(frame.height - 1 - y) * row);
  target->MarkChanged();
  return target;
}

}  // namespace

// ---- device ----

bool SystemInfo::SupportsRenderTextureFormat(RenderTextureFormat format) {
  const RenderState& s = State();
  if (format == RenderTextureFormat::Default || format == RenderTextureFormat::DefaultHDR) return true;
  return !s.supported || s.supported->count(format) != 0;
}

void SystemInfo::SetSupportedRenderTextureFormats(std::vector<RenderTextureFormat> formats) {
  // Replaces the previous set as a whole; duplicates collapse.
  State().supported.emplace(formats.begin(), formats.end());
}

RenderTextureFormat SystemInfo::DefaultHDRFormat() {
  // Asks about a concrete format, so the query does not come back here through DefaultHDR.
  return SupportsRenderTextureFormat(RenderTextureFormat::ARGBHalf) ? RenderTextureFormat::ARGBHalf
                                                                    : RenderTextureFormat::ARGB32;
}

// ---- render textures and their pool ----

RenderTexture::RenderTexture(int32_t width, int32_t height, int32_t depthBuffer, RenderTextureFormat format,
                             FilterMode filter)
    : Texture2D(width, height, "RenderTexture"), filterMode(filter), depth_(depthBuffer), format_(format) {}

bool RenderTexture::hasAlpha() const noexcept {
  return format_ != RenderTextureFormat::RGB111110Float && format_ != RenderTextureFormat::RGB565 &&
         format_ != RenderTextureFormat::Depth;
}

// A reused texture still holds the pixels of its last use, because nothing here clears it; callers
// should write all of it before reading.
RenderTexturePtr RenderTexture::GetTemporary(int32_t width, int32_t height, int32_t depthBuffer,
                                             RenderTextureFormat format, FilterMode filter) {
  if (width <= 0 || height <= 0)
    throw ArgumentException(
        "A render texture needs a positive size, not " + std::to_string(width) + "x" + std::to_string(height) + ".",
        "width");
  RenderState& s = State();
  const PoolKey key{width, height, depthBuffer, Resolve(format), filter};
  RenderTexturePtr texture;
  if (auto it = s.idle.find(key); it != s.idle.end()) {
    // The pool gives up its reference, so an idle texture goes to one caller at a time. Several
    // idle textures may share a key, hence the multimap.
    texture = std::move(it->second);
    s.idle.erase(it);
  } else {
    texture = std::make_shared<RenderTexture>(width, height, depthBuffer, key.format, filter);
    ++s.created;
  }
  s.inUse.insert(texture.get());
  return texture;
}

void RenderTexture::ReleaseTemporary(const RenderTexturePtr& texture) {
  if (!texture) return;
  RenderState& s = State();
  // Releasing twice, or a texture the pool never made, changes nothing.
  if (s.inUse.erase(texture.get()) == 0) return;
  // The key comes from the texture's current fields: its format is already resolved, and a changed
  // filterMode files it under the new filter. The caller's pointer still works, but the next
  // matching request may receive the same texture, so it must not be used after release.
  s.idle.emplace(PoolKey{texture->width(), texture->height(), texture->depth(), texture->format(), texture->filterMode},
                 texture);
}

RenderTexture::PoolStats RenderTexture::Pool() {
  const RenderState& s = State();
  return {s.created, s.inUse.size(), s.idle.size()};
}

// Textures in use are untouched, and the created count does not go down.
void RenderTexture::ReleaseIdleTemporaries() {
  State().idle.clear();
}

// ---- shaders and command buffers ----

void Shader::Register(const std::string& name, std::vector<Pass> passes) {
  State().shaders[name] = std::make_shared<const std::vector<Pass>>(std::move(passes));
}

std::shared_ptr<const std::vector<Shader::Pass>> Shader::Find(const std::string& name) {
  const RenderState& s = State();
  auto it = s.shaders.find(name);
  return it == s.shaders.end() ? nullptr : it->second;
}

void CommandBuffer::Blit(RenderTexturePtr source, RenderTexturePtr destination, const Material* material,
                         int32_t pass) {
  // Nulls are refused while recording, which lets ExecuteCommandBuffer dereference both textures
  // unchecked. The shader name and pass number are checked at execution, so a shader may be
  // registered after the blit is recorded.
  if (!source) throw ArgumentNullException("source");
  if (!destination) throw ArgumentNullException("destination");
  commands_.push_back({std::move(source), std::move(destination), material ? material->Instantiate() : nullptr, pass});
}

std::unique_ptr<CommandBuffer> CommandBufferPool::Get(const std::string& name) {
  RenderState& s = State();
  std::unique_ptr<CommandBuffer> buffer;
  if (s.buffers.empty()) {
    buffer = std::make_unique<CommandBuffer>();
  } else {
    buffer = std::move(s.buffers.back());
    s.buffers.pop_back();
  }
  // Set on reused buffers as well, because Clear leaves the old name in place.
  buffer->name = name;
  return buffer;
}

void CommandBufferPool::Release(std::unique_ptr<CommandBuffer> buffer) {
  if (!buffer) return;
  // Also drops the recorded texture and material references, so a pooled buffer does not keep them
  // alive.
  buffer->Clear();
  State().buffers.push_back(std::move(buffer));
}

// Leaves the buffer's commands in place, so executing it again repeats them.
void ScriptableRenderContext::ExecuteCommandBuffer(const CommandBuffer& buffer) {
  for (const CommandBuffer::Command& c : buffer.commands_) {
    if (!c.material) {
      BilinearCopy(*c.source, *c.destination);
      continue;
    }
    // Holding this pointer keeps the passes alive even if a kernel registers the same shader
    // again.
    const auto passes = Shader::Find(c.material->shaderName());
    if (!passes) {
      Log::Error("Command buffer \"" + buffer.name + "\": no shader \"" + c.material->shaderName() + "\".");
      continue;
    }
    if (c.pass >= static_cast<int32_t>(passes->size())) {
      Log::Error("Command buffer \"" + buffer.name + "\": shader \"" + c.material->shaderName() + "\" has no pass " +
                 std::to_string(c.pass) + ".");
      continue;
    }
    if (c.pass >= 0) {
      (*passes)[static_cast<size_t>(c.pass)](*c.source, *c.destination, *c.material);
    } else {
      // Every pass in order, each reading the previous one's result.
      RenderTexturePtr from = c.source;
      // With three passes the chain is source, temporary, temporary, destination. Temporaries take
      // the destination's size, so the first pass does any scaling. A shader with no passes leaves
      // the destination's pixels as they were.
      for (size_t i = 0; i < passes->size(); ++i) {
        RenderTexturePtr to = i + 1 == passes->size()
                                  ? c.destination
                                  : std::make_shared<RenderTexture>(c.destination->width(), c.destination->height(), 0,
                                                                    c.destination->format());
        (*passes)[i](*from, *to, *c.material);
        // Keeps the intermediate alive as the next pass's input and lets go of the one before it.
        from = to;
      }
    }
    c.destination->MarkChanged();
  }
}

// ---- renderer and pipeline ----

RenderTexturePtr RenderingData::cameraColorTarget() const {
  // The result is cached, so later passes of this camera share one texture; a null result is asked
  // for again on the next call.
  if (!colorTarget && colorTargetSource) colorTarget = colorTargetSource();
  return colorTarget;
}

void ScriptableRenderer::EnqueuePass(ScriptableRenderPass* pass) {
  // The pointer is not owned: a pass must stay alive until the camera's passes have run.
  if (pass) passes_.push_back(pass);
}

std::vector<ScriptableRenderPass*> ScriptableRenderer::OrderedPasses() const {
  std::vector<ScriptableRenderPass*> ordered = passes_;
  // A stable sort is what keeps passes of equal event in enqueue order. The events are read here,
  // so changing one while the passes run does not reorder them.
  std::stable_sort(ordered.begin(), ordered.end(), [](const ScriptableRenderPass* a, const ScriptableRenderPass* b) {
    return static_cast<int32_t>(a->renderPassEvent) < static_cast<int32_t>(b->renderPassEvent);
  });
  return ordered;
}

ScriptableRendererFeature* RenderPipeline::AddFeature(std::unique_ptr<ScriptableRendererFeature> feature) {
  if (!feature) throw ArgumentNullException("feature");
  // Runs before the feature is stored, so a throwing Create leaves the list unchanged. A feature
  // added from inside Create ends up ahead of this one.
  feature->Create();
  RenderState& s = State();
  s.features.push_back(std::move(feature));
  // The pipeline keeps ownership. Growth of the list moves the owning pointers, not the features,
  // so this address stays valid.
  return s.features.back().get();
}

std::vector<ScriptableRendererFeature*> RenderPipeline::Features() {
  std::vector<ScriptableRendererFeature*> out;
  if (Runtime* rt = Runtime::TryCurrent())
    if (RenderState* s = rt->TryState<RenderState>())
      for (auto& f : s->features) out.push_back(f.get());
  return out;
}

void RenderPipeline::SetColorTargetSource(std::function<RenderTexturePtr(const CameraData&)> source) {
  // An empty function brings back the default interface drawing.
  State().colorTargetSource = std::move(source);
}

void RenderPipeline::RenderFrame() {
  Runtime* rt = Runtime::TryCurrent();
  RenderState* s = rt ? rt->TryState<RenderState>() : nullptr;
  // Without features nothing is drawn and the frame is not counted.
  if (!s || s->features.empty()) return;
  std::vector<Camera*> cameras;
  for (const auto& go : rt->sceneObjects())
    if (go && go->activeInHierarchy())
      for (Camera* camera : go->GetComponents<Camera>())
        if (camera->isActiveAndEnabled()) cameras.push_back(camera);
  // Lower depth renders first, and cameras of equal depth keep their scene order.
  std::stable_sort(cameras.begin(), cameras.end(),
                   [](const Camera* a, const Camera* b) { return a->depth < b->depth; });
  // One null entry still runs the features once for the bare screen, so passes must expect a null
  // camera.
  if (cameras.empty()) cameras.push_back(nullptr);

  // Headless, every camera draws into the one screen: the frame is drawn once, when the first
  // pass asks for it, and shared by the cameras after it.
  RenderTexturePtr frame;
  ScriptableRenderContext context;
  for (Camera* camera : cameras) {
    RenderingData data;
    data.cameraData = {camera, ui::Screen::width(), ui::Screen::height()};
    // Refers to locals of this function and loop step, so it may be called just while this
    // camera's passes are being added or run. With two cameras, an installed source gets the data
    // of the first one that asks, and the other reuses that texture.
    data.colorTargetSource = [&frame, s, &data] {
      if (!frame) frame = s->colorTargetSource ? s->colorTargetSource(data.cameraData) : DrawInterface(data.cameraData);
      return frame;
    };
    // A new renderer for each camera, so passes do not pile up from one to the next.
    ScriptableRenderer renderer;
    // A feature's passes may change the feature list (a pass that adds a feature); iterate a copy.
    for (ScriptableRendererFeature* feature : Features())
      if (feature->isActive) Log::Guarded([&] { feature->AddRenderPasses(renderer, data); });
    // The order is fixed after the features have enqueued their passes and before the first pass
    // runs. Each pass gets its own guarded call.
    for (ScriptableRenderPass* pass : renderer.OrderedPasses()) Log::Guarded([&] { pass->Execute(context, data); });
  }
  // Counts calls that got past the early return, not cameras.
  ++s->framesRendered;
}

size_t RenderPipeline::framesRendered() {
  Runtime* rt = Runtime::TryCurrent();
  RenderState* s = rt ? rt->TryState<RenderState>() : nullptr;
  // Reads 0 when there is no runtime or no render state yet.
  return s ? s->framesRendered : 0;
}

}  // namespace vexa::engine
