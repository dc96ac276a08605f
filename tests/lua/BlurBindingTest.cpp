// The blurred backdrop as scripts drive it: a layer added from a script over a drawn screen,
// its settings, and DoBlur showing a new still.
#include <gtest/gtest.h>

#include "HostFixture.h"
#include "engine/RectTransform.h"
#include "engine/ui/Input.h"
#include "engine/ui/UIRenderer.h"
#include "engine/ui/Widgets.h"
#include "ui/InterfaceComponents.h"

namespace vexa::test {
namespace {

// Runs each test on a booted script host with a fixed 200x100 screen, so texture sizes and pixel
// positions can be checked as exact numbers.
class BlurBinding : public HostTest {
 protected:
  void SetUp() override {
    HostTest::SetUp();
    Put("Vexa/Lua/Framework/RequireList.lua", "");
    Boot();
    ui::RegisterInterfaceComponents();
    engine::ui::Screen::Configure(200, 100, 160);
  }
};

TEST_F(BlurBinding, ScriptsBlurTheScreenBehindAModal) {
  auto canvas = engine::CreateUIObject("Canvas");
  canvas->AddComponent<engine::ui::Canvas>();
  auto back = engine::CreateUIObject("Back");
  back->transform()->SetParent(canvas->transform());
  auto* backRt = static_cast<engine::RectTransform*>(back->transform());
  // Anchors from (0,0) to (1,1) tie the image to the whole canvas, giving the blur one uniform
  // green to sample.
  backRt->anchorMin = {0, 0};
  backRt->anchorMax = {1, 1};
  back->AddComponent<engine::ui::Image>()->color = {0, 1, 0, 1};
  auto backdrop = engine::CreateUIObject("Backdrop");
  backdrop->transform()->SetParent(canvas->transform());
  auto* rt = static_cast<engine::RectTransform*>(backdrop->transform());
  rt->anchorMin = {0, 0};
  rt->anchorMax = {1, 1};
  // image and layer are left global because the later Lua and Exec calls read them from separate
  // chunks.
  Exec(R"(
    local go = GameObject.Find("Backdrop")
    image = go:AddComponent("RawImage")
    layer = go:AddComponent("UIBlurLayer")
    layer.downSampleNum = 1
    layer.blurIterations = 2
    layer.blurColor = Color.New(1, 1, 1, 1)
  )");
  Tick();
  EXPECT_EQ(Lua("layer.shaderName"), "UI/UIBlurLayer");
  // One tick is enough to take the still: the layer is then disabled while the image stays enabled
  // to show it.
  EXPECT_EQ(Lua("layer.enabled"), "false");
  EXPECT_EQ(Lua("image.enabled"), "true");
  // With downSampleNum at 1 each side is halved, so 200x100 becomes 100x50.
  EXPECT_EQ(Lua("image.texture.width .. 'x' .. image.texture.height"), "100x50");
  // Blurring uniform green under a white blurColor leaves it unchanged, hence opaque green at the
  // screen's centre.
  EXPECT_EQ(engine::ui::ScreenCapture::CaptureFrame().Pixel(100, 50), 0x00FF00FFu);
  Exec("first = image.texture; layer:DoBlur()");
  // Must be read before the next Tick, which disables the layer again.
  EXPECT_EQ(Lua("layer.enabled"), "true");
  Tick();
  EXPECT_EQ(Lua("layer.enabled"), "false");
  EXPECT_EQ(Lua("image.texture ~= nil"), "true");
}

}  // namespace
}  // namespace vexa::test
