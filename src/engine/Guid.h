// 128-bit identifiers: random ones (version 4) for scripts that name saves, requests or
// sessions, and the text form "xxxxxxxx-xxxx-xxxx-xxxx-xxxxxxxxxxxx" in lowercase.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace vexa::engine {

struct Guid {
  std::array<uint8_t, 16> bytes{};

  static Guid NewGuid();
  // The hyphenated form or 32 hexadecimal digits, either case, optionally in braces; nullopt
  // for anything else.
  static std::optional<Guid> TryParse(std::string_view text);
  // As TryParse; a text of another form is a FormatException.
  static Guid Parse(std::string_view text);

  bool IsEmpty() const noexcept;
  std::string ToString() const;
  bool operator==(const Guid&) const = default;
};

}  // namespace vexa::engine
