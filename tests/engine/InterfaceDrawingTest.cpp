/*
 * Builds small interface scenes, renders each to a frame image and checks single pixels of it.
 * Rectangles are placed by their offset from the screen centre at (100, 50), and the checks read
 * colours as red, green, blue and alpha from the high byte down. Points are picked just inside or
 * outside an expected edge, so a shifted, unclipped or wrongly ordered image shows up as a wrong
 * colour. The last test follows the same frame into a file and back.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "InterfaceFixture.h"
#include "engine/Assets.h"
#include "engine/ui/UIRenderer.h"
#include "support/TempDir.h"

namespace vexa::engine::ui::test {
namespace {

using Drawing = InterfaceFixture;

// Screen points are y up; frame rows run from the top.
uint32_t PixelAt(const FrameImage& f, int x, int yUp) {
  // In a frame 100 pixels high, yUp 0 is the last row, 99, and yUp 41 is row 58.
  return f.Pixel(x, f.height - 1 - yUp);
}

// A 16x16 texture: a 4-pixel red border around a green centre.
Texture2DPtr BorderedTexture() {
  auto tex = std::make_shared<Texture2D>(16, 16, "bordered");
  std::vector<uint8_t> px(16 * 16 * 4);
  for (int y = 0; y < 16; ++y)
    for (int x = 0; x < 16; ++x) {
      // Columns and rows 0 to 3 and 12 to 15 are border, leaving an 8x8 centre. The pattern is
      // symmetric, so it looks the same whichever way up the rows are read.
      const bool border = x < 4 || y < 4 || x >= 12 || y >= 12;
      uint8_t* p = &px[(y * 16 + x) * 4];
      p[0] = border ? 255 : 0;
      p[1] = border ? 0 : 255;
      p[2] = 0;
      p[3] = 255;
    }
  tex->SetPixels32(std::move(px));
  return tex;
}

TEST_F(Drawing, ImageOfAColourFillsItsRectangleOnABlackScreen) {
  GameObject* canvas = MakeCanvas();
  MakeImage(canvas, "Blue", {-50, 0}, {40, 20}, {0, 0, 1, 1});  // x 30..70, y 40..60
  const FrameImage f = ScreenCapture::CaptureFrame();
  // The size is asserted first because the pixel reads below rely on it.
  ASSERT_EQ(f.width, kWidth);
  ASSERT_EQ(f.height, kHeight);
  EXPECT_EQ(PixelAt(f, 31, 41), 0x0000FFFFu);
  EXPECT_EQ(PixelAt(f, 69, 59), 0x0000FFFFu);
  EXPECT_EQ(PixelAt(f, 28, 50), 0x000000FFu);
  EXPECT_EQ(PixelAt(f, 50, 62), 0x000000FFu);
}

// Plain stretching would enlarge the border with the image, to 4 * 160 / 16 = 40 pixels at the
// sides. Green at x = 26, six pixels in from the left edge, is therefore possible only when the
// border keeps its own 4 pixels.
TEST_F(Drawing, SlicedSpriteKeepsItsBorderWidthAtAnySize) {
  GameObject* canvas = MakeCanvas();
  Image* img = MakeImage(canvas, "Panel", {0, 0}, {160, 80});  // x 20..180, y 10..90
  img->sprite = std::make_shared<Sprite>("bordered", BorderedTexture(), Rect{0, 0, 16, 16});
  img->type = Image::Type::Sliced;
  img->border = {4, 4, 4, 4};
  const FrameImage f = ScreenCapture::CaptureFrame();
  const struct {
    int x, y;
    uint32_t rgba;
  } cases[] = {
      {21, 50, 0xFF0000FF},   // left border, 4 pixels wide
      {23, 50, 0xFF0000FF},   //
      {26, 50, 0x00FF00FF},   // centre right after it
      {100, 11, 0xFF0000FF},  // bottom border
      {100, 16, 0x00FF00FF},  //
      {178, 88, 0xFF0000FF},  // top-right corner
      {175, 85, 0x00FF00FF},  //
  };
  for (const auto& c : cases) EXPECT_EQ(PixelAt(f, c.x, c.y), c.rgba) << c.x << "," << c.y;
}

TEST_F(Drawing, GroupAlphaAndMasksApplyToChildren) {
  GameObject* canvas = MakeCanvas();
  GameObject* faded = MakeRect(canvas, "Faded", {-50, 0}, {80, 80});
  faded->AddComponent<CanvasGroup>()->alpha = 0.5f;
  Image* white = MakeImage(faded, "White", {0, 0}, {40, 40});
  (void)white;
  GameObject* masked = MakeRect(canvas, "Masked", {50, 0}, {20, 20});  // x 140..160
  masked->AddComponent<RectMask2D>();
  MakeImage(masked, "Wide", {0, 0}, {60, 60}, {1, 0, 0, 1});
  const FrameImage f = ScreenCapture::CaptureFrame();
  const uint32_t half = PixelAt(f, 50, 50);
  // White at half alpha over black gives 255 * 0.5 = 127.5, so 128 with one step allowed for
  // rounding. The frame itself stays opaque, as the next check shows.
  EXPECT_NEAR(static_cast<int>(half >> 24), 128, 1);
  EXPECT_EQ(half & 0xFF, 0xFFu);
  EXPECT_EQ(PixelAt(f, 150, 50), 0xFF0000FFu);
  // The red image covers x 120 to 180 and y 20 to 80, the mask only 140 to 160 and 40 to 60. One
  // point tests the clipping sideways, the next one upwards.
  EXPECT_EQ(PixelAt(f, 135, 50), 0x000000FFu);  // inside the image, outside the mask
  EXPECT_EQ(PixelAt(f, 150, 65), 0x000000FFu);

  // A cross-fade scales what is drawn over its duration, leaving the colour alone.
  Image* fading = MakeImage(canvas, "Fading", {0, 40}, {10, 10});  // around (100, 90)
  fading->CrossFadeAlpha(0.0f, 1.0f, false);
  // Thirty frames are half of the one second fade. A frame changes the value by about 4, so the
  // tolerance of 6 allows for being one frame off. The 40 frames after that run past the end.
  Tick(30);
  EXPECT_NEAR(static_cast<int>(PixelAt(ScreenCapture::CaptureFrame(), 100, 90) >> 24), 128, 6);
  Tick(40);
  EXPECT_EQ(PixelAt(ScreenCapture::CaptureFrame(), 100, 90), 0x000000FFu);
  EXPECT_EQ(fading->color.a, 1.0f);
}

// The canvas with the higher order is created first, so drawing in order of creation would put red
// over green at the centre.
TEST_F(Drawing, CanvasesDrawInSortingOrderAndTextLeavesInk) {
  GameObject* top = MakeCanvas("Top", 5);
  GameObject* bottom = MakeCanvas("Bottom", 0);
  MakeImage(top, "Green", {0, 0}, {20, 20}, {0, 1, 0, 1});
  MakeImage(bottom, "Red", {0, 0}, {60, 60}, {1, 0, 0, 1});
  Text* text = MakeRect(bottom, "Label", {-70, 0}, {50, 40})->AddComponent<Text>();
  text->set_text("W");
  text->settings.fontSize = 30;
  text->settings.alignment = TextAnchor::MiddleCenter;
  const FrameImage f = ScreenCapture::CaptureFrame();
  EXPECT_EQ(PixelAt(f, 100, 50), 0x00FF00FFu);
  EXPECT_EQ(PixelAt(f, 80, 50), 0xFF0000FFu);
  // Counts bright pixels within the label's own rectangle, x 5 to 55 and y 30 to 70, which the red
  // image does not reach. A minimum instead of an exact count keeps the check independent of the
  // glyph's precise shape.
  int ink = 0;
  for (int y = 30; y < 70; ++y)
    for (int x = 5; x < 55; ++x) ink += (PixelAt(f, x, y) >> 24) > 128 ? 1 : 0;
  EXPECT_GT(ink, 40);
}

TEST_F(Drawing, ScreenshotIsAPngOfTheFrame) {
  GameObject* canvas = MakeCanvas();
  MakeImage(canvas, "Blue", {0, 0}, {200, 100}, {0, 0, 1, 1});
  vexa::test::TempDir dir;
  const std::string path = (dir / "shots" / "frame.png").string();
  ScreenCapture::CaptureScreenshot(path);
  ASSERT_TRUE(std::filesystem::exists(path));
  // The temporary file beside the target must be gone once the screenshot is in place.
  EXPECT_FALSE(std::filesystem::exists(path + ".temp"));
  const std::string bytes = vexa::test::ReadFile(path);
  Texture2D decoded;
  ASSERT_TRUE(decoded.LoadImage(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()));
  EXPECT_EQ(decoded.width(), kWidth);
  EXPECT_EQ(decoded.height(), kHeight);
  EXPECT_EQ(decoded.GetPixel32(10, 10), ScreenCapture::CaptureScreenshotAsTexture()->GetPixel32(10, 10));
  // The path ends in a separator and so names no file to write, which has to surface as an
  // IOException.
  EXPECT_THROW(ScreenCapture::CaptureScreenshot((dir / "missing-dir-file" / "x" / "").string()), IOException);
}

}  // namespace
}  // namespace vexa::engine::ui::test
