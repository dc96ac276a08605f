// libluabitwise: 32-bit bitwise operations on Lua numbers. Inputs are integers taken modulo
// 2^32; results are unsigned (0 .. 4294967295), as flags and protocol fields are.
#include <cmath>
#include <cstdint>
#include <cstdio>

#include "lua/modules/NativeModules.h"

namespace {

// The floor test rejects fractions and NaN, the range test the infinities and anything that would
// not fit int64. Going through int64 keeps the conversion defined for negatives and then drops the
// high bits: -1 becomes 0xffffffff.
uint32_t Arg(lua_State* L, int index) {
  const lua_Number d = luaL_checknumber(L, index);
  if (std::floor(d) != d || !(d > -9.2e18 && d < 9.2e18)) luaL_argerror(L, index, "integer expected");
  return static_cast<uint32_t>(static_cast<int64_t>(d));
}

int Push(lua_State* L, uint32_t v) {
  lua_pushnumber(L, static_cast<lua_Number>(v));
  return 1;
}

// Combines the arguments from left to right: band(7, 5, 4) goes 7, 5, 4. The first is required;
// alone, it comes back reduced to 32 bits.
template <class Op>
int Fold(lua_State* L, Op op) {
  const int n = lua_gettop(L);
  uint32_t v = Arg(L, 1);
  for (int i = 2; i <= n; ++i) v = op(v, Arg(L, i));
  return Push(L, v);
}

int Band(lua_State* L) {
  return Fold(L, [](uint32_t a, uint32_t b) { return a & b; });
}
int Bor(lua_State* L) {
  return Fold(L, [](uint32_t a, uint32_t b) { return a | b; });
}
int Bxor(lua_State* L) {
  return Fold(L, [](uint32_t a, uint32_t b) { return a ^ b; });
}
int Bnot(lua_State* L) {
  return Push(L, ~Arg(L, 1));
}

// Counts are taken modulo 32, so 33 shifts by 1. A C++ shift by 32 or more would be undefined.
uint32_t Shift(lua_State* L) {
  return Arg(L, 2) & 31u;
}
int Lshift(lua_State* L) {
  return Push(L, Arg(L, 1) << Shift(L));
}
int Rshift(lua_State* L) {
  return Push(L, Arg(L, 1) >> Shift(L));
}
int Arshift(lua_State* L) {
  // The signed type makes >> copy the top bit: 0x80000000 shifted by 4 gives 0xf8000000.
  const auto v = static_cast<int32_t>(Arg(L, 1));
  return Push(L, static_cast<uint32_t>(v >> Shift(L)));
}
int Rol(lua_State* L) {
  const uint32_t v = Arg(L, 1), s = Shift(L);
  // A count of 0 needs its own case, since the other half would shift by 32. Rotating 0x80000001
  // by 4 gives 0x18.
  return Push(L, s ? (v << s) | (v >> (32 - s)) : v);
}
int Ror(lua_State* L) {
  const uint32_t v = Arg(L, 1), s = Shift(L);
  return Push(L, s ? (v >> s) | (v << (32 - s)) : v);
}
int Test(lua_State* L) {
  lua_pushboolean(L, (Arg(L, 1) & Arg(L, 2)) != 0);
  return 1;
}

// extract(n, field [, width]): width bits starting at bit field.
int Extract(lua_State* L) {
  const uint32_t n = Arg(L, 1), field = Arg(L, 2);
  const uint32_t width = lua_isnoneornil(L, 3) ? 1u : Arg(L, 3);
  // The field is tested first so that 32 - field cannot wrap; field 28 allows widths 1 to 4.
  if (field > 31 || width == 0 || width > 32 - field)
    return luaL_error(L, "bitwise: bit field out of range (field %f, width %f)", (lua_Number)field, (lua_Number)width);
  // Width 32 cannot use the shift, which would be undefined. extract(0xabcd, 4, 8) shifts to 0xabc
  // and masks to 0xbc.
  const uint32_t mask = width == 32 ? 0xffffffffu : ((1u << width) - 1u);
  return Push(L, (n >> field) & mask);
}

// replace(n, v, field [, width]): n with those bits set from v.
int Replace(lua_State* L) {
  const uint32_t n = Arg(L, 1), v = Arg(L, 2), field = Arg(L, 3);
  const uint32_t width = lua_isnoneornil(L, 4) ? 1u : Arg(L, 4);
  if (field > 31 || width == 0 || width > 32 - field)
    return luaL_error(L, "bitwise: bit field out of range (field %f, width %f)", (lua_Number)field, (lua_Number)width);
  const uint32_t mask = width == 32 ? 0xffffffffu : ((1u << width) - 1u);
  // Bits of v above the width are dropped: replace(0xabcd, 0x12, 4, 8) clears to 0xa00d and gives
  // 0xa12d.
  return Push(L, (n & ~(mask << field)) | ((v & mask) << field));
}

int ToHex(lua_State* L) {
  const uint32_t v = Arg(L, 1);
  const int digits = static_cast<int>(luaL_optinteger(L, 2, 8));
  if (digits < 1 || digits > 8) return luaL_argerror(L, 2, "digits must be 1..8");
  char buf[16];
  // Fewer than 8 digits keep the low ones: tohex(0xabcd, 2) is "cd". Eight digits skip the mask,
  // whose shift would be 32.
  std::snprintf(buf, sizeof buf, "%0*x", digits, digits == 8 ? v : v & ((1u << (4 * digits)) - 1u));
  lua_pushstring(L, buf);
  return 1;
}

int ToBit(lua_State* L) {
  return Push(L, Arg(L, 1));
}

}  // namespace

extern "C" int luaopen_libluabitwise(lua_State* L) {
  static const luaL_Reg fns[] = {{"band", Band},     {"bor", Bor},       {"bxor", Bxor},       {"bnot", Bnot},
                                 {"lshift", Lshift}, {"rshift", Rshift}, {"arshift", Arshift}, {"rol", Rol},
                                 {"ror", Ror},       {"test", Test},     {"extract", Extract}, {"replace", Replace},
                                 {"tohex", ToHex},   {"tobit", ToBit},   {nullptr, nullptr}};
  lua_newtable(L);
  // With a null name, luaL_register fills the table on top of the stack and sets no global.
  luaL_register(L, nullptr, fns);
  return 1;
}
