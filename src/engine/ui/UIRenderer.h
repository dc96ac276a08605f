// The headless drawing of the interface: every active canvas in order into an RGBA frame of the
// screen's size. Nothing is drawn unless a capture asks for it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "engine/Assets.h"
#include "engine/ui/Layout.h"

namespace vexa::engine::ui {

// Straight (not premultiplied) RGBA, rows from the top of the screen down.
struct FrameImage {
  int32_t width = 0, height = 0;
  std::vector<uint8_t> rgba;
  // RGBA at (x, y) with y from the top, packed as 0xRRGGBBAA.
  uint32_t Pixel(int32_t x, int32_t y) const;
};

class ScreenCapture {
 public:
  // Lays out and draws the current interface.
  static FrameImage CaptureFrame();
  // Writes the frame as a PNG (beside the target first, then renamed). Throws IOException.
  static void CaptureScreenshot(const std::string& path);
  // The frame as a texture (rows bottom to top, like every texture).
  static Texture2DPtr CaptureScreenshotAsTexture();
  static void WritePng(const FrameImage& image, const std::string& path);
};

}  // namespace vexa::engine::ui
