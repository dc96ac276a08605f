// serialize.decode on arbitrary bytes: a value or a "serialize" error, never a crash and never
// memory out of proportion to the input; what decodes encodes again, and that decodes too.
#include "lua/fuzz/FuzzState.h"

namespace {

constexpr std::string_view kCheck = R"lua(
local ser = require "serialize"
return function(s)
  local ok, v = pcall(ser.decode, s)
  if not ok then
    local err = tostring(v)
    if err:find("not enough memory", 1, true) or not err:find("serialize", 1, true) then return "decode: " .. err end
    return nil
  end
  local ok1, e1 = pcall(ser.encode, v)
  if not ok1 then return "encode of a decoded value failed: " .. tostring(e1) end
  local ok2, v2 = pcall(ser.decode, e1)
  if not ok2 then return "re-decode of own encoding failed: " .. tostring(v2) end
end
)lua";

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static vexa::lua::fuzz::FuzzState state(kCheck);
  state.Run(data, size);
  return 0;
}
