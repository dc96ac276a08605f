// Small PNG images for asset tests.
#pragma once

#include <stb/stb_image_write.h>

#include <cstdint>
#include <vector>

namespace vexa::asset::test {

// A w x h image of one colour (0xRRGGBBAA) whose top-left pixel's red is 1, to see the row order.
inline std::vector<uint8_t> MakePng(int w, int h, uint32_t rgba) {
  std::vector<uint8_t> px(static_cast<size_t>(w * h * 4));
  for (size_t i = 0; i < px.size(); i += 4) {
    px[i] = rgba >> 24;
    px[i + 1] = (rgba >> 16) & 0xFF;
    px[i + 2] = (rgba >> 8) & 0xFF;
    px[i + 3] = rgba & 0xFF;
  }
  px[0] = 1;
  std::vector<uint8_t> out;
  stbi_write_png_to_func(
      [](void* ctx, void* data, int size) {
        auto* v = static_cast<std::vector<uint8_t>*>(ctx);
        v->insert(v->end(), static_cast<uint8_t*>(data), static_cast<uint8_t*>(data) + size);
      },
      &out, w, h, 4, px.data(), w * 4);
  return out;
}

}  // namespace vexa::asset::test
