// liblualongnumber: signed and unsigned 64-bit integers as Lua values.
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "lua/modules/NativeModules.h"

namespace vexa::lua::modules {

namespace {

// Registry key of the shared metatable, and the type name luaL_checkudata puts in its errors.
// Creation and both type tests must use the same key.
const char* const kMeta = "vexa.longnumber";

// Accepts an optional sign, an optional 0x and then digits up to the end of the text, with no
// blanks. Returns false on malformed or overflowing text and then leaves out untouched.
bool ParseText(const char* s, size_t len, bool targetUnsigned, uint64_t& out) {
  size_t i = 0;
  bool negative = false;
  if (i < len && (s[i] == '-' || s[i] == '+')) negative = s[i++] == '-';
  unsigned base = 10;
  if (i + 1 < len && s[i] == '0' && (s[i + 1] == 'x' || s[i + 1] == 'X')) {
    base = 16;
    i += 2;
  }
  // Catches text without digits: empty, a lone sign or a bare "0x".
  if (i == len) return false;
  uint64_t v = 0;
  for (; i < len; ++i) {
    unsigned d;
    const char c = s[i];
    if (c >= '0' && c <= '9')
      d = static_cast<unsigned>(c - '0');
    else if (base == 16 && c >= 'a' && c <= 'f')
      d = static_cast<unsigned>(c - 'a' + 10);
    else if (base == 16 && c >= 'A' && c <= 'F')
      d = static_cast<unsigned>(c - 'A' + 10);
    else
      return false;
    // Tests for overflow before multiplying. After 1844674407370955161 a final 5 just reaches the
    // uint64 maximum, while a 6 lowers the limit to 1844674407370955160 and is refused.
    if (v > (UINT64_MAX - d) / base) return false;
    v = v * base + d;
  }
  if (targetUnsigned) {
    // "-0" is still accepted as zero.
    if (negative && v != 0) return false;
    out = v;
    return true;
  }
  // Hexadecimal text gives the bit pattern ("0xffffffffffffffff" is -1); decimal is a value.
  if (base == 16 && !negative) {
    out = v;
    return true;
  }
  // The negative side reaches one further, to 2^63, which is the magnitude of INT64_MIN; ~v + 1
  // then gives its bit pattern.
  if (negative ? v > (uint64_t{1} << 63) : v > static_cast<uint64_t>(INT64_MAX)) return false;
  out = negative ? (~v + 1) : v;
  return true;
}

// Reinterprets the bits as two's complement, so all ones read as -1.
int64_t AsSigned(uint64_t bits) {
  int64_t v;
  std::memcpy(&v, &bits, sizeof v);
  return v;
}

// Operands of a binary operator: either side may be a plain number.
void Operands(lua_State* L, uint64_t& a, uint64_t& b, bool& isUnsigned) {
  LongNumber* la = TestLongNumber(L, 1);
  LongNumber* lb = TestLongNumber(L, 2);
  // One unsigned operand makes the whole operation unsigned. A longnumber's bits are then used as
  // they are, so int64 -1 plus uint64 1 wraps to 0, but a plain -1 beside a uint64 raises a range
  // error.
  isUnsigned = (la && la->isUnsigned) || (lb && lb->isUnsigned);
  a = la ? la->bits : CheckInt64Bits(L, 1, isUnsigned);
  b = lb ? lb->bits : CheckInt64Bits(L, 2, isUnsigned);
}

// Sums, differences and products wrap modulo 2^64 and have the same bits for either signedness, so
// unlike DivMod these operators need no signed branch. The flag only decides how the result is
// read.
int Add(lua_State* L) {
  uint64_t a, b;
  bool u;
  Operands(L, a, b, u);
  PushLongNumber(L, a + b, u);
  return 1;
}
int Sub(lua_State* L) {
  uint64_t a, b;
  bool u;
  Operands(L, a, b, u);
  PushLongNumber(L, a - b, u);
  return 1;
}
int Mul(lua_State* L) {
  uint64_t a, b;
  bool u;
  Operands(L, a, b, u);
  PushLongNumber(L, a * b, u);
  return 1;
}
int DivMod(lua_State* L, bool mod) {
  uint64_t a, b;
  bool u;
  Operands(L, a, b, u);
  if (b == 0) return luaL_error(L, "longnumber: division by zero");
  if (u) {
    PushLongNumber(L, mod ? a % b : a / b, true);
  } else {
    // Signed division truncates toward zero: -7 / 2 is -3 and -7 % 2 is -1, where Lua's own % on
    // numbers gives 1.
    const int64_t x = AsSigned(a), y = AsSigned(b);
    // The true quotient, 2^63, does not fit int64, and C++ leaves both / and % undefined for this
    // pair, so the results are given directly.
    if (x == INT64_MIN && y == -1)
      PushLongNumber(L, mod ? 0 : a, false);  // wraps like the hardware
    else
      PushLongNumber(L, static_cast<uint64_t>(mod ? x % y : x / y), false);
  }
  return 1;
}
int Div(lua_State* L) {
  return DivMod(L, false);
}
int Mod(lua_State* L) {
  return DivMod(L, true);
}
int Unm(lua_State* L) {
  LongNumber* a = TestLongNumber(L, 1);
  // Two's complement negation, which keeps the signedness: the negative of uint64 1 is
  // 18446744073709551615.
  PushLongNumber(L, ~a->bits + 1, a->isUnsigned);
  return 1;
}

// Mathematical order across signedness: a negative int64 is below every uint64.
int Compare(lua_State* L) {
  LongNumber* la = TestLongNumber(L, 1);
  LongNumber* lb = TestLongNumber(L, 2);
  if (!la || !lb) return luaL_error(L, "longnumber: compare two longnumbers");
  // Only a signed value can count as negative. With int64 -1 and uint64 1 the flags differ and the
  // first is lower, although its raw bits are larger.
  const bool na = !la->isUnsigned && AsSigned(la->bits) < 0;
  const bool nb = !lb->isUnsigned && AsSigned(lb->bits) < 0;
  if (na != nb) return na ? -1 : 1;
  if (la->bits == lb->bits) return 0;
  return la->bits < lb->bits ? -1 : 1;  // same sign: two's complement order matches
}
// Lua does not call __eq for operands of different types, so a longnumber == 5 is false without
// getting here. An int64 5 and a uint64 5 are equal.
int Eq(lua_State* L) {
  lua_pushboolean(L, Compare(L) == 0);
  return 1;
}
int Lt(lua_State* L) {
  lua_pushboolean(L, Compare(L) < 0);
  return 1;
}
int Le(lua_State* L) {
  lua_pushboolean(L, Compare(L) <= 0);
  return 1;
}

// Base 16 shows the raw bits in 16 digits, so -1 prints as 0xffffffffffffffff, which the int64
// constructor reads back as -1. The longest decimal text has 20 characters and fits the buffer.
void PushText(lua_State* L, const LongNumber& n, int base) {
  char buf[32];
  if (base == 16)
    std::snprintf(buf, sizeof buf, "0x%016llx", static_cast<unsigned long long>(n.bits));
  else if (n.isUnsigned)
    std::snprintf(buf, sizeof buf, "%llu", static_cast<unsigned long long>(n.bits));
  else
    std::snprintf(buf, sizeof buf, "%lld", static_cast<long long>(AsSigned(n.bits)));
  lua_pushstring(L, buf);
}

// Raises a Lua error for any other value, where TestLongNumber returns nullptr.
LongNumber* Check(lua_State* L, int index) {
  return static_cast<LongNumber*>(luaL_checkudata(L, index, kMeta));
}

int ToString(lua_State* L) {
  LongNumber* n = Check(L, 1);
  // Also serves as __tostring, where Lua passes just the value and the base falls back to 10.
  const int base = static_cast<int>(luaL_optinteger(L, 2, 10));
  if (base != 10 && base != 16) return luaL_argerror(L, 2, "base must be 10 or 16");
  PushText(L, *n, base);
  return 1;
}
int Concat(lua_State* L) {
  // Either side may be the longnumber. Both are pushed in order, the other one as it is, and
  // lua_concat joins the two copies.
  for (int i = 1; i <= 2; ++i) {
    if (LongNumber* n = TestLongNumber(L, i))
      PushText(L, *n, 10);
    else
      lua_pushvalue(L, i);
  }
  lua_concat(L, 2);
  return 1;
}
int ToNumber(lua_State* L) {
  LongNumber* n = Check(L, 1);
  // Magnitudes above 2^53 may round: 2^53 + 1 becomes 2^53.
  lua_pushnumber(L, n->isUnsigned ? static_cast<lua_Number>(n->bits) : static_cast<lua_Number>(AsSigned(n->bits)));
  return 1;
}
bool LittleOrder(lua_State* L, int index) {
  const char* order = luaL_optstring(L, index, "big");
  if (std::strcmp(order, "big") == 0) return false;
  if (std::strcmp(order, "little") == 0) return true;
  luaL_argerror(L, index, "order must be 'big' or 'little'");
  return false;
}
int ToBytes(lua_State* L) {
  LongNumber* n = Check(L, 1);
  const bool little = LittleOrder(L, 2);
  char out[8];
  // The value 1 gives seven zero bytes and then 01 in big order. FromBytes with the same order and
  // kind restores the number.
  for (int i = 0; i < 8; ++i) {
    const int shift = little ? 8 * i : 8 * (7 - i);
    out[i] = static_cast<char>((n->bits >> shift) & 0xff);
  }
  lua_pushlstring(L, out, 8);
  return 1;
}
int IsUnsigned(lua_State* L) {
  lua_pushboolean(L, Check(L, 1)->isUnsigned);
  return 1;
}

int Construct(lua_State* L, bool targetUnsigned) {
  // Conversion between kinds keeps the bits and checks no range: uint64 of an int64 -1 is 2^64 -
  // 1, while a plain -1 is refused further down.
  if (LongNumber* n = TestLongNumber(L, 1)) {
    PushLongNumber(L, n->bits, targetUnsigned);
    return 1;
  }
  // The type is compared exactly because lua_isstring would also accept numbers, which must go
  // through the range checks instead.
  if (lua_type(L, 1) == LUA_TSTRING) {
    size_t len;
    const char* s = lua_tolstring(L, 1, &len);
    uint64_t v;
    if (!ParseText(s, len, targetUnsigned, v))
      return luaL_error(L, "longnumber: '%s' is not a valid %s", s, targetUnsigned ? "uint64" : "int64");
    PushLongNumber(L, v, targetUnsigned);
    return 1;
  }
  PushLongNumber(L, CheckInt64Bits(L, 1, targetUnsigned), targetUnsigned);
  return 1;
}
int NewInt64(lua_State* L) {
  return Construct(L, false);
}
int NewUInt64(lua_State* L) {
  return Construct(L, true);
}

int FromBytes(lua_State* L) {
  size_t len;
  const char* s = luaL_checklstring(L, 1, &len);
  const char* kind = luaL_optstring(L, 2, "int64");
  const bool isUnsigned = std::strcmp(kind, "uint64") == 0;
  if (!isUnsigned && std::strcmp(kind, "int64") != 0) return luaL_argerror(L, 2, "kind must be 'int64' or 'uint64'");
  const bool little = LittleOrder(L, 3);
  if (len != 8) return luaL_argerror(L, 1, "8 bytes expected");
  uint64_t v = 0;
  for (int i = 0; i < 8; ++i) {
    // Without the unsigned cast, a byte of 0x80 or more could be sign-extended and set all the
    // bits above it.
    const uint64_t byte = static_cast<unsigned char>(s[i]);
    v |= byte << (little ? 8 * i : 8 * (7 - i));
  }
  PushLongNumber(L, v, isUnsigned);
  return 1;
}

int IsLongNumber(lua_State* L) {
  lua_pushboolean(L, TestLongNumber(L, 1) != nullptr);
  return 1;
}

void EnsureMetatable(lua_State* L) {
  // Leaves the metatable on the stack either way but fills it only on the first call in a state.
  // Values can therefore be pushed by other modules, such as bpack, before this one is opened.
  if (luaL_newmetatable(L, kMeta)) {
    static const luaL_Reg meta[] = {{"__add", Add}, {"__sub", Sub},           {"__mul", Mul},       {"__div", Div},
                                    {"__mod", Mod}, {"__unm", Unm},           {"__eq", Eq},         {"__lt", Lt},
                                    {"__le", Le},   {"__tostring", ToString}, {"__concat", Concat}, {nullptr, nullptr}};
    luaL_register(L, nullptr, meta);
    static const luaL_Reg methods[] = {{"tostring", ToString},
                                       {"tonumber", ToNumber},
                                       {"tobytes", ToBytes},
                                       {"isunsigned", IsUnsigned},
                                       {nullptr, nullptr}};
    lua_newtable(L);
    luaL_register(L, nullptr, methods);
    // Methods live in a table of their own, so n:tobytes() works while the metamethods cannot be
    // reached as fields of a value.
    lua_setfield(L, -2, "__index");
  }
}

}  // namespace

void PushLongNumber(lua_State* L, uint64_t bits, bool isUnsigned) {
  auto* n = static_cast<LongNumber*>(lua_newuserdata(L, sizeof(LongNumber)));
  n->bits = bits;
  n->isUnsigned = isUnsigned;
  EnsureMetatable(L);
  lua_setmetatable(L, -2);
}

LongNumber* TestLongNumber(lua_State* L, int index) {
  void* p = lua_touserdata(L, index);
  // lua_touserdata also returns light userdata, hence the type test. When there is no metatable
  // nothing has been pushed, so the early return leaves the stack balanced.
  if (!p || lua_type(L, index) != LUA_TUSERDATA || !lua_getmetatable(L, index)) return nullptr;
  // Before the first longnumber exists this is nil, which equals no metatable.
  lua_getfield(L, LUA_REGISTRYINDEX, kMeta);
  const bool same = lua_rawequal(L, -1, -2) != 0;
  lua_pop(L, 2);
  return same ? static_cast<LongNumber*>(p) : nullptr;
}

uint64_t CheckInt64Bits(lua_State* L, int index, bool targetUnsigned) {
  // Returned without a range check even if its signedness is not the one asked for.
  if (LongNumber* n = TestLongNumber(L, index)) return n->bits;
  if (lua_type(L, index) != LUA_TNUMBER) {
    luaL_typerror(L, index, "number or longnumber");
    return 0;
  }
  const lua_Number d = lua_tonumber(L, index);
  if (std::floor(d) != d) luaL_argerror(L, index, "number has no integer representation");
  if (targetUnsigned) {
    if (d < 0 || d >= 18446744073709551616.0) luaL_argerror(L, index, "number out of uint64 range");
    // From 2^63 up the value would overflow int64, so it is cast directly.
    return d >= 9223372036854775808.0 ? static_cast<uint64_t>(d) : static_cast<uint64_t>(static_cast<int64_t>(d));
  }
  // The upper bound is exclusive because INT64_MAX has no exact double; the nearest one is 2^63,
  // already too large.
  if (d < -9223372036854775808.0 || d >= 9223372036854775808.0) luaL_argerror(L, index, "number out of int64 range");
  return static_cast<uint64_t>(static_cast<int64_t>(d));
}

void PushInt64Value(lua_State* L, uint64_t bits, bool isUnsigned) {
  // Up to 2^53 every integer is exact in a double, so 2^53 is pushed as a number and 2^53 + 1 as a
  // longnumber. Callers must expect either type.
  constexpr uint64_t kExact = uint64_t{1} << 53;
  if (isUnsigned) {
    if (bits <= kExact) return lua_pushnumber(L, static_cast<lua_Number>(bits));
  } else {
    const int64_t v = AsSigned(bits);
    if (v >= -static_cast<int64_t>(kExact) && v <= static_cast<int64_t>(kExact))
      return lua_pushnumber(L, static_cast<lua_Number>(v));
  }
  PushLongNumber(L, bits, isUnsigned);
}

}  // namespace vexa::lua::modules

extern "C" int luaopen_liblualongnumber(lua_State* L) {
  using namespace vexa::lua::modules;
  static const luaL_Reg fns[] = {{"int64", NewInt64},
                                 {"uint64", NewUInt64},
                                 {"frombytes", FromBytes},
                                 {"islongnumber", IsLongNumber},
                                 {nullptr, nullptr}};
  lua_newtable(L);
  luaL_register(L, nullptr, fns);
  return 1;
}
