// Blurred backdrops for modal screens: one still of the camera's frame, blurred at a fraction of
// the screen's resolution and shown tinted in a raw image, after which the layer costs nothing.
// The still is taken inside the render pipeline by a pass that only forwards to its subscribers.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "core/Delegate.h"
#include "engine/Material.h"
#include "engine/RenderPipeline.h"
#include "engine/ui/Graphic.h"

namespace vexa::ui {

class GlassBlurRenderPass : public engine::ScriptableRenderPass {
 public:
  using Callback = core::Delegate<void(engine::ScriptableRenderContext&, engine::RenderingData&)>;
  // The subscribers of the current runtime; safe from any thread (the list is replaced whole).
  static void Subscribe(Callback callback);
  // Removes the last subscription equal to `callback`.
  static void Unsubscribe(const Callback& callback);
  // Removes every subscription equal to `callback` (its target is going away).
  static void UnsubscribeAll(const Callback& callback);
  static size_t SubscriberCount();
  void Execute(engine::ScriptableRenderContext& context, engine::RenderingData& renderingData) override;
};

class GlassBlurRenderPassFeature : public engine::ScriptableRendererFeature {
 public:
  const char* TypeName() const noexcept override { return "GlassBlurRenderPassFeature"; }
  engine::RenderPassEvent renderPassEvent = engine::RenderPassEvent::BeforeRenderingPostProcessing;
  std::unique_ptr<GlassBlurRenderPass> glassBlurPass;
  void Create() override;
  void AddRenderPasses(engine::ScriptableRenderer& renderer, engine::RenderingData& renderingData) override;
};

class UIBlurLayer : public engine::Behaviour {
 public:
  static constexpr const char* kShaderName = "UI/UIBlurLayer";
  // The shader's passes: down-sample, then the horizontal and the vertical blur, all reading
  // "_DownSampleValue" as the distance between taps in destination texels.
  static void RegisterShader();

  const char* TypeName() const noexcept override { return "UIBlurLayer"; }
  std::string shaderName = kShaderName;
  int32_t downSampleNum = 2;
  float blurSpreadSize = 5.0f;
  int32_t blurIterations = 1;
  engine::ui::Color blurColor{0.54901963f, 0.54901963f, 0.54901963f, 1.0f};

  // Asks for one capture at the next rendered frame.
  void DoBlur();
  engine::ObjPtr<engine::ui::RawImage> rawImage() const { return _rawImage; }
  const engine::RenderTexturePtr& mainTexture() const noexcept { return _mainTexture; }
  engine::RenderTextureFormat rtFormat() const noexcept { return _rtFormat; }

  void Awake() override;
  void Start() override;
  void OnDestroy() override;

 private:
  void Capture(engine::ScriptableRenderContext& context, engine::RenderingData& renderingData);
  GlassBlurRenderPass::Callback CaptureStep();
  engine::Material& material();

  engine::ObjPtr<engine::ui::RawImage> _rawImage;
  engine::RenderTexturePtr _mainTexture;
  engine::RenderTextureFormat _rtFormat = engine::RenderTextureFormat::RGB111110Float;
  std::shared_ptr<engine::Material> _material;
};

}  // namespace vexa::ui
