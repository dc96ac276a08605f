/*
 * Makes random identifiers and converts them to and from hexadecimal text. TryParse and ToString
 * both go through the bytes in array order, high digit first, so text written by one reads back as
 * an equal value through the other. Parse relies on TryParse and turns an empty result into an
 * exception.
 */
#include "engine/Guid.h"

#include <mutex>
#include <random>

#include "base/Exceptions.h"

namespace vexa::engine {

namespace {

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

Guid Guid::NewGuid() {
  // One generator seeded from the system's entropy; identifiers, not secrets.
  static std::mutex mutex;
  static std::mt19937_64 generator{std::random_device{}()};
  Guid g;
  {
    // The generator is shared by all callers and is not thread-safe, so both 64-bit draws happen
    // under the lock.
    std::lock_guard lock(mutex);
    for (size_t i = 0; i < 16; i += 8) {
      const uint64_t v = generator();
      for (size_t k = 0; k < 8; ++k) g.bytes[i + k] = static_cast<uint8_t>(v >> (8 * k));
    }
  }
  g.bytes[6] = static_cast<uint8_t>((g.bytes[6] & 0x0f) | 0x40);  // version 4
  g.bytes[8] = static_cast<uint8_t>((g.bytes[8] & 0x3f) | 0x80);  // the standard variant
  return g;
}

std::optional<Guid> Guid::TryParse(std::string_view text) {
  if (text.size() == 38 && text.front() == '{' && text.back() == '}') text = text.substr(1, 36);
  const bool hyphens = text.size() == 36;
  if (!hyphens && text.size() != 32) return std::nullopt;
  Guid g;
  // Counts hexadecimal digits apart from i, so hyphens do not shift the byte position.
  size_t digit = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    if (hyphens && (i == 8 || i == 13 || i == 18 || i == 23)) {
      if (text[i] != '-') return std::nullopt;
      continue;
    }
    const int v = HexValue(text[i]);
    if (v < 0) return std::nullopt;
    // Even digits fill the high half of a byte and odd ones the low half: "a7" gives 0xa0, then
    // 0xa7.
    g.bytes[digit / 2] = static_cast<uint8_t>(g.bytes[digit / 2] | (digit % 2 ? v : v << 4));
    ++digit;
  }
  return g;
}

Guid Guid::Parse(std::string_view text) {
  if (auto g = TryParse(text)) return *g;
  throw FormatException("Unrecognized Guid format: \"" + std::string(text.substr(0, 64)) + "\"");
}

bool Guid::IsEmpty() const noexcept {
  for (uint8_t b : bytes)
    if (b) return false;
  return true;
}

std::string Guid::ToString() const {
  static const char kDigits[] = "0123456789abcdef";
  std::string s;
  s.reserve(36);
  for (size_t i = 0; i < 16; ++i) {
    if (i == 4 || i == 6 || i == 8 || i == 10) s += '-';
    s += kDigits[bytes[i] >> 4];
    s += kDigits[bytes[i] & 0xf];
  }
  return s;
}

}  // namespace vexa::engine
