// A text's mesh: one quad per character as given, glyphs named in the first texture channel, and
// the renderer drawing what the mesh says, so a label that moves its quads moves its glyphs.
#include <gtest/gtest.h>

#include <string>

#include "InterfaceFixture.h"
#include "engine/ui/UIRenderer.h"

namespace vexa::engine::ui::test {
namespace {

using TextMesh = InterfaceFixture;

class ShiftedText : public Text {
 public:
  float shift = 0;

 protected:
  void OnPopulateMesh(VertexHelper& toFill) override {
    Text::OnPopulateMesh(toFill);
    for (int32_t i = 0; i < toFill.currentVertCount(); ++i) {
      UIVertex v;
      toFill.PopulateUIVertex(v, i);
      v.position.x += shift;
      toFill.SetUIVertex(v, i);
    }
  }
};

// The left-most column with a lit pixel, or -1.
int LeftmostLit(const FrameImage& f) {
  for (int x = 0; x < f.width; ++x)
    for (int y = 0; y < f.height; ++y)
      if (f.Pixel(x, y) != 0x000000FFu) return x;
  return -1;
}

TEST_F(TextMesh, HasAQuadPerCharacterAsGivenAndDrawsWhatTheMeshSays) {
  GameObject* canvas = MakeCanvas();
  auto* text = MakeRect(canvas, "Label", {0, 0}, {180, 80})->AddComponent<ShiftedText>();
  text->settings.fontSize = 30;
  text->set_text("a<b>b</b>\nc");
  const VertexHelper& mesh = text->mesh();
  ASSERT_EQ(mesh.currentVertCount(), 11 * 4);
  const auto& layout = text->layout();
  for (int32_t q = 0; q < 11; ++q) {
    const UIVertex& tl = mesh.vertices()[static_cast<size_t>(q) * 4];
    const bool glyph = q == 0 || q == 4 || q == 10;
    EXPECT_EQ(tl.uv0.w, glyph ? 1.0f : 0.0f) << q;
    if (!glyph) continue;
    const GlyphQuad& g = layout.quads[q == 0 ? 0 : q == 4 ? 1 : 2];
    EXPECT_EQ(tl.uv0.x, static_cast<float>(g.glyph)) << q;
    EXPECT_EQ(tl.uv0.y, 30.0f) << q;
    EXPECT_EQ(tl.uv0.z, q == 4 ? 1.0f : 0.0f) << q << ": the bold one";
    EXPECT_EQ(g.sourceIndex, q);
  }
  const int before = LeftmostLit(ScreenCapture::CaptureFrame());
  ASSERT_GT(before, 0);
  text->shift = 30;
  text->SetVerticesDirty();
  EXPECT_NEAR(LeftmostLit(ScreenCapture::CaptureFrame()), before + 30, 1);
}

}  // namespace
}  // namespace vexa::engine::ui::test
