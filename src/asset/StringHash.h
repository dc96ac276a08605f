// String hashing helpers of the asset index.
#pragma once

#include <cstdint>
#include <string_view>

namespace vexa::asset {

// h = h * 131 + c over the UTF-16 code units of the UTF-8 text (wrapping), top bit cleared.
// Invalid UTF-8 bytes count as U+FFFD, as a UTF-16 conversion would make them.
inline uint32_t Utf16Hash131(std::string_view s) noexcept {
  uint32_t h = 0;
  const auto* p = reinterpret_cast<const unsigned char*>(s.data());
  const auto* end = p + s.size();
  while (p < end) {
    const unsigned char c = *p;
    if (c < 0x80) {
      h = h * 131u + c;
      ++p;
      continue;
    }
    uint32_t cp = 0xFFFD;
    size_t len = 1;
    auto cont = [&](size_t i) { return p + i < end && (p[i] & 0xC0) == 0x80; };
    if (c >= 0xC2 && c <= 0xDF && cont(1)) {
      cp = ((c & 0x1Fu) << 6) | (p[1] & 0x3Fu);
      len = 2;
    } else if (c >= 0xE0 && c <= 0xEF && cont(1) && cont(2)) {
      const uint32_t v = ((c & 0x0Fu) << 12) | ((p[1] & 0x3Fu) << 6) | (p[2] & 0x3Fu);
      if (v >= 0x800 && (v < 0xD800 || v > 0xDFFF)) {
        cp = v;
        len = 3;
      }
    } else if (c >= 0xF0 && c <= 0xF4 && cont(1) && cont(2) && cont(3)) {
      const uint32_t v = ((c & 0x07u) << 18) | ((p[1] & 0x3Fu) << 12) | ((p[2] & 0x3Fu) << 6) | (p[3] & 0x3Fu);
      if (v >= 0x10000 && v <= 0x10FFFF) {
        cp = v;
        len = 4;
      }
    }
    if (cp >= 0x10000) {
      cp -= 0x10000;
      h = h * 131u + (0xD800u + (cp >> 10));
      h = h * 131u + (0xDC00u + (cp & 0x3FFu));
    } else {
      h = h * 131u + cp;
    }
    p += len;
  }
  return h & 0x7FFFFFFFu;
}

}  // namespace vexa::asset
