// The hasher of string-keyed maps and sets that are searched with a string_view: with
// std::equal_to<> beside it, a lookup needs no temporary std::string.
#pragma once

#include <cstddef>
#include <functional>
#include <string_view>

namespace vexa::base {

struct StringHash {
  using is_transparent = void;
  size_t operator()(std::string_view s) const noexcept { return std::hash<std::string_view>{}(s); }
};

}  // namespace vexa::base
