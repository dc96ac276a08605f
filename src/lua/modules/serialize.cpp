// serialize: Lua values to a compact binary string and back.
//
//   serialize.encode(value) -> string      serialize.decode(string) -> value
//
// Encoding: one tag byte per value. 0 nil, 1 false, 2 true, 3 integer (zig-zag varint; used for
// integral numbers within +-2^63), 4 double (8 bytes little-endian), 5 string (varint length,
// bytes), 6 table (varint array count, varint hash count, the array values, then key/value
// pairs). Cycles, functions, userdata and threads are refused; decoding checks every length
// against the data left, so any input gives a value or a Lua error.
#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>

#include "lua/modules/NativeModules.h"

namespace {

constexpr int kMaxDepth = 100;
enum Tag : unsigned char { kNil = 0, kFalse = 1, kTrue = 2, kInt = 3, kDouble = 4, kString = 5, kTable = 6 };

// The output buffer lives in a userdata so a Lua error during encoding frees it.
struct Out {
  std::string bytes;
};
int OutGc(lua_State* L) {
  static_cast<Out*>(lua_touserdata(L, 1))->~Out();
  return 0;
}

void PutVarint(Out& o, uint64_t v) {
  while (v >= 0x80) {
    o.bytes.push_back(static_cast<char>((v & 0x7f) | 0x80));
    v >>= 7;
  }
  o.bytes.push_back(static_cast<char>(v));
}

// seen: absolute index of the table of tables currently being encoded (cycle check).
void Encode(lua_State* L, Out& o, int index, int seen, int depth) {
  if (depth > kMaxDepth) luaL_error(L, "serialize: nesting deeper than %d", kMaxDepth);
  switch (lua_type(L, index)) {
    case LUA_TNIL:
      o.bytes.push_back(kNil);
      return;
    case LUA_TBOOLEAN:
      o.bytes.push_back(lua_toboolean(L, index) ? kTrue : kFalse);
      return;
    case LUA_TNUMBER: {
      const lua_Number d = lua_tonumber(L, index);
      if (std::floor(d) == d && d >= -9223372036854775808.0 && d < 9223372036854775808.0 &&
          !(d == 0 && std::signbit(d))) {
        const auto v = static_cast<int64_t>(d);
        o.bytes.push_back(kInt);
        PutVarint(o, (static_cast<uint64_t>(v) << 1) ^ static_cast<uint64_t>(v >> 63));
      } else {
        o.bytes.push_back(kDouble);
        const uint64_t bits = std::bit_cast<uint64_t>(static_cast<double>(d));
        for (int i = 0; i < 8; ++i) o.bytes.push_back(static_cast<char>((bits >> (8 * i)) & 0xff));
      }
      return;
    }
    case LUA_TSTRING: {
      size_t len;
      const char* s = lua_tolstring(L, index, &len);
      o.bytes.push_back(kString);
      PutVarint(o, len);
      o.bytes.append(s, len);
      return;
    }
    case LUA_TTABLE:
      break;
    default:
      luaL_error(L, "serialize: cannot encode a %s value", luaL_typename(L, index));
      return;
  }
  luaL_checkstack(L, 6, "serialize: nesting too deep");
  if (index < 0) index = lua_gettop(L) + index + 1;
  lua_pushvalue(L, index);
  lua_rawget(L, seen);
  if (!lua_isnil(L, -1)) luaL_error(L, "serialize: cannot encode a table that contains itself");
  lua_pop(L, 1);
  lua_pushvalue(L, index);
  lua_pushboolean(L, 1);
  lua_rawset(L, seen);

  const size_t narr = lua_objlen(L, index);
  size_t nhash = 0;
  lua_pushnil(L);
  while (lua_next(L, index)) {
    lua_pop(L, 1);
    const bool inArray = lua_type(L, -1) == LUA_TNUMBER && [&] {
      const lua_Number k = lua_tonumber(L, -1);
      return std::floor(k) == k && k >= 1 && k <= static_cast<lua_Number>(narr);
    }();
    if (!inArray) ++nhash;
  }
  o.bytes.push_back(kTable);
  PutVarint(o, narr);
  PutVarint(o, nhash);
  for (size_t i = 1; i <= narr; ++i) {
    lua_rawgeti(L, index, static_cast<int>(i));
    Encode(L, o, -1, seen, depth + 1);
    lua_pop(L, 1);
  }
  lua_pushnil(L);
  while (lua_next(L, index)) {
    const bool inArray = lua_type(L, -2) == LUA_TNUMBER && [&] {
      const lua_Number k = lua_tonumber(L, -2);
      return std::floor(k) == k && k >= 1 && k <= static_cast<lua_Number>(narr);
    }();
    if (!inArray) {
      Encode(L, o, -2, seen, depth + 1);
      Encode(L, o, -1, seen, depth + 1);
    }
    lua_pop(L, 1);
  }
  lua_pushvalue(L, index);
  lua_pushnil(L);
  lua_rawset(L, seen);
}

int EncodeFn(lua_State* L) {
  luaL_checkany(L, 1);
  lua_settop(L, 1);
  lua_newtable(L);  // 2: tables being encoded
  void* mem = lua_newuserdata(L, sizeof(Out));
  auto* o = new (mem) Out();
  lua_createtable(L, 0, 1);
  lua_pushcfunction(L, OutGc);
  lua_setfield(L, -2, "__gc");
  lua_setmetatable(L, -2);
  Encode(L, *o, 1, 2, 0);
  lua_pushlstring(L, o->bytes.data(), o->bytes.size());
  return 1;
}

struct In {
  const unsigned char* p;
  size_t len;
  size_t at = 0;
  // Table slots still allowed to be preallocated. Every element takes at least one byte of
  // input, so all tables of one decode together never need more slots than the input has
  // bytes; counts beyond that are a claim, and claims must not buy memory.
  size_t preallocatable = 0;
};

int Preallocate(In& in, uint64_t claimed) {
  const size_t n = static_cast<size_t>(std::min<uint64_t>({claimed, in.preallocatable, uint64_t{INT32_MAX}}));
  in.preallocatable -= n;
  return static_cast<int>(n);
}

[[noreturn]] void Malformed(lua_State* L, const In& in, const char* what) {
  luaL_error(L, "serialize: malformed data at byte %d (%s)", static_cast<int>(in.at), what);
  __builtin_unreachable();
}

uint64_t GetVarint(lua_State* L, In& in) {
  uint64_t v = 0;
  for (int shift = 0; shift < 64; shift += 7) {
    if (in.at >= in.len) Malformed(L, in, "truncated varint");
    const unsigned char b = in.p[in.at++];
    v |= static_cast<uint64_t>(b & 0x7f) << shift;
    if (!(b & 0x80)) return v;
  }
  Malformed(L, in, "varint too long");
}

void Decode(lua_State* L, In& in, int depth) {
  if (depth > kMaxDepth) Malformed(L, in, "nesting too deep");
  luaL_checkstack(L, 4, "serialize: nesting too deep");
  if (in.at >= in.len) Malformed(L, in, "missing value");
  const unsigned char tag = in.p[in.at++];
  switch (tag) {
    case kNil:
      lua_pushnil(L);
      return;
    case kFalse:
      lua_pushboolean(L, 0);
      return;
    case kTrue:
      lua_pushboolean(L, 1);
      return;
    case kInt: {
      const uint64_t z = GetVarint(L, in);
      const auto v = static_cast<int64_t>((z >> 1) ^ (~(z & 1) + 1));
      lua_pushnumber(L, static_cast<lua_Number>(v));
      return;
    }
    case kDouble: {
      if (in.len - in.at < 8) Malformed(L, in, "truncated double");
      uint64_t bits = 0;
      for (int i = 0; i < 8; ++i) bits |= static_cast<uint64_t>(in.p[in.at + i]) << (8 * i);
      in.at += 8;
      lua_pushnumber(L, std::bit_cast<double>(bits));
      return;
    }
    case kString: {
      const uint64_t n = GetVarint(L, in);
      if (n > in.len - in.at) Malformed(L, in, "string runs past the data");
      lua_pushlstring(L, reinterpret_cast<const char*>(in.p + in.at), static_cast<size_t>(n));
      in.at += static_cast<size_t>(n);
      return;
    }
    case kTable: {
      const uint64_t narr = GetVarint(L, in);
      const uint64_t nhash = GetVarint(L, in);
      // Every element takes at least one byte: counts beyond the data left are lies.
      const size_t left = in.len - in.at;
      if (narr > left || nhash > left / 2) Malformed(L, in, "table larger than the data");
      const int arraySlots = Preallocate(in, narr);
      lua_createtable(L, arraySlots, Preallocate(in, nhash));
      for (uint64_t i = 1; i <= narr; ++i) {
        Decode(L, in, depth + 1);
        lua_rawseti(L, -2, static_cast<int>(i));
      }
      for (uint64_t i = 0; i < nhash; ++i) {
        Decode(L, in, depth + 1);
        if (lua_isnil(L, -1) || (lua_type(L, -1) == LUA_TNUMBER && std::isnan(lua_tonumber(L, -1))))
          Malformed(L, in, "invalid table key");
        Decode(L, in, depth + 1);
        lua_rawset(L, -3);
      }
      return;
    }
    default:
      Malformed(L, in, "unknown tag");
  }
}

int DecodeFn(lua_State* L) {
  size_t len;
  const char* s = luaL_checklstring(L, 1, &len);
  In in{reinterpret_cast<const unsigned char*>(s), len, 0, len};
  Decode(L, in, 0);
  if (in.at != in.len) Malformed(L, in, "trailing bytes");
  return 1;
}

}  // namespace

extern "C" int luaopen_serialize(lua_State* L) {
  static const luaL_Reg fns[] = {{"encode", EncodeFn}, {"decode", DecodeFn}, {nullptr, nullptr}};
  lua_newtable(L);
  luaL_register(L, nullptr, fns);
  return 1;
}
