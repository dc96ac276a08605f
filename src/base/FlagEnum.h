// Bitwise operators for flag enumerations, defined in the enumeration's own namespace so that
// argument-dependent lookup finds them:  enum class Flags : int32_t {...};  VEXA_FLAG_ENUM(Flags)
#pragma once

#include <type_traits>

// Defines the bitwise operators of a scoped enumeration by converting to its underlying integer
// type, combining there and casting back. The macro must be expanded at namespace scope, and |=
// and &= come last because they call the | and & defined before them. With flags 1 and 4, | gives
// 5, and 5 & ~4 gives 1 again. The result of & is still of type E, which does not convert to bool,
// so a test compares it with E{}. ~ also sets bits that no enumerator names, so its result is best
// used as a mask for &.
#define VEXA_FLAG_ENUM(E)                                                                                         \
  constexpr E operator|(E a, E b) {                                                                               \
    return static_cast<E>(static_cast<std::underlying_type_t<E>>(a) | static_cast<std::underlying_type_t<E>>(b)); \
  }                                                                                                               \
  constexpr E operator&(E a, E b) {                                                                               \
    return static_cast<E>(static_cast<std::underlying_type_t<E>>(a) & static_cast<std::underlying_type_t<E>>(b)); \
  }                                                                                                               \
  constexpr E operator~(E a) {                                                                                    \
    return static_cast<E>(~static_cast<std::underlying_type_t<E>>(a));                                            \
  }                                                                                                               \
  constexpr E& operator|=(E& a, E b) {                                                                            \
    return a = a | b;                                                                                             \
  }                                                                                                               \
  constexpr E& operator&=(E& a, E b) {                                                                            \
    return a = a & b;                                                                                             \
  }
