/*
 * Checks the order in which render passes run, the reuse of temporary textures, the choice of a
 * high dynamic range format and the delayed execution of blits. Recording passes append their name
 * and camera to one shared log, so a single vector comparison covers camera order and pass order
 * together. The feature owns its passes and lends the renderer raw pointers to them. Blits are
 * first recorded into a pooled command buffer and touch pixels only when a context executes it, so
 * the tests read pixels after that call.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/GameObject.h"
#include "engine/RenderPipeline.h"
#include "engine/ui/Input.h"
#include "support/RuntimeFixture.h"

namespace vexa::engine {
namespace {

using Pipeline = vexa::test::RuntimeFixture;

struct RecordingPass : ScriptableRenderPass {
  // The event is a member of the base class, so it has to be assigned in the body and not in the
  // initializer list.
  RecordingPass(std::string n, RenderPassEvent e, std::vector<std::string>& log) : name(std::move(n)), log(log) {
    renderPassEvent = e;
  }
  void Execute(ScriptableRenderContext&, RenderingData& data) override {
    // A frame without a camera carries a null one, which gives "opaque@screen" where a camera
    // object gives "opaque@Main".
    log.push_back(name + "@" + (data.cameraData.camera ? data.cameraData.camera->gameObject()->name() : "screen"));
  }
  std::string name;
  std::vector<std::string>& log;
};

// Keeps a reference to the test's log, so that log must outlive every frame in which the passes
// run.
struct RecordingFeature : ScriptableRendererFeature {
  explicit RecordingFeature(std::vector<std::string>& log) : log(log) {}
  const char* TypeName() const noexcept override { return "RecordingFeature"; }
  void Create() override {
    // The passes are made out of event order, so a log in event order shows that the renderer
    // sorts them. "post" and "post2" share an event, and their order shows that ties keep the
    // order of enqueuing.
    passes.emplace_back(std::make_unique<RecordingPass>("post", RenderPassEvent::BeforeRenderingPostProcessing, log));
    passes.emplace_back(std::make_unique<RecordingPass>("opaque", RenderPassEvent::AfterRenderingOpaques, log));
    passes.emplace_back(std::make_unique<RecordingPass>("post2", RenderPassEvent::BeforeRenderingPostProcessing, log));
    passes.emplace_back(
        std::make_unique<RecordingPass>("transparent", RenderPassEvent::AfterRenderingTransparents, log));
    ++created;
  }
  void AddRenderPasses(ScriptableRenderer& renderer, RenderingData&) override {
    // The renderer gets borrowed pointers; the passes stay at the same address because the vector
    // holds them through unique_ptr.
    for (auto& p : passes) renderer.EnqueuePass(p.get());
  }
  std::vector<std::string>& log;
  std::vector<std::unique_ptr<RecordingPass>> passes;
  int created = 0;
};

TEST_F(Pipeline, FeaturesEnqueuePassesPerCameraThatRunInEventOrder) {
  // These values ascend in the order the log must show: transparent at 500 comes before post at
  // 550.
  EXPECT_EQ(static_cast<int32_t>(RenderPassEvent::AfterRenderingTransparents), 500);
  EXPECT_EQ(static_cast<int32_t>(RenderPassEvent::BeforeRenderingPostProcessing), 550);
  EXPECT_EQ(static_cast<int32_t>(RenderPassEvent::AfterRenderingPostProcessing), 600);

  std::vector<std::string> log;
  Tick();  // no feature: nothing is rendered
  EXPECT_EQ(RenderPipeline::framesRendered(), 0u);
  // The pipeline takes ownership and returns the base pointer. Create has run exactly once by the
  // time this call returns.
  auto* feature = static_cast<RecordingFeature*>(RenderPipeline::AddFeature(std::make_unique<RecordingFeature>(log)));
  EXPECT_EQ(feature->created, 1);
  EXPECT_EQ(RenderPipeline::FindFeature<RecordingFeature>(), feature);

  Tick();  // no camera: the screen is rendered once
  EXPECT_EQ(log, (std::vector<std::string>{"opaque@screen", "transparent@screen", "post@screen", "post2@screen"}));

  auto ui = GameObject::Create("UICamera");
  // The camera with the higher depth is created first, so Main coming first in the log proves
  // sorting by depth and not by creation.
  ui->AddComponent<Camera>()->depth = 1;
  auto main = GameObject::Create("Main");
  main->AddComponent<Camera>()->depth = 0;
  auto off = GameObject::Create("Off");
  // A disabled camera must add no entries to the log.
  off->AddComponent<Camera>()->set_enabled(false);
  log.clear();
  Tick();
  // Two enabled cameras times four passes give eight entries, and the cameraless "screen" run no
  // longer happens.
  EXPECT_EQ(log,
            (std::vector<std::string>{"opaque@Main", "transparent@Main", "post@Main", "post2@Main", "opaque@UICamera",
                                      "transparent@UICamera", "post@UICamera", "post2@UICamera"}));
  feature->isActive = false;
  log.clear();
  Tick();
  EXPECT_TRUE(log.empty());
  // Three of the four ticks count: the one without a camera, the one with cameras and the one with
  // the feature switched off. Only the tick before any feature was added does not.
  EXPECT_EQ(RenderPipeline::framesRendered(), 3u);
}

TEST_F(Pipeline, TemporaryTexturesAreReusedByDescriptor) {
  RenderTexturePtr a = RenderTexture::GetTemporary(8, 4, 0, RenderTextureFormat::ARGB32);
  RenderTexturePtr b = RenderTexture::GetTemporary(8, 4, 0, RenderTextureFormat::ARGB32);
  // The first texture is still in use, so an equal descriptor must not return it again.
  EXPECT_NE(a, b);
  RenderTexture::ReleaseTemporary(a);
  // If the second release put the texture into the pool again, two later callers could be given
  // the same one.
  RenderTexture::ReleaseTemporary(a);  // twice changes nothing
  EXPECT_EQ(RenderTexture::GetTemporary(8, 4, 0, RenderTextureFormat::ARGB32), a);
  RenderTexture::ReleaseTemporary(a);
  // Any other size, depth, format or filter gets a texture of its own.
  RenderTexturePtr others[] = {RenderTexture::GetTemporary(4, 8, 0, RenderTextureFormat::ARGB32),
                               RenderTexture::GetTemporary(8, 4, 24, RenderTextureFormat::ARGB32),
                               RenderTexture::GetTemporary(8, 4, 0, RenderTextureFormat::ARGBHalf),
                               RenderTexture::GetTemporary(8, 4, 0, RenderTextureFormat::ARGB32, FilterMode::Point)};
  for (const auto& o : others) EXPECT_NE(o, a);
  // The texture released above is still idle, since none of the four other requests matched it.
  EXPECT_EQ(RenderTexture::GetTemporary(8, 4, 0, RenderTextureFormat::Default), a);  // the default is 8-bit RGBA
  const RenderTexture::PoolStats stats = RenderTexture::Pool();
  // Six were created: a, b and the four others. All six are in use, because a has just been taken
  // again and b was never released.
  EXPECT_EQ(stats.created, 6u);
  EXPECT_EQ(stats.inUse, 6u);
  EXPECT_EQ(stats.idle, 0u);
  EXPECT_THROW(RenderTexture::GetTemporary(0, 4), ArgumentException);
}

TEST_F(Pipeline, DeviceCapabilityDecidesTheHighDynamicRangeFormat) {
  EXPECT_TRUE(SystemInfo::SupportsRenderTextureFormat(RenderTextureFormat::RGB111110Float));
  EXPECT_EQ(SystemInfo::DefaultHDRFormat(), RenderTextureFormat::ARGBHalf);
  // With only the 8-bit format left, the HDR default falls back from ARGBHalf to ARGB32.
  SystemInfo::SetSupportedRenderTextureFormats({RenderTextureFormat::ARGB32});
  EXPECT_FALSE(SystemInfo::SupportsRenderTextureFormat(RenderTextureFormat::RGB111110Float));
  // DefaultHDR stands for whichever format the device can offer, so it stays supported.
  EXPECT_TRUE(SystemInfo::SupportsRenderTextureFormat(RenderTextureFormat::DefaultHDR));
  EXPECT_EQ(SystemInfo::DefaultHDRFormat(), RenderTextureFormat::ARGB32);
  EXPECT_EQ(RenderTexture::GetTemporary(2, 2, 0, RenderTextureFormat::DefaultHDR)->format(),
            RenderTextureFormat::ARGB32);
}

TEST_F(Pipeline, BlitsRunShaderPassesWithThePropertiesRecordedForThem) {
  // A shader whose one pass fills the destination with its "_V" property.
  Shader::Register("Test/Fill", {[](const RenderTexture&, RenderTexture& d, const Material& m) {
                     // Each byte gets the same value, so 10 turns a whole pixel into 0x0A0A0A0A.
                     for (auto& v : d.MutablePixels()) v = static_cast<uint8_t>(m.GetFloat("_V"));
                   }});
  auto src = RenderTexture::GetTemporary(2, 2);
  auto first = RenderTexture::GetTemporary(2, 2), second = RenderTexture::GetTemporary(2, 2);
  Material material("M", "Test/Fill");
  auto cmd = CommandBufferPool::Get("Test");
  material.SetFloat("_V", 10);
  cmd->Blit(src, first, &material, 0);
  // The material changes between two recordings but nothing has run yet. The first target can end
  // up with 10 and the second with 20 only if each blit kept the values it was recorded with.
  material.SetFloat("_V", 20);
  cmd->Blit(src, second, &material, 0);
  Material missing("M", "Test/Missing");
  // This blit and the next cannot run. Each must log an error and leave the 0x14 bytes of the
  // earlier blit in place.
  cmd->Blit(src, second, &missing, 0);
  cmd->Blit(src, second, &material, 3);
  ScriptableRenderContext context;
  // Read before execution, because recording alone draws nothing; the number must differ once the
  // texture has been written.
  const uint32_t version = second->version();
  context.ExecuteCommandBuffer(*cmd);
  EXPECT_EQ(first->GetPixel32(1, 1), 0x0A0A0A0Au);
  EXPECT_EQ(second->GetPixel32(0, 0), 0x14141414u);
  EXPECT_NE(second->version(), version);
  EXPECT_TRUE(log().Contains(LogLevel::Error, "Command buffer \"Test\": no shader \"Test/Missing\"."));
  EXPECT_TRUE(log().Contains(LogLevel::Error, "Command buffer \"Test\": shader \"Test/Fill\" has no pass 3."));

  // A plain blit scales with bilinear filtering: a 2x1 black-white image stretched to 4x1.
  auto narrow = RenderTexture::GetTemporary(2, 1), wide = RenderTexture::GetTemporary(4, 1);
  // Four bytes per pixel in RGBA order: opaque black, then opaque grey 200.
  narrow->MutablePixels() = {0, 0, 0, 255, 200, 200, 200, 255};
  CommandBufferPool::Release(std::move(cmd));
  cmd = CommandBufferPool::Get("Scale");
  EXPECT_EQ(cmd->size(), 0u);  // a pooled buffer comes back empty
  cmd->Blit(narrow, wide);
  context.ExecuteCommandBuffer(*cmd);
  // The shift keeps the red byte. Target centres map to source positions -0.25, 0.25, 0.75 and
  // 1.25; the outer two clamp to the edge pixels, and the inner ones give 200 * 0.25 = 50 and 200
  // * 0.75 = 150.
  EXPECT_EQ(wide->GetPixel32(0, 0) >> 24, 0u);
  EXPECT_EQ(wide->GetPixel32(1, 0) >> 24, 50u);
  EXPECT_EQ(wide->GetPixel32(2, 0) >> 24, 150u);
  EXPECT_EQ(wide->GetPixel32(3, 0) >> 24, 200u);
}

}  // namespace
}  // namespace vexa::engine
