// pb: protocol-buffer wire format for scripts, driven by message description tables.
//
//   local Point = { {1, "x", "sint32"}, {2, "y", "sint32"} }
//   local Msg = { {1, "id", "uint64"}, {2, "name", "string"}, {3, "pos", Point},
//                 {4, "tags", "string", "repeated"}, {5, "ids", "int32", "packed"} }
//   local bytes = pb.encode(Msg, { id = 7, name = "a", pos = { x = 1, y = -2 }, ids = {1, 2} })
//   local t = pb.decode(Msg, bytes)
//
// A field is {number, name, type [, "repeated" | "packed" | "optional"]} or the same with the
// keys number, name, type, repeated, packed. The type is a scalar type name or another
// description table (a nested message). Descriptions are compiled once and cached.
//
// Contents: compiling descriptions (Compile and its cache), --- encoding ---, --- decoding ---,
// then luaopen_pb.
#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "lua/modules/NativeModules.h"

namespace {

using vexa::lua::modules::CheckInt64Bits;
using vexa::lua::modules::PushInt64Value;

// Converts between Lua tables and protobuf wire bytes, steered by description tables that are
// first compiled into Message objects. Both script functions go through CheckMessage, which finds
// or compiles the description, and then recurse over the fields: encoding appends to a string held
// in a Lua userdata, decoding reads a bounded slice and builds tables. Compiled forms live in
// userdata and are shared through a weak-keyed registry table, so luaopen_pb has to set up that
// table and the metatable before anything else runs. Compiling, encoding and decoding all stop at
// the depth limit below.
constexpr int kMaxDepth = 100;
// A field key is the number shifted left by 3 plus the wire type, so 29 bits of number fill a
// 32-bit key exactly.
constexpr uint32_t kMaxFieldNumber = (1u << 29) - 1;
// Only the address matters: it is the registry key of the cache, so it cannot collide with string
// keys.
const char kCacheKey = 0;
const char* const kMessageMeta = "vexa.pb.message";

// The type selects both the wire type and the value conversion. A new entry needs cases in
// EncodeScalar and DecodeValue, and WireType treats it as a varint unless told otherwise.
enum class FType {
  Int32,
  Int64,
  UInt32,
  UInt64,
  SInt32,
  SInt64,
  Bool,
  Enum,
  Fixed32,
  Fixed64,
  SFixed32,
  SFixed64,
  Float,
  Double,
  String,
  Bytes,
  Message,
};

struct TypeName {
  const char* name;
  FType type;
};
// Message is absent because a nested message is given by a description table, not by a name.
constexpr TypeName kTypes[] = {
    {"int32", FType::Int32},     {"int64", FType::Int64},       {"uint32", FType::UInt32},
    {"uint64", FType::UInt64},   {"sint32", FType::SInt32},     {"sint64", FType::SInt64},
    {"bool", FType::Bool},       {"enum", FType::Enum},         {"fixed32", FType::Fixed32},
    {"fixed64", FType::Fixed64}, {"sfixed32", FType::SFixed32}, {"sfixed64", FType::SFixed64},
    {"float", FType::Float},     {"double", FType::Double},     {"string", FType::String},
    {"bytes", FType::Bytes},
};

struct Message;

struct Field {
  uint32_t number = 0;
  std::string name;
  FType type = FType::Int32;
  bool repeated = false;
  // Implies repeated: CompileField sets both together, and EncodeMessage tests packed only after
  // repeated.
  bool packed = false;
  // Set only for FType::Message. Not owned: the userdata environment of the enclosing message
  // keeps the target alive.
  const Message* message = nullptr;
};

struct Message {
  std::vector<Field> fields;  // by number
  std::vector<int> byNumber;  // number -> index + 1, for numbers up to 4096
  // Returns null for an unknown number. Numbers within byNumber are answered by one lookup; others
  // go to a binary search, which relies on the fields being sorted. With fields 1, 2 and 5,
  // byNumber is {0, 1, 2, 0, 0, 3}: Find(5) reads 3 and returns fields[2], Find(4) reads 0 and
  // returns null.
  const Field* Find(uint32_t number) const {
    if (number < byNumber.size()) {
      const int i = byNumber[number];
      return i ? &fields[static_cast<size_t>(i - 1)] : nullptr;
    }
    size_t lo = 0, hi = fields.size();
    while (lo < hi) {
      const size_t mid = (lo + hi) / 2;
      if (fields[mid].number < number)
        lo = mid + 1;
      else
        hi = mid;
    }
    return lo < fields.size() && fields[lo].number == number ? &fields[lo] : nullptr;
  }
};

int MessageGc(lua_State* L) {
  // Lua frees the userdata block itself, so only the destructor runs here, to release the vectors
  // and strings inside.
  static_cast<Message*>(lua_touserdata(L, 1))->~Message();
  return 0;
}

// 0 is a varint, 1 eight bytes, 2 a length followed by that many bytes, 5 four bytes. The decoder
// compares incoming keys with this result, so it must agree with what EncodeScalar writes.
int WireType(FType t) {
  switch (t) {
    case FType::Fixed64:
    case FType::SFixed64:
    case FType::Double:
      return 1;
    case FType::String:
    case FType::Bytes:
    case FType::Message:
      return 2;
    case FType::Fixed32:
    case FType::SFixed32:
    case FType::Float:
      return 5;
    default:
      return 0;
  }
}

const Message* Compile(lua_State* L, int desc, int pending, int depth);

// Field description at the top of the stack, for the message whose userdata is at msgIndex.
void CompileField(lua_State* L, Field& f, int msgIndex, int pending, int depth) {
  // Kept as an absolute index because the pushes below would shift a relative one.
  const int fd = lua_gettop(L);
  if (!lua_istable(L, fd)) luaL_error(L, "pb: a field description must be a table");
  // Leaves exactly one value on the stack, nil if both forms are missing; the positional entry
  // wins over the named key.
  auto get = [&](int pos, const char* key) {
    lua_rawgeti(L, fd, pos);
    if (lua_isnil(L, -1)) {
      lua_pop(L, 1);
      lua_getfield(L, fd, key);
    }
  };
  get(1, "number");
  const lua_Number n = lua_tonumber(L, -1);
  // The range is checked before the cast to uint32_t. NaN fails the floor comparison, and a
  // numeric string such as "3" passes because lua_isnumber accepts it.
  if (!lua_isnumber(L, -1) || std::floor(n) != n || n < 1 || n > kMaxFieldNumber)
    luaL_error(L, "pb: field number must be an integer in 1..%d", static_cast<int>(kMaxFieldNumber));
  f.number = static_cast<uint32_t>(n);
  lua_pop(L, 1);
  get(2, "name");
  // Tests the exact type because lua_tostring would also accept a number and turn it into a name.
  if (lua_type(L, -1) != LUA_TSTRING) luaL_error(L, "pb: field %d has no name", static_cast<int>(f.number));
  f.name = lua_tostring(L, -1);
  lua_pop(L, 1);
  get(3, "type");
  if (lua_istable(L, -1)) {
    f.type = FType::Message;
    // Leaves the nested userdata on the stack above the type table. For a recursive description
    // this may be a message whose fields are still being read, so only its address may be used
    // here.
    f.message = Compile(L, lua_gettop(L), pending, depth + 1);
    // Keep the nested compiled message alive as long as this one.
    lua_getfenv(L, msgIndex);
    // The stack is type table, nested userdata, environment. The userdata is appended to the
    // environment's list, then all three are popped.
    lua_pushvalue(L, -2);
    lua_rawseti(L, -2, static_cast<int>(lua_objlen(L, -2) + 1));
    lua_pop(L, 3);
  } else {
    const char* tn = lua_tostring(L, -1);
    bool found = false;
    for (const auto& t : kTypes)
      if (tn && std::strcmp(tn, t.name) == 0) {
        f.type = t.type;
        found = true;
      }
    if (!found)
      luaL_error(L, "pb: field '%s' has an unknown type '%s'", f.name.c_str(), tn ? tn : luaL_typename(L, -1));
    lua_pop(L, 1);
  }
  lua_rawgeti(L, fd, 4);
  if (const char* label = lua_tostring(L, -1)) {
    if (std::strcmp(label, "repeated") == 0)
      f.repeated = true;
    else if (std::strcmp(label, "packed") == 0)
      f.repeated = f.packed = true;
    else if (std::strcmp(label, "optional") != 0)
      luaL_error(L, "pb: field '%s' has an unknown label '%s'", f.name.c_str(), label);
  }
  lua_pop(L, 1);
  // The named flags can only switch a property on; they do not undo a label given in position 4.
  lua_getfield(L, fd, "repeated");
  if (lua_toboolean(L, -1)) f.repeated = true;
  lua_pop(L, 1);
  lua_getfield(L, fd, "packed");
  if (lua_toboolean(L, -1)) f.repeated = f.packed = true;
  lua_pop(L, 1);
  // Checked after both ways of asking for packed. Strings, bytes and messages already use wire
  // type 2, so the decoder could not tell a packed run from a single value.
  if (f.packed && WireType(f.type) == 2)
    luaL_error(L, "pb: field '%s' of a length-delimited type cannot be packed", f.name.c_str());
}

// Looks the description up in the cache (weak keys: a compiled form lives as long as its
// description table) or in the descriptions being compiled by this call.
bool FindCompiled(lua_State* L, int desc, int pending) {
  // On success the userdata stays on the stack for the caller; on failure the stack is as before.
  // Pending is searched first, since a message still being compiled is not in the cache yet. The
  // lookup goes by table identity, so editing a description after its first use does not change
  // the cached form.
  lua_pushvalue(L, desc);
  lua_rawget(L, pending);
  if (lua_touserdata(L, -1)) return true;
  lua_pop(L, 1);
  lua_pushlightuserdata(L, const_cast<char*>(&kCacheKey));
  lua_rawget(L, LUA_REGISTRYINDEX);
  lua_pushvalue(L, desc);
  lua_rawget(L, -2);
  lua_remove(L, -2);
  if (lua_touserdata(L, -1)) return true;
  lua_pop(L, 1);
  return false;
}

// Compiles the description table at desc and leaves its userdata on the stack. New entries go
// to pending first and reach the cache only when the whole description compiled, so a bad
// description never leaves a half-built entry behind.
const Message* Compile(lua_State* L, int desc, int pending, int depth) {
  // Limits descriptions that nest through distinct tables; one that refers back to itself ends at
  // the pending lookup instead.
  if (depth > kMaxDepth) luaL_error(L, "pb: message descriptions nested too deeply");
  luaL_checkstack(L, 8, "pb: message descriptions nested too deeply");
  if (FindCompiled(L, desc, pending)) return static_cast<Message*>(lua_touserdata(L, -1));
  // The object is constructed before its metatable is attached, so the collector cannot run the
  // destructor on raw memory.
  auto* m = new (lua_newuserdata(L, sizeof(Message))) Message();
  luaL_getmetatable(L, kMessageMeta);
  lua_setmetatable(L, -2);
  // The environment table is private to this message and holds the nested userdata that its fields
  // point to.
  lua_newtable(L);
  lua_setfenv(L, -2);
  const int msg = lua_gettop(L);
  // Registered before the fields are read so a recursive message refers to itself.
  lua_pushvalue(L, desc);
  lua_pushvalue(L, msg);
  lua_rawset(L, pending);
  const size_t n = lua_objlen(L, desc);
  // Sized once up front: CompileField holds a reference to an element while nested descriptions
  // compile, and a reallocation would leave it dangling.
  m->fields.resize(n);
  for (size_t i = 0; i < n; ++i) {
    lua_rawgeti(L, desc, static_cast<int>(i + 1));
    CompileField(L, m->fields[i], msg, pending, depth);
    lua_pop(L, 1);
  }
  // Find's binary search, the duplicate check below and the ascending order of encoded fields
  // depend on this sort. It must also come before the name pointers and byNumber, which refer to
  // final positions.
  std::sort(m->fields.begin(), m->fields.end(), [](const Field& a, const Field& b) { return a.number < b.number; });
  uint32_t maxNumber = 0;
  for (size_t i = 0; i < n; ++i) {
    if (i && m->fields[i].number == m->fields[i - 1].number)
      luaL_error(L, "pb: field number %d is used twice", static_cast<int>(m->fields[i].number));
    // After the sort the last number is the largest.
    maxNumber = m->fields[i].number;
  }
  // Decoded values are stored by name: two fields of one name would meet in one slot (a list
  // appended to a scalar), so a description must name each field once.
  std::vector<const std::string*> names;
  names.reserve(n);
  for (const Field& f : m->fields) names.push_back(&f.name);
  std::sort(names.begin(), names.end(), [](const std::string* a, const std::string* b) { return *a < *b; });
  for (size_t i = 1; i < names.size(); ++i)
    if (*names[i] == *names[i - 1]) luaL_error(L, "pb: field name '%s' is used twice", names[i]->c_str());
  // Small numbers get a direct table; a description with a number above 4096 leaves byNumber empty
  // and uses the binary search for all its fields, so one huge number cannot demand a huge table.
  if (maxNumber <= 4096) {
    m->byNumber.assign(maxNumber + 1, 0);
    for (size_t i = 0; i < n; ++i) m->byNumber[m->fields[i].number] = static_cast<int>(i + 1);
  }
  return m;
}

// The index must be absolute, as the stack grows while it is in use. One extra slot stays on the
// stack after the call.
const Message* CheckMessage(lua_State* L, int index) {
  luaL_checktype(L, index, LUA_TTABLE);
  lua_newtable(L);
  const int pending = lua_gettop(L);
  const Message* m = Compile(L, index, pending, 0);
  lua_pop(L, 1);
  lua_pushlightuserdata(L, const_cast<char*>(&kCacheKey));
  lua_rawget(L, LUA_REGISTRYINDEX);
  lua_pushnil(L);
  while (lua_next(L, pending)) {
    // With cache, key, value on the stack, the key is copied below the value. The rawset then
    // consumes the copy and the value, leaving the original key that lua_next needs.
    lua_pushvalue(L, -2);
    lua_insert(L, -2);
    lua_rawset(L, -4);
  }
  lua_pop(L, 1);
  // Keeps the compiled form referenced until the call returns.
  lua_pushvalue(L, index);
  // If the description was already cached, pending is empty and this yields nil; the cache entry
  // then keeps the form alive while the description itself is on the stack.
  lua_rawget(L, pending);
  lua_replace(L, pending);
  return m;
}

// --- encoding -------------------------------------------------------------------------------

struct Out {
  std::string bytes;
};
int OutGc(lua_State* L) {
  static_cast<Out*>(lua_touserdata(L, 1))->~Out();
  return 0;
}

// Writes seven bits per byte, lowest first, with the high bit set on all but the last. 300 gives
// 0xAC 0x02: 44 with the high bit, then 300 >> 7 = 2. Zero still takes one byte.
void PutVarint(std::string& o, uint64_t v) {
  while (v >= 0x80) {
    o.push_back(static_cast<char>((v & 0x7f) | 0x80));
    v >>= 7;
  }
  o.push_back(static_cast<char>(v));
}
// Little-endian regardless of the host, since the bytes come from shifts rather than a memory
// copy.
void PutFixed(std::string& o, uint64_t v, int size) {
  for (int i = 0; i < size; ++i) o.push_back(static_cast<char>((v >> (8 * i)) & 0xff));
}

// Expects the offending value on top of the stack, as its type name goes into the message.
[[noreturn]] void BadValue(lua_State* L, const Field& f, const char* what) {
  luaL_error(L, "pb.encode: field '%s': %s (got %s)", f.name.c_str(), what, luaL_typename(L, -1));
  __builtin_unreachable();
}

int64_t IntValue(lua_State* L, const Field& f, double lo, double hi) {
  if (lua_type(L, -1) != LUA_TNUMBER) BadValue(L, f, "number expected");
  const lua_Number d = lua_tonumber(L, -1);
  // Both bounds are inclusive. NaN fails the floor test and infinities fail the range, so the cast
  // below is defined.
  if (std::floor(d) != d || d < lo || d > hi) BadValue(L, f, "integer out of range");
  return static_cast<int64_t>(d);
}

void EncodeMessage(lua_State* L, std::string& o, const Message& m, int table, int depth);

// The value on top of the stack, without its key.
void EncodeScalar(lua_State* L, std::string& o, const Field& f, int depth) {
  switch (f.type) {
    case FType::Int32:
    case FType::Enum:
      // A negative value is sign-extended to 64 bits and takes ten bytes: -1 becomes nine 0xFF
      // bytes and 0x01.
      PutVarint(o, static_cast<uint64_t>(IntValue(L, f, -2147483648.0, 2147483647.0)));
      break;
    case FType::UInt32:
      PutVarint(o, static_cast<uint64_t>(IntValue(L, f, 0, 4294967295.0)));
      break;
    case FType::SInt32: {
      const auto v = static_cast<int32_t>(IntValue(L, f, -2147483648.0, 2147483647.0));
      // Zig-zag keeps small negative numbers short. For -2 the shift gives 0xFFFFFFFC and the sign
      // mask is 0xFFFFFFFF, so the XOR is 3; likewise -1 gives 1 and 1 gives 2.
      PutVarint(o, (static_cast<uint32_t>(v) << 1) ^ static_cast<uint32_t>(v >> 31));
      break;
    }
    case FType::Int64:
      PutVarint(o, CheckInt64Bits(L, lua_gettop(L), false));
      break;
    case FType::UInt64:
      PutVarint(o, CheckInt64Bits(L, lua_gettop(L), true));
      break;
    case FType::SInt64: {
      const auto v = static_cast<int64_t>(CheckInt64Bits(L, lua_gettop(L), false));
      PutVarint(o, (static_cast<uint64_t>(v) << 1) ^ static_cast<uint64_t>(v >> 63));
      break;
    }
    case FType::Bool:
      // Strict on purpose of meaning: 0 is true in Lua, so taking any value by truthiness would
      // encode 0 as true.
      if (!lua_isboolean(L, -1)) BadValue(L, f, "boolean expected");
      o.push_back(lua_toboolean(L, -1) ? 1 : 0);
      break;
    case FType::Fixed32:
      PutFixed(o, static_cast<uint64_t>(IntValue(L, f, 0, 4294967295.0)), 4);
      break;
    case FType::SFixed32:
      PutFixed(o, static_cast<uint32_t>(IntValue(L, f, -2147483648.0, 2147483647.0)), 4);
      break;
    case FType::Fixed64:
      PutFixed(o, CheckInt64Bits(L, lua_gettop(L), true), 8);
      break;
    case FType::SFixed64:
      PutFixed(o, CheckInt64Bits(L, lua_gettop(L), false), 8);
      break;
    case FType::Float:
      if (lua_type(L, -1) != LUA_TNUMBER) BadValue(L, f, "number expected");
      PutFixed(o, std::bit_cast<uint32_t>(static_cast<float>(lua_tonumber(L, -1))), 4);
      break;
    case FType::Double:
      if (lua_type(L, -1) != LUA_TNUMBER) BadValue(L, f, "number expected");
      PutFixed(o, std::bit_cast<uint64_t>(static_cast<double>(lua_tonumber(L, -1))), 8);
      break;
    case FType::String:
    case FType::Bytes: {
      if (lua_type(L, -1) != LUA_TSTRING) BadValue(L, f, "string expected");
      size_t len;
      const char* s = lua_tolstring(L, -1, &len);
      PutVarint(o, len);
      o.append(s, len);
      break;
    }
    case FType::Message: {
      if (!lua_istable(L, -1)) BadValue(L, f, "table expected");
      // The body's size is unknown until it is written, so it goes straight into the output and
      // its length is inserted in front afterwards.
      const size_t start = o.size();
      EncodeMessage(L, o, *f.message, lua_gettop(L), depth + 1);
      std::string len;
      PutVarint(len, o.size() - start);
      o.insert(start, len);
      break;
    }
  }
}

// Fields come out in ascending number order, whatever the order in the table. Keys of the table
// that the description does not name are ignored.
void EncodeMessage(lua_State* L, std::string& o, const Message& m, int table, int depth) {
  // Also what stops a value table that contains itself through a recursive description.
  if (depth > kMaxDepth) luaL_error(L, "pb.encode: messages nested deeper than %d", kMaxDepth);
  luaL_checkstack(L, 4, "pb.encode: messages nested too deeply");
  for (const Field& f : m.fields) {
    // Unlike the raw list reads below, this honours __index, so values supplied by a metatable are
    // encoded too.
    lua_getfield(L, table, f.name.c_str());
    if (lua_isnil(L, -1)) {
      lua_pop(L, 1);
      continue;
    }
    if (!f.repeated) {
      PutVarint(o, (static_cast<uint64_t>(f.number) << 3) | static_cast<uint64_t>(WireType(f.type)));
      EncodeScalar(L, o, f, depth);
      lua_pop(L, 1);
      continue;
    }
    if (!lua_istable(L, -1)) BadValue(L, f, "table of values expected for a repeated field");
    const int list = lua_gettop(L);
    const size_t n = lua_objlen(L, list);
    if (f.packed) {
      // An empty list writes nothing, packed or not, so decoding gives nil for that field rather
      // than an empty table.
      if (n == 0) {
        lua_pop(L, 1);
        continue;
      }
      // A packed run carries wire type 2 whatever its elements are. Field 5 with {1, 2} as int32
      // becomes 0x2A, 0x02, 0x01, 0x02: key, length, two values.
      PutVarint(o, (static_cast<uint64_t>(f.number) << 3) | 2u);
      const size_t start = o.size();
      for (size_t i = 1; i <= n; ++i) {
        lua_rawgeti(L, list, static_cast<int>(i));
        EncodeScalar(L, o, f, depth);
        lua_pop(L, 1);
      }
      std::string len;
      PutVarint(len, o.size() - start);
      o.insert(start, len);
    } else {
      for (size_t i = 1; i <= n; ++i) {
        lua_rawgeti(L, list, static_cast<int>(i));
        PutVarint(o, (static_cast<uint64_t>(f.number) << 3) | static_cast<uint64_t>(WireType(f.type)));
        EncodeScalar(L, o, f, depth);
        lua_pop(L, 1);
      }
    }
    lua_pop(L, 1);
  }
}

int Encode(lua_State* L) {
  luaL_checktype(L, 2, LUA_TTABLE);
  // Drops extra arguments so that the value table is at index 2 and later pushes start at 3.
  lua_settop(L, 2);
  const Message* m = CheckMessage(L, 1);
  // The buffer sits in a userdata with __gc, so it is released even when a bad value raises a Lua
  // error that unwinds past this function.
  auto* out = new (lua_newuserdata(L, sizeof(Out))) Out();
  lua_createtable(L, 0, 1);
  lua_pushcfunction(L, OutGc);
  lua_setfield(L, -2, "__gc");
  lua_setmetatable(L, -2);
  EncodeMessage(L, out->bytes, *m, 2, 0);
  lua_pushlstring(L, out->bytes.data(), out->bytes.size());
  return 1;
}

// --- decoding -------------------------------------------------------------------------------

struct In {
  // Start of the whole input, also for nested slices. Since end and at are offsets from it, error
  // positions count from the first byte of the input. The reader keeps at <= end, which the
  // subtractions below rely on.
  const unsigned char* p;
  size_t end;
  size_t at;
};

[[noreturn]] void Malformed(lua_State* L, const In& in, const char* what) {
  luaL_error(L, "pb.decode: %s at byte %d", what, static_cast<int>(in.at));
  __builtin_unreachable();
}

uint64_t GetVarint(lua_State* L, In& in) {
  uint64_t v = 0;
  for (int shift = 0; shift < 70; shift += 7) {
    if (in.at >= in.end) Malformed(L, in, "truncated varint");
    const unsigned char b = in.p[in.at++];
    // The tenth byte has room for bit 63 only, so any other payload bit would be lost. A
    // continuation bit there ends the loop and is refused below.
    if (shift == 63 && (b & 0x7e)) Malformed(L, in, "varint overflows 64 bits");
    v |= static_cast<uint64_t>(b & 0x7f) << shift;
    if (!(b & 0x80)) return v;
  }
  Malformed(L, in, "varint longer than 10 bytes");
}

uint64_t GetFixed(lua_State* L, In& in, int size) {
  // Compares with the bytes left instead of adding to the position.
  if (in.end - in.at < static_cast<size_t>(size)) Malformed(L, in, "truncated fixed-size value");
  uint64_t v = 0;
  for (int i = 0; i < size; ++i) v |= static_cast<uint64_t>(in.p[in.at + i]) << (8 * i);
  in.at += static_cast<size_t>(size);
  return v;
}

size_t GetLength(lua_State* L, In& in) {
  const uint64_t n = GetVarint(L, in);
  // A claimed length can be close to 2^64, where in.at + n would wrap around; the subtraction
  // cannot. Callers may then add the result to in.at.
  if (n > in.end - in.at) Malformed(L, in, "length runs past the data");
  return static_cast<size_t>(n);
}

void DecodeMessage(lua_State* L, In in, const Message& m, int depth);

// Pushes one value of the field's type.
void DecodeValue(lua_State* L, In& in, const Field& f, int depth) {
  switch (f.type) {
    case FType::Int32:
    case FType::Enum:
      // Keeps the low 32 bits, which undoes the encoder's sign extension: the ten-byte form of -1
      // comes back as -1.
      lua_pushnumber(L, static_cast<int32_t>(GetVarint(L, in)));
      break;
    case FType::UInt32:
      lua_pushnumber(L, static_cast<uint32_t>(GetVarint(L, in)));
      break;
    case FType::SInt32: {
      const auto z = static_cast<uint32_t>(GetVarint(L, in));
      // Undoes the zig-zag: ~(z & 1) + 1 is all ones for odd z and 0 for even. For z = 3 this is 1
      // ^ 0xFFFFFFFF, which is -2.
      lua_pushnumber(L, static_cast<int32_t>((z >> 1) ^ (~(z & 1) + 1)));
      break;
    }
    case FType::Int64:
      PushInt64Value(L, GetVarint(L, in), false);
      break;
    case FType::UInt64:
      PushInt64Value(L, GetVarint(L, in), true);
      break;
    case FType::SInt64: {
      const uint64_t z = GetVarint(L, in);
      PushInt64Value(L, (z >> 1) ^ (~(z & 1) + 1), false);
      break;
    }
    case FType::Bool:
      lua_pushboolean(L, GetVarint(L, in) != 0);
      break;
    case FType::Fixed32:
      lua_pushnumber(L, static_cast<uint32_t>(GetFixed(L, in, 4)));
      break;
    case FType::SFixed32:
      lua_pushnumber(L, static_cast<int32_t>(static_cast<uint32_t>(GetFixed(L, in, 4))));
      break;
    case FType::Fixed64:
      PushInt64Value(L, GetFixed(L, in, 8), true);
      break;
    case FType::SFixed64:
      PushInt64Value(L, GetFixed(L, in, 8), false);
      break;
    case FType::Float:
      lua_pushnumber(L, std::bit_cast<float>(static_cast<uint32_t>(GetFixed(L, in, 4))));
      break;
    case FType::Double:
      lua_pushnumber(L, std::bit_cast<double>(GetFixed(L, in, 8)));
      break;
    case FType::String:
    case FType::Bytes: {
      const size_t n = GetLength(L, in);
      lua_pushlstring(L, reinterpret_cast<const char*>(in.p + in.at), n);
      in.at += n;
      break;
    }
    case FType::Message: {
      const size_t n = GetLength(L, in);
      // The slice starts after the length and ends n bytes later. DecodeMessage takes it by value,
      // so this reader has to step over the body itself.
      DecodeMessage(L, In{in.p, in.at + n, in.at}, *f.message, depth + 1);
      in.at += n;
      break;
    }
  }
}

void Append(lua_State* L, int list) {
  // Pops the value on top. The list index must be absolute, because the value lies above the list.
  lua_rawseti(L, list, static_cast<int>(lua_objlen(L, list) + 1));
}

void Skip(lua_State* L, In& in, int wire) {
  switch (wire) {
    case 0:
      GetVarint(L, in);
      break;
    case 1:
      GetFixed(L, in, 8);
      break;
    case 2:
      // The right side is evaluated first, so the length is added to the position after the length
      // varint.
      in.at += GetLength(L, in);
      break;
    case 5:
      GetFixed(L, in, 4);
      break;
    case 3:
    case 4:
      Malformed(L, in, "groups are not supported");
    default:
      Malformed(L, in, "invalid wire type");
  }
}

// Leaves one new table on the stack. Fields that do not occur in the input stay nil; no defaults
// are filled in.
void DecodeMessage(lua_State* L, In in, const Message& m, int depth) {
  if (depth > kMaxDepth) Malformed(L, in, "messages nested too deeply");
  luaL_checkstack(L, 6, "pb.decode: messages nested too deeply");
  lua_newtable(L);
  const int table = lua_gettop(L);
  while (in.at < in.end) {
    const uint64_t key = GetVarint(L, in);
    const int wire = static_cast<int>(key & 7);
    const uint64_t number = key >> 3;
    // Tested while still 64 bits wide: narrowing first would turn 2^32 + 1 into field 1.
    if (number == 0 || number > kMaxFieldNumber) Malformed(L, in, "invalid field number");
    const Field* f = m.Find(static_cast<uint32_t>(number));
    if (!f) {
      // Unknown fields are stepped over, still bounds-checked, so data with fields the description
      // lacks can be read.
      Skip(L, in, wire);
      continue;
    }
    const int expected = WireType(f->type);
    if (f->repeated) {
      // Values of a repeated field may be scattered over the input, so an existing list is fetched
      // and extended.
      lua_getfield(L, table, f->name.c_str());
      if (lua_isnil(L, -1)) {
        lua_pop(L, 1);
        lua_newtable(L);
        // lua_setfield pops one copy; the other stays as the list in use.
        lua_pushvalue(L, -1);
        lua_setfield(L, table, f->name.c_str());
      }
      const int list = lua_gettop(L);
      if (wire == 2 && expected != 2) {
        // Packed scalars; accepted whether or not the description says packed.
        const size_t n = GetLength(L, in);
        In part{in.p, in.at + n, in.at};
        // A value that crosses the end of the run is reported as truncated even if more input
        // follows.
        while (part.at < part.end) {
          DecodeValue(L, part, *f, depth);
          Append(L, list);
        }
        in.at += n;
      } else if (wire == expected) {
        DecodeValue(L, in, *f, depth);
        Append(L, list);
      } else {
        Malformed(L, in, ("wrong wire type for field '" + f->name + "'").c_str());
      }
      lua_pop(L, 1);
      continue;
    }
    if (wire != expected) Malformed(L, in, ("wrong wire type for field '" + f->name + "'").c_str());
    DecodeValue(L, in, *f, depth);
    // If a non-repeated field occurs more than once, the last one replaces the earlier value,
    // nested messages included.
    lua_setfield(L, table, f->name.c_str());
  }
}

int Decode(lua_State* L) {
  const Message* m = CheckMessage(L, 1);
  size_t len;
  const char* s = luaL_checklstring(L, 2, &len);
  // The string stays on the stack as argument 2, so the pointer remains valid during decoding.
  DecodeMessage(L, In{reinterpret_cast<const unsigned char*>(s), len, 0}, *m, 0);
  return 1;
}

}  // namespace

extern "C" int luaopen_pb(lua_State* L) {
  // Pushes the metatable whether it is new or already registered, hence the single pop afterwards.
  if (luaL_newmetatable(L, kMessageMeta)) {
    lua_pushcfunction(L, MessageGc);
    lua_setfield(L, -2, "__gc");
  }
  lua_pop(L, 1);
  lua_pushlightuserdata(L, const_cast<char*>(&kCacheKey));
  lua_rawget(L, LUA_REGISTRYINDEX);
  // An existing cache is kept when the module is opened again in the same Lua state.
  if (!lua_istable(L, -1)) {
    lua_pop(L, 1);
    lua_pushlightuserdata(L, const_cast<char*>(&kCacheKey));
    lua_newtable(L);
    lua_createtable(L, 0, 1);
    lua_pushliteral(L, "k");
    lua_setfield(L, -2, "__mode");
    lua_setmetatable(L, -2);
    lua_rawset(L, LUA_REGISTRYINDEX);
  } else {
    lua_pop(L, 1);
  }
  static const luaL_Reg fns[] = {{"encode", Encode}, {"decode", Decode}, {nullptr, nullptr}};
  lua_newtable(L);
  luaL_register(L, nullptr, fns);
  return 1;
}
