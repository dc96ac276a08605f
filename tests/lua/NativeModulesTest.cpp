// The native modules on good and malformed input.
#include <gtest/gtest.h>

#include "LuaTestSupport.h"
#include "lua/modules/NativeModules.h"

namespace vexa::test {
namespace {

// Drives the native Lua modules from short scripts, on valid input and on input they must refuse.
// The fixture opens the modules in a new state for each case; Run expects a chunk to finish
// without an error, and Fails expects an error whose message contains a given fragment. Both go
// through ErrorOf, which turns a raised Lua error into text. The memory cases use no fixture: they
// build their own states with a cap, because the limit is part of what they check.
class NativeModules : public ::testing::Test {
 protected:
  void SetUp() override { lua::modules::OpenNativeLibraries(state, true); }
  // The scripts check themselves with assert; a failed one comes back as its message, which is
  // then compared with the empty string.
  void Run(const std::string& code) {
    SCOPED_TRACE(code);
    EXPECT_EQ(ErrorOf(state, code), "");
  }
  // A chunk that raises nothing also fails here, since its empty message cannot contain the
  // fragment.
  void Fails(const std::string& code, const std::string& fragment) {
    SCOPED_TRACE(code);
    const std::string err = ErrorOf(state, code);
    EXPECT_NE(err.find(fragment), std::string::npos) << "error was: '" << err << "'";
  }
  lua::bind::LuaState state;
};

TEST_F(NativeModules, SystemLibrariesAreOpenedUnderTheirNames) {
  // The socket cores are only registered in package.preload until required, while cjson and lpeg
  // are already in package.loaded. With path and cpath empty, the standard file searchers have
  // nothing to try. The parentheses around ltn12.sink.table keep only its first result; the second
  // would otherwise reach pump.all as its step argument.
  Run(R"(
    assert(package.preload["socket.core"] and package.preload["mime.core"])
    assert(package.loaded["socket.core"] == nil)
    local socket = require "socket.core"
    assert(type(socket.gettime()) == "number")
    assert(require("mime.core").b64("vexa") == "dmV4YQ==")
    local cjson = package.loaded["cjson"]
    assert(cjson.encode({1, 2}) == "[1,2]")
    assert(cjson.decode('{"a":[true]}').a[1] == true)
    assert(package.loaded["cjson.safe"].decode("{bad") == nil)
    local lpeg = package.loaded["lpeg"]
    assert(lpeg.match(lpeg.C(lpeg.R("az")^1), "town42") == "town")
    assert(require("bit").band(0xff, 0x0f) == 15)
    assert(ffi == nil and package.loaded.ffi == nil)
    assert(package.path == "" and package.cpath == "")
    -- The usual entry points of LuaSocket, its Lua halves compiled in.
    local sock = require "socket"
    assert(sock == require("socket.core") and type(sock.gettime()) == "number" and sock.tcp and sock.sink)
    assert(require("mime").b64("vexa") == "dmV4YQ==")
    local ltn12 = require "ltn12"
    local out = {}
    ltn12.pump.all(ltn12.source.string("town"), (ltn12.sink.table(out)))
    assert(table.concat(out) == "town")
  )");
}

// The state's memory cap: a script that allocates without bound gets "not enough memory", the
// state stays usable, and the use goes back down once the garbage is collected.
TEST(ScriptMemory, AllocationPastTheCapIsAScriptError) {
  // 32 shifted left by 20 is 33,554,432 bytes, that is 32 MiB.
  lua::bind::LuaState capped(size_t{32} << 20);
  EXPECT_EQ(capped.MemoryLimit(), size_t{32} << 20);
  // Appending i makes every string different. Equal strings would be shared by Lua, and then only
  // the table itself would grow.
  const std::string error = ErrorOf(capped, "local t = {} for i = 1, 1e9 do t[i] = string.rep('x', 64) .. i end");
  EXPECT_NE(error.find("not enough memory"), std::string::npos) << error;
  // The table was local to the failed chunk, so nothing refers to it any more and a full
  // collection can free it before the use is measured.
  lua_gc(capped.L(), LUA_GCCOLLECT, 0);
  EXPECT_LT(capped.MemoryUsed(), size_t{4} << 20);
  // A new allocation must succeed after the failure, not just the collection.
  EXPECT_EQ(Eval(capped, "return #string.rep('y', 1000)"), "1000");
}

// Counts in the input are claims: they must not buy memory beyond what the input can fill.
TEST(SerializeInput, NestedCountClaimsDoNotAmplifyMemory) {
  // The cap is what tells the outcomes apart: a decoder that reserved memory for each claim would
  // hit it.
  lua::bind::LuaState capped(size_t{64} << 20);
  lua::modules::OpenNativeLibraries(capped, false);
  // varint writes seven bits at a time, low bits first: 300 becomes 172 and 2. Each layer is the
  // table tag 6, an array count equal to the bytes it wraps, and a zero count of keyed pairs. At
  // LuaJIT's eight bytes a slot, a claim of about 2^20 would reserve 8 MiB, and 60 nested ones
  // about 480 MiB.
  const std::string error = ErrorOf(capped, R"(
    local function varint(n)
      local out = {}
      repeat
        local b = n % 128
        n = (n - b) / 128
        out[#out + 1] = string.char(n > 0 and b + 128 or b)
      until n == 0
      return table.concat(out)
    end
    -- 60 tables each claiming as many elements as bytes follow it, around 1 MiB of nils.
    local s = string.rep("\0", 2^20)
    for i = 1, 60 do s = "\6" .. varint(#s) .. "\0" .. s end
    require("serialize").decode(s)
  )");
  // The wording matters: "not enough memory" would also be an error, but it would mean the claims
  // had been paid for.
  EXPECT_NE(error.find("serialize: malformed data"), std::string::npos) << error;
}

TEST_F(NativeModules, BitwiseWorksOnUnsigned32BitValues) {
  // Results are unsigned, so bnot(0) is 4294967295 and not -1. Shift counts are taken modulo 32,
  // which is why a shift by 32 leaves 1 unchanged. extract(0xabcd, 4, 8) drops four bits, giving
  // 0xabc, and keeps the low eight, 0xbc.
  Run(R"(
    local b = require "libluabitwise"
    assert(b.band(0xf0f0, 0xff00, 0xf000) == 0xf000)
    assert(b.bor(1, 2, 4) == 7 and b.bxor(0xff, 0x0f) == 0xf0)
    assert(b.bnot(0) == 4294967295)
    assert(b.band(-1, 0xffffffff) == 4294967295)
    assert(b.lshift(1, 31) == 2147483648 and b.lshift(1, 32) == 1)
    assert(b.rshift(0x80000000, 31) == 1 and b.arshift(0x80000000, 31) == 4294967295)
    assert(b.rol(0x80000001, 1) == 3 and b.ror(3, 1) == 0x80000001)
    assert(b.test(6, 2) and not b.test(6, 1))
    assert(b.extract(0xabcd, 4, 8) == 0xbc and b.replace(0, 0xf, 28, 4) == 0xf0000000)
    assert(b.tohex(255) == "000000ff" and b.tohex(0xabc, 2) == "bc")
  )");
  Fails("require('libluabitwise').band(1.5, 1)", "integer expected");
  // Bits 30 to 32 are asked for, and the last bit is 31.
  Fails("require('libluabitwise').extract(1, 30, 3)", "bit field out of range");
  // 4294967295 + 2 wraps to 1 in 32-bit arithmetic, so a range check on the plain sum would let
  // this through.
  Fails("require('libluabitwise').extract(1, 4294967295, 2)", "bit field out of range");
}

TEST_F(NativeModules, LongNumberKeepsAll64Bits) {
  // Division truncates toward zero, unlike Lua's own floored modulo: -7 / 2 is -3 with remainder
  // -1, and -3 * 2 - 1 gives -7 again. A hexadecimal string is read as a bit pattern, so sixteen f
  // digits make -1. Bytes are big-endian unless "little" is given.
  Run(R"(
    local ln = require "liblualongnumber"
    local big = ln.int64("9223372036854775807")
    assert(tostring(big) == "9223372036854775807")
    assert(tostring(big + 1) == "-9223372036854775808")   -- wraps
    assert(tostring(ln.uint64("18446744073709551615")) == "18446744073709551615")
    assert(ln.int64("0xffffffffffffffff") == ln.int64(-1))
    assert(tostring(ln.int64(-7) / 2) == "-3" and tostring(ln.int64(-7) % 2) == "-1")
    assert(ln.int64(-1) < ln.uint64(0))                      -- mathematical order
    assert(ln.uint64(5) == ln.int64(5) and ln.int64(3) <= ln.int64(3))
    assert(tostring(ln.int64(6) * 7) == "42" and tostring(-ln.int64(2)) == "-2")
    assert(ln.int64(1):tobytes() == "\0\0\0\0\0\0\0\1")
    assert(ln.frombytes("\1\0\0\0\0\0\0\0", "uint64", "little") == ln.uint64(1))
    assert(ln.int64(255):tostring(16) == "0x00000000000000ff")
    assert(ln.int64(2^40):tonumber() == 2^40 and "n=" .. ln.int64(3) == "n=3")
    assert(ln.uint64(1):isunsigned() and not ln.int64(1):isunsigned())
  )");
  Fails("require('liblualongnumber').int64('12x')", "is not a valid int64");
  // This is 2^63, one more than the largest int64. Arithmetic wraps, but parsing a decimal must
  // not.
  Fails("require('liblualongnumber').int64('9223372036854775808')", "is not a valid int64");
  // A negative number is refused rather than turned into a huge unsigned one.
  Fails("require('liblualongnumber').uint64(-1)", "out of uint64 range");
  Fails("local ln = require('liblualongnumber'); return ln.int64(1) / 0", "division by zero");
  Fails("require('liblualongnumber').frombytes('abc')", "8 bytes expected");
  // The true quotient, 2^63, does not fit in an int64, and the plain C++ division would be
  // undefined. The expected result wraps back to the smallest value.
  Run("local ln = require('liblualongnumber'); assert(tostring(ln.int64('-9223372036854775808') / -1) == "
      "'-9223372036854775808')");
}

TEST_F(NativeModules, BpackRoundTripsEveryFormat) {
  // The sizes 1, 1, 2, 2, 4 and 4 add up to 14 bytes, so the next position is 15. Without a sign
  // the order is big-endian. The length before a string takes one byte for s1, two for s2 and four
  // for s, which explains the five zeros before \3: two for the empty string and three from the
  // last length.
  Run(R"(
    local bp = require "libluabpack"
    local ln = require "liblualongnumber"
    local s = bp.pack(">bBhHiI", -1, 255, -2, 65535, -3, 4294967295)
    assert(s == "\255\255\255\254\255\255\255\255\255\253\255\255\255\255")
    local a, b, c, d, e, f, nextpos = bp.unpack(">bBhHiI", s)
    assert(a == -1 and b == 255 and c == -2 and d == 65535 and e == -3 and f == 4294967295 and nextpos == 15)
    assert(bp.pack("<H", 0x0102) == "\2\1" and bp.pack(">H", 0x0102) == "\1\2")
    local x = bp.pack("<lL", ln.int64("-2"), ln.uint64("18446744073709551615"))
    local l1, l2 = bp.unpack("<lL", x)
    assert(tostring(l1) == "-2" and tostring(l2) == "18446744073709551615")
    local fd = bp.pack("fd", 1.5, -0.1)
    local fv, dv = bp.unpack("fd", fd)
    assert(fv == 1.5 and dv == -0.1)
    local str = bp.pack("s1 s2 s", "ab", "", "xyz")
    assert(str == "\2ab\0\0\0\0\0\3xyz")
    local s1, s2, s3 = bp.unpack("s1s2s", str)
    assert(s1 == "ab" and s2 == "" and s3 == "xyz")
    local v, pos = bp.unpack("B", "\9\8", 2)
    assert(v == 8 and pos == 3)
    assert(bp.pack("xB", 7) == "\0\7")
  )");
  Fails("require('libluabpack').unpack('I', 'abc')", "data too short for 'I' at position 1");
  // The length byte claims 5 bytes and only 2 follow.
  Fails("require('libluabpack').unpack('s1', '\\5ab')", "runs past the data");
  Fails("require('libluabpack').pack('B', 256)", "out of range");
  Fails("require('libluabpack').pack('q', 1)", "invalid format option 'q'");
  // A one-byte length reaches 255, so 256 characters must be refused rather than written with a
  // wrapped length.
  Fails("require('libluabpack').pack('s1', string.rep('a', 256))", "too long");
  Fails("require('libluabpack').unpack('B', 'a', 3)", "position out of range");
}

TEST_F(NativeModules, SerializeRoundTripsNestedValues) {
  // 2^70 exceeds 64-bit integers and has to survive as a floating-point number. Negative zero
  // equals zero, so the check divides by it and looks at the sign of the infinity. A table reached
  // twice is allowed and only has to come back as a table in both places. A small integer costs a
  // tag and one byte.
  Run(R"(
    local ser = require "serialize"
    local v = { 1, 2.5, "three", true, false, { nested = { deep = "yes" } }, [10] = -2^60,
                name = "town", [true] = "t", [1.5] = "f", big = 2^70, neg = -0.0 }
    local back = ser.decode(ser.encode(v))
    assert(back[1] == 1 and back[2] == 2.5 and back[3] == "three" and back[4] == true and back[5] == false)
    assert(back[6].nested.deep == "yes" and back[10] == -2^60 and back.name == "town")
    assert(back[true] == "t" and back[1.5] == "f" and back.big == 2^70 and 1 / back.neg < 0)
    assert(ser.decode(ser.encode(nil)) == nil and ser.decode(ser.encode("x\0y")) == "x\0y")
    local shared = {}
    local dag = ser.decode(ser.encode({ a = shared, b = shared }))
    assert(type(dag.a) == "table" and type(dag.b) == "table")
    assert(#ser.encode(7) == 2)
  )");
  // Only a real cycle is refused; the shared table above is not one.
  Fails("local t = {}; t.self = t; require('serialize').encode(t)", "contains itself");
  Fails("require('serialize').encode({ f = print })", "cannot encode a function");
  Fails("require('serialize').encode(io.stdout)", "cannot encode a userdata");
  // Malformed input: truncated, unknown tag, lying lengths, bad keys, trailing bytes, depth.
  for (const char* bad : {"''", "'\\5\\10ab'", "'\\9'", "'\\6\\255\\255\\255\\255\\15\\0'", "'\\6\\0\\1\\0\\2'",
                          "'\\3'", "'\\2\\2'", "'\\4\\1\\2'", "string.rep('\\6\\1\\0', 200) .. '\\0'"}) {
    // The four 255 bytes and the 15 decode to 4294967295, a count with no elements behind it. In
    // the sample with counts 0 and 1, the single pair has nil as its key, which no Lua table can
    // hold.
    Fails(std::string("require('serialize').decode(") + bad + ")", "serialize: malformed data");
  }
}

TEST_F(NativeModules, PbEncodesTheWireFormat) {
  // A key byte is the field number times 8 plus the wire type: 26 is field 3, type 2. sint32 uses
  // zigzag, so -1 is sent as 1 and 1 as 2, while a negative int32 is extended to 64 bits and takes
  // ten bytes. The bytes 248 and 1 form key 248, field 31, which Msg does not describe and decode
  // must skip. Node gets its second field afterwards because it refers to itself.
  Run(R"(
    local pb = require "pb"
    local Point = { {1, "x", "sint32"}, {2, "y", "sint32"} }
    local Msg = {
      {1, "id", "int32"}, {2, "name", "string"}, {3, "pos", Point},
      {4, "tags", "string", "repeated"}, {5, "ids", "int32", "packed"},
      { number = 6, name = "ok", type = "bool" }, {7, "ratio", "double"}, {8, "f32", "fixed32"},
      {9, "big", "uint64"}, {10, "neg", "int32"}, {11, "pts", Point, "repeated"},
    }
    -- Reference bytes: field 1 varint 150 is 08 96 01; field 2 "hi" is 12 02 68 69.
    assert(pb.encode(Msg, { id = 150 }) == "\8\150\1")
    assert(pb.encode(Msg, { name = "hi" }) == "\18\2hi")
    assert(pb.encode(Msg, { pos = { x = -1, y = 1 } }) == "\26\4\8\1\16\2")
    assert(pb.encode(Msg, { ids = {3, 270} }) == "\42\3\3\142\2")
    assert(pb.encode(Msg, { neg = -1 }) == "\80\255\255\255\255\255\255\255\255\255\1")
    local v = { id = 1, name = "town", pos = { x = -5, y = 7 }, tags = { "a", "b" }, ids = { 1, 2, 300 },
                ok = true, ratio = 0.25, f32 = 4000000000, big = 2^60, neg = -2,
                pts = { { x = 1, y = 2 }, { x = 3, y = 4 } } }
    local t = pb.decode(Msg, pb.encode(Msg, v))
    assert(t.id == 1 and t.name == "town" and t.pos.x == -5 and t.pos.y == 7)
    assert(#t.tags == 2 and t.tags[2] == "b" and #t.ids == 3 and t.ids[3] == 300)
    assert(t.ok == true and t.ratio == 0.25 and t.f32 == 4000000000 and t.neg == -2)
    assert(tostring(t.big) == "1152921504606846976")  -- beyond 2^53: a longnumber
    assert(#t.pts == 2 and t.pts[2].y == 4)
    -- Unpacked encoding of a packed field and unknown fields are accepted.
    local u = pb.decode(Msg, "\40\1\40\2" .. "\248\1\5" .. "\26\0")
    assert(#u.ids == 2 and u.ids[2] == 2 and u.pos.x == nil)
    -- 64-bit values beyond 2^53 come back as longnumbers.
    local ln = require "liblualongnumber"
    local w = pb.decode(Msg, pb.encode(Msg, { big = ln.uint64("18446744073709551615") }))
    assert(tostring(w.big) == "18446744073709551615")
    -- A recursive message type.
    local Node = { {1, "v", "int32"} }
    Node[2] = {2, "next", Node}
    local n = pb.decode(Node, pb.encode(Node, { v = 1, next = { v = 2, next = { v = 3 } } }))
    assert(n.next.next.v == 3)
  )");
  const std::string desc = "local pb = require 'pb'; local M = { {1, 'id', 'int32'}, {2, 's', 'string'} }; ";
  // In order: a key without a value, a varint of eleven bytes where ten are the limit, a string
  // shorter than its length, a group start, a length-delimited value for an int32, field number 0,
  // a fixed32 cut to two bytes, and a key that never ends.
  for (const char* bad : {"'\\8'", "'\\8\\255\\255\\255\\255\\255\\255\\255\\255\\255\\255\\1'", "'\\18\\5ab'",
                          "'\\11'", "'\\10\\1a'", "'\\0'", "'\\13\\1\\2'", "'\\255'"}) {
    Fails(desc + "pb.decode(M, " + bad + ")", "pb.decode:");
  }
  Fails(desc + "pb.encode(M, { id = 'x' })", "field 'id': number expected");
  // 2^40 is a whole number but too wide for int32; it must not be cut down to its low bits.
  Fails(desc + "pb.encode(M, { id = 2^40 })", "field 'id': integer out of range");
  // The message is empty, so the refusal comes from reading the type description and not from
  // encoding a value.
  Fails("require('pb').encode({ {1, 'a', 'int33'} }, {})", "unknown type 'int33'");
  Fails("require('pb').encode({ {1, 'a', 'int32'}, {1, 'b', 'int32'} }, {})", "used twice");
  // Values are stored by field name: a name used twice is refused when the type is read, so
  // server bytes cannot append a list to a scalar.
  Fails("require('pb').decode({ {1, 'x', 'int32'}, {2, 'x', 'int32', 'repeated'} }, '\\8\\5\\16\\1')",
        "field name 'x' is used twice");
  Fails("require('pb').encode({ {0, 'a', 'int32'} }, {})", "field number must be");
  // Packing joins numbers without separators; strings carry their own length and cannot be joined
  // that way.
  Fails("require('pb').encode({ {1, 'a', 'string', 'packed'} }, {})", "cannot be packed");
  // The same description table is used twice: the first refusal must leave nothing behind that
  // would make the second call accept it.
  Run("local pb = require 'pb'; local D = { {1, 'a', 'int32'}, {1, 'b', 'int32'} }; "
      "assert(not pcall(pb.encode, D, {})); assert(not pcall(pb.encode, D, {}))");
}

}  // namespace
}  // namespace vexa::test
