// Helpers for Lua-level tests: run a chunk and read back globals.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "lua/LuaBinder.h"
#include "lua/bind/LuaState.h"
#include "support/RuntimeFixture.h"

namespace vexa::test {

// Runs code and returns the string value it returns (tostring of other values).
inline std::string Eval(lua::bind::LuaState& s, const std::string& code) {
  lua_State* L = s.L();
  lua::bind::LoadChunk(L, code, "=test");
  lua::bind::PCall(L, 0, 1);
  size_t len = 0;
  lua_getglobal(L, "tostring");
  lua_insert(L, -2);
  lua_call(L, 1, 1);
  const char* v = lua_tolstring(L, -1, &len);
  std::string out(v ? v : "", len);
  lua_pop(L, 1);
  return out;
}

// The message of the error the code raises ("" when it does not raise).
inline std::string ErrorOf(lua::bind::LuaState& s, const std::string& code) {
  try {
    s.DoString(code, "=test");
  } catch (const lua::bind::LuaException& e) {
    return e.LuaMessage();
  }
  return "";
}

// A runtime and a Lua state with every binding group, for tests that drive bound types from
// scripts. Run expects the chunk to finish without an error.
class BoundScriptFixture : public RuntimeFixture {
 protected:
  void SetUp() override {
    RuntimeFixture::SetUp();
    BeforeBinding();
    lua::LuaBinder::Bind(state.L());
  }
  // What must be known before the state is bound (component factories, say).
  virtual void BeforeBinding() {}
  void Run(const std::string& code) {
    SCOPED_TRACE(code);
    EXPECT_EQ(ErrorOf(state, code), "");
  }
  lua::bind::LuaState state;
};

}  // namespace vexa::test
