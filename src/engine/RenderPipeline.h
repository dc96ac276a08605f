// The render-pipeline seam: render textures from a temporary pool, shaders whose passes are CPU
// kernels, command buffers that blit through them, and a pipeline that lets features enqueue
// passes for each camera and runs them at their point of the frame. Headless, the only pixels a
// camera has are the interface frame, drawn when a pass first asks for the camera's target.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "engine/Assets.h"
#include "engine/Camera.h"
#include "engine/Material.h"
#include "engine/Runtime.h"

namespace vexa::engine {

// Points of a camera's frame at which a pass runs; passes run in ascending order, passes of
// the same event in the order they were enqueued.
enum class RenderPassEvent : int32_t {
  BeforeRendering = 0,
  BeforeRenderingShadows = 50,
  AfterRenderingShadows = 100,
  BeforeRenderingPrePasses = 150,
  AfterRenderingPrePasses = 200,
  BeforeRenderingOpaques = 250,
  AfterRenderingOpaques = 300,
  BeforeRenderingSkybox = 350,
  AfterRenderingSkybox = 400,
  BeforeRenderingTransparents = 450,
  AfterRenderingTransparents = 500,
  BeforeRenderingPostProcessing = 550,
  AfterRenderingPostProcessing = 600,
  AfterRendering = 1000,
};

enum class RenderTextureFormat : int32_t {
  ARGB32 = 0,
  Depth = 1,
  ARGBHalf = 2,
  RGB565 = 4,
  ARGBFloat = 11,
  RGB111110Float = 22,
  DefaultHDR = 9,
  Default = 7,
};

enum class FilterMode : int32_t { Point = 0, Bilinear = 1, Trilinear = 2 };

// A texture that passes render into. Its pixels are 8-bit RGBA like every texture (rows from
// the bottom); a format without alpha keeps alpha at 255.
class RenderTexture : public Texture2D {
 public:
  RenderTexture(int32_t width, int32_t height, int32_t depthBuffer, RenderTextureFormat format,
                FilterMode filter = FilterMode::Bilinear);
  const char* TypeName() const noexcept override { return "RenderTexture"; }
  int32_t depth() const noexcept { return depth_; }
  RenderTextureFormat format() const noexcept { return format_; }
  FilterMode filterMode = FilterMode::Bilinear;
  bool hasAlpha() const noexcept;
  // Writable pixels for kernels; call MarkChanged() after writing.
  std::vector<uint8_t>& MutablePixels() noexcept { return pixelStorage(); }
  void MarkChanged() noexcept { MarkPixelsChanged(); }

  // The per-runtime pool: a released texture is handed out again to the next request of the
  // same size, depth, format and filter.
  static std::shared_ptr<RenderTexture> GetTemporary(int32_t width, int32_t height, int32_t depthBuffer = 0,
                                                     RenderTextureFormat format = RenderTextureFormat::Default,
                                                     FilterMode filter = FilterMode::Bilinear);
  static void ReleaseTemporary(const std::shared_ptr<RenderTexture>& texture);
  struct PoolStats {
    size_t created = 0;  // textures ever made by the pool
    size_t inUse = 0;
    size_t idle = 0;
  };
  static PoolStats Pool();
  // Drops the idle textures.
  static void ReleaseIdleTemporaries();

 private:
  int32_t depth_;
  RenderTextureFormat format_;
};

using RenderTexturePtr = std::shared_ptr<RenderTexture>;

// A shader: named passes, each a kernel from a source texture into a destination texture that
// reads the material's properties.
class Shader {
 public:
  using Pass = std::function<void(const RenderTexture& source, RenderTexture& destination, const Material& material)>;
  // Makes `name` available to Find; a second registration replaces the passes.
  static void Register(const std::string& name, std::vector<Pass> passes);
  // The passes of a registered shader, or null.
  static std::shared_ptr<const std::vector<Pass>> Find(const std::string& name);
};

// Recorded drawing work, run by ScriptableRenderContext::ExecuteCommandBuffer. Blits keep the
// material's properties as they were when recorded.
class CommandBuffer {
 public:
  std::string name;
  // Copies `source` into `destination`, scaled with bilinear filtering; with a material, runs
  // its shader's pass `pass` instead (-1: every pass in order).
  void Blit(RenderTexturePtr source, RenderTexturePtr destination, const Material* material = nullptr,
            int32_t pass = -1);
  void Clear() { commands_.clear(); }
  size_t size() const noexcept { return commands_.size(); }

 private:
  friend class ScriptableRenderContext;
  struct Command {
    RenderTexturePtr source, destination;
    std::shared_ptr<Material> material;  // a snapshot, so later changes do not leak into it
    int32_t pass = -1;
  };
  std::vector<Command> commands_;
};

class CommandBufferPool {
 public:
  static std::unique_ptr<CommandBuffer> Get(const std::string& name);
  static void Release(std::unique_ptr<CommandBuffer> buffer);
};

class ScriptableRenderContext {
 public:
  // Runs the buffer's commands now, in order. A shader or pass that is missing is an error in
  // the log, and that blit is skipped.
  void ExecuteCommandBuffer(const CommandBuffer& buffer);
};

struct RenderingData;

// The camera's frame as passes see it.
struct CameraData {
  Camera* camera = nullptr;  // null for the screen when no camera is in the scene
  int32_t pixelWidth = 0, pixelHeight = 0;
};

struct RenderingData {
  CameraData cameraData;
  // The camera's colour target, drawn on first access within the frame.
  RenderTexturePtr cameraColorTarget() const;
  std::function<RenderTexturePtr()> colorTargetSource;
  mutable RenderTexturePtr colorTarget;
};

class ScriptableRenderPass {
 public:
  virtual ~ScriptableRenderPass() = default;
  RenderPassEvent renderPassEvent = RenderPassEvent::AfterRenderingOpaques;
  virtual void Execute(ScriptableRenderContext& context, RenderingData& renderingData) = 0;
};

class ScriptableRenderer {
 public:
  void EnqueuePass(ScriptableRenderPass* pass);
  // The enqueued passes in the order they run.
  std::vector<ScriptableRenderPass*> OrderedPasses() const;

 private:
  std::vector<ScriptableRenderPass*> passes_;
};

class ScriptableRendererFeature {
 public:
  virtual ~ScriptableRendererFeature() = default;
  virtual const char* TypeName() const noexcept = 0;
  bool isActive = true;
  virtual void Create() = 0;
  virtual void AddRenderPasses(ScriptableRenderer& renderer, RenderingData& renderingData) = 0;
};

// The current runtime's pipeline: its features and the frame they render.
class RenderPipeline {
 public:
  // Adds a feature and creates it.
  static ScriptableRendererFeature* AddFeature(std::unique_ptr<ScriptableRendererFeature> feature);
  template <class T>
  static T* FindFeature() {
    for (ScriptableRendererFeature* f : Features())
      if (auto* t = dynamic_cast<T*>(f)) return t;
    return nullptr;
  }
  static std::vector<ScriptableRendererFeature*> Features();
  // The colour target of a camera's frame; the interface renderer installs its drawing here.
  static void SetColorTargetSource(std::function<RenderTexturePtr(const CameraData&)> source);
  // Renders one frame: every active, enabled camera (the screen alone when there is none) in
  // depth order, each with the passes its features enqueue. The runtime calls it after the
  // frame's late updates whenever a pipeline has features.
  static void RenderFrame();
  static size_t framesRendered();
};

}  // namespace vexa::engine
