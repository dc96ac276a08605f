// pb.decode on arbitrary bytes with arbitrary descriptions: the first bytes of an input describe
// a message (field numbers and names from small sets, so clashes occur; every type and label; a
// field may nest the message itself or a second one), the rest is the wire data. Registering
// may refuse the description and decoding may refuse the data, with a "pb" error; nothing else
// may happen, and what decodes re-encodes stably.
#include "lua/fuzz/FuzzState.h"

namespace {

constexpr std::string_view kCheck = R"lua(
local pb = require "pb"
local types = { "int32", "int64", "uint32", "uint64", "sint32", "sint64", "bool", "enum", "fixed32",
                "fixed64", "sfixed32", "sfixed64", "float", "double", "string", "bytes" }
local labels = { false, "repeated", "packed", "optional" }
local names = { "a", "b", "c", "d" }
local function describe(s, at, self, other)
  local n = (s:byte(at) or 0) % 6 + 1
  at = at + 1
  for i = 1, n do
    local b1, b2, b3, b4 = s:byte(at, at + 3)
    at = at + 4
    if not b4 then return at end
    local ty = b3 % 18
    local t = ty < 16 and types[ty + 1] or (ty == 16 and self or other)
    self[i] = { b1 % 9 + 1, names[b2 % #names + 1], t, labels[b4 % #labels + 1] or nil }
  end
  return at
end
local function expected(err)
  err = tostring(err)
  if err:find("not enough memory", 1, true) then return false end
  return err:find("pb", 1, true) ~= nil
end
return function(s)
  local msg, other = {}, { {1, "x", "int32"}, {2, "y", "string", "repeated"} }
  local at = describe(s, 1, msg, other)
  local data = s:sub(at)
  local ok, t = pcall(pb.decode, msg, data)
  if not ok then
    if not expected(t) then return "decode: " .. tostring(t) end
    return nil
  end
  local ok1, e1 = pcall(pb.encode, msg, t)
  if not ok1 then
    if not expected(e1) then return "encode: " .. tostring(e1) end
    return nil
  end
  local ok2, t2 = pcall(pb.decode, msg, e1)
  if not ok2 then return "re-decode of own encoding failed: " .. tostring(t2) end
  local ok3, e2 = pcall(pb.encode, msg, t2)
  if not ok3 or e2 ~= e1 then return "re-encoding differs: " .. tostring(e2) end
end
)lua";

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static vexa::lua::fuzz::FuzzState state(kCheck);
  state.Run(data, size);
  return 0;
}
