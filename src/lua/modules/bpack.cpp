// libluabpack: binary packing of integers, floats, doubles and length-prefixed strings.
//
//   bpack.pack(format, ...)          -> string
//   bpack.unpack(format, data [, pos]) -> values..., next position
//
// Format letters: < little-endian, > big-endian (default), = native order;
// b/B int8/uint8, h/H int16/uint16, i/I int32/uint32, l/L int64/uint64 (longnumber on unpack;
// a number or longnumber on pack), f float, d double, s[1|2|4] string with a 1-, 2- or 4-byte
// length prefix (s alone: 4), x one zero byte (skipped on unpack). Blanks are ignored.
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>

#include "lua/modules/NativeModules.h"

namespace {

using vexa::lua::modules::CheckInt64Bits;
using vexa::lua::modules::PushLongNumber;

struct Item {
  char code;
  int size;  // bytes of the value or of the length prefix
};

// Reads the next item at fmt[pos]; returns false at the end. Order switches are applied here.
bool NextItem(lua_State* L, const char* fmt, size_t len, size_t& pos, bool& little, Item& item) {
  // The caller owns pos and little and passes them back on each call, so an order switch holds for
  // all later items until the next switch.
  while (pos < len) {
    const char c = fmt[pos++];
    switch (c) {
      case ' ':
        continue;
      case '<':
        little = true;
        continue;
      case '>':
        little = false;
        continue;
      case '=':
        // Resolved for the machine the host is built for, so data packed this way is not portable
        // between byte orders.
        little = std::endian::native == std::endian::little;
        continue;
      case 'b':
      case 'B':
      case 'x':
        item = {c, 1};
        return true;
      case 'h':
      case 'H':
        item = {c, 2};
        return true;
      case 'i':
      case 'I':
      case 'f':
        item = {c, 4};
        return true;
      case 'l':
      case 'L':
      case 'd':
        item = {c, 8};
        return true;
      case 's': {
        int width = 4;
        // The digit is consumed only if it is a valid width. In "s3" the s gets its default of 4
        // and the 3 is then rejected as an option of its own.
        if (pos < len && (fmt[pos] == '1' || fmt[pos] == '2' || fmt[pos] == '4')) width = fmt[pos++] - '0';
        item = {c, width};
        return true;
      }
      default:
        // luaL_error does not return, so the loop never goes on past a bad letter.
        luaL_error(L, "bpack: invalid format option '%c'", c);
    }
  }
  return false;
}

// Writes the low size bytes of v; size must be at most 8. For 0x1234 in two bytes the big-endian
// shifts are 8 and 0, giving 12 34, and little-endian gives 34 12. Higher bits are dropped, which
// is what narrows a sign-extended negative correctly.
void PutUInt(luaL_Buffer* b, uint64_t v, int size, bool little) {
  char out[8];
  for (int i = 0; i < size; ++i) {
    const int shift = little ? 8 * i : 8 * (size - 1 - i);
    out[i] = static_cast<char>((v >> shift) & 0xff);
  }
  luaL_addlstring(b, out, static_cast<size_t>(size));
}

// Inverse of PutUInt. The caller must have checked that size bytes are there. The result is
// zero-extended, so Unpack restores the sign with a cast.
uint64_t GetUInt(const unsigned char* p, int size, bool little) {
  uint64_t v = 0;
  for (int i = 0; i < size; ++i) {
    const int shift = little ? 8 * i : 8 * (size - 1 - i);
    v |= static_cast<uint64_t>(p[i]) << shift;
  }
  return v;
}

// An integer argument that must fit the field: signed fields take [-2^(n-1), 2^(n-1)),
// unsigned ones [0, 2^n).
uint64_t IntArg(lua_State* L, int arg, int size, bool isSigned) {
  const lua_Number d = luaL_checknumber(L, arg);
  if (std::floor(d) != d) luaL_argerror(L, arg, "integer expected");
  // For one byte the span is 256: signed fields take -128 to 127, unsigned ones 0 to 255. NaN has
  // already failed the floor test, and infinities fail here. Only sizes up to 4 come this way, so
  // every bound and value is exact in a double.
  const double span = std::ldexp(1.0, 8 * size);
  if (isSigned ? (d < -span / 2 || d >= span / 2) : (d < 0 || d >= span))
    luaL_argerror(L, arg, "integer out of range for the field");
  return static_cast<uint64_t>(static_cast<int64_t>(d));
}

int Pack(lua_State* L) {
  size_t flen;
  const char* fmt = luaL_checklstring(L, 1, &flen);
  bool little = false;
  size_t pos = 0;
  // Argument 1 is the format. The index advances only for items that take a value, so x leaves it
  // alone, and surplus arguments are ignored.
  int arg = 2;
  Item item{};
  luaL_Buffer b;
  luaL_buffinit(L, &b);
  while (NextItem(L, fmt, flen, pos, little, item)) {
    switch (item.code) {
      case 'x':
        luaL_addchar(&b, '\0');
        break;
      case 'b':
      case 'h':
      case 'i':
        PutUInt(&b, IntArg(L, arg++, item.size, true), item.size, little);
        break;
      case 'B':
      case 'H':
      case 'I':
        PutUInt(&b, IntArg(L, arg++, item.size, false), item.size, little);
        break;
      case 'l':
        // A plain number is range-checked for the target, but a longnumber gives its bits
        // unchanged, whatever its signedness.
        PutUInt(&b, CheckInt64Bits(L, arg++, false), 8, little);
        break;
      case 'L':
        PutUInt(&b, CheckInt64Bits(L, arg++, true), 8, little);
        break;
      case 'f': {
        // Narrowing rounds to float precision, so 0.1 does not come back as the same number.
        const float f = static_cast<float>(luaL_checknumber(L, arg++));
        PutUInt(&b, std::bit_cast<uint32_t>(f), 4, little);
        break;
      }
      case 'd': {
        const double d = luaL_checknumber(L, arg++);
        PutUInt(&b, std::bit_cast<uint64_t>(d), 8, little);
        break;
      }
      case 's': {
        size_t slen;
        const char* s = luaL_checklstring(L, arg, &slen);
        // The length must fit the prefix: s1 takes at most 255 bytes. The size test keeps the
        // shift below 64.
        if (item.size < 8 && slen >= (uint64_t{1} << (8 * item.size)))
          luaL_argerror(L, arg, "string too long for its length prefix");
        // Advanced only after the checks, so that an error names the right argument.
        ++arg;
        PutUInt(&b, slen, item.size, little);
        luaL_addlstring(&b, s, slen);
        break;
      }
    }
  }
  luaL_pushresult(&b);
  return 1;
}

int Unpack(lua_State* L) {
  size_t flen, dlen;
  const char* fmt = luaL_checklstring(L, 1, &flen);
  const auto* data = reinterpret_cast<const unsigned char*>(luaL_checklstring(L, 2, &dlen));
  const lua_Number start = luaL_optnumber(L, 3, 1);
  // One past the end is allowed, so that the position returned after reading everything can be
  // passed in again: 4 bytes of data accept 1 to 5.
  if (std::floor(start) != start || start < 1 || start > static_cast<lua_Number>(dlen) + 1)
    return luaL_argerror(L, 3, "position out of range");
  size_t at = static_cast<size_t>(start) - 1;
  bool little = false;
  size_t pos = 0;
  int results = 0;
  Item item{};
  while (NextItem(L, fmt, flen, pos, little, item)) {
    // at never exceeds dlen, so the subtraction cannot wrap. For a string this covers only the
    // prefix; its body is checked below.
    if (dlen - at < static_cast<size_t>(item.size))
      return luaL_error(L, "bpack: data too short for '%c' at position %d", item.code, static_cast<int>(at + 1));
    // A long format can give more results than the 20 slots Lua guarantees a C function, so the
    // stack is grown as items are read.
    luaL_checkstack(L, 2, "bpack: too many results");
    const uint64_t raw = GetUInt(data + at, item.size, little);
    // Moved before the switch, so in the string case at is already the first byte of the body.
    at += static_cast<size_t>(item.size);
    switch (item.code) {
      case 'x':
        // Goes straight to the next item, past the count below, because padding yields no result.
        continue;
      case 'b':
        // The cast to the field's own type restores the sign: raw 0xfe is -2 here and 254 for B.
        lua_pushnumber(L, static_cast<int8_t>(raw));
        break;
      case 'B':
        lua_pushnumber(L, static_cast<uint8_t>(raw));
        break;
      case 'h':
        lua_pushnumber(L, static_cast<int16_t>(raw));
        break;
      case 'H':
        lua_pushnumber(L, static_cast<uint16_t>(raw));
        break;
      case 'i':
        lua_pushnumber(L, static_cast<int32_t>(raw));
        break;
      case 'I':
        lua_pushnumber(L, static_cast<uint32_t>(raw));
        break;
      case 'l':
        PushLongNumber(L, raw, false);
        break;
      case 'L':
        PushLongNumber(L, raw, true);
        break;
      case 'f':
        lua_pushnumber(L, std::bit_cast<float>(static_cast<uint32_t>(raw)));
        break;
      case 'd':
        lua_pushnumber(L, std::bit_cast<double>(raw));
        break;
      case 's': {
        // Compared with what is left before the body is touched: a prefix of 5 with 3 bytes
        // remaining raises an error.
        if (raw > dlen - at)
          return luaL_error(L, "bpack: string of %f bytes at position %d runs past the data",
                            static_cast<lua_Number>(raw), static_cast<int>(at + 1));
        lua_pushlstring(L, reinterpret_cast<const char*>(data + at), static_cast<size_t>(raw));
        at += static_cast<size_t>(raw);
        break;
      }
    }
    ++results;
  }
  // Back to Lua's 1-based positions. This is the extra result counted in the return value, and a
  // following call can start from it.
  lua_pushnumber(L, static_cast<lua_Number>(at + 1));
  return results + 1;
}

}  // namespace

extern "C" int luaopen_libluabpack(lua_State* L) {
  // luaL_register reads entries until the null pair, so that must stay last.
  static const luaL_Reg fns[] = {{"pack", Pack}, {"unpack", Unpack}, {nullptr, nullptr}};
  lua_newtable(L);
  luaL_register(L, nullptr, fns);
  return 1;
}
