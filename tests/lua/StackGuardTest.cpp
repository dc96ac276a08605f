// The Lua stack guard runs in the test build: a scope that leaves a value behind stops the
// process, one that balances (or leaves by an exception) does not.
#include <gtest/gtest.h>

#include <stdexcept>

#include "lua/bind/LuaState.h"

namespace vexa {
namespace {

using lua::bind::LuaState;
using lua::bind::StackGuard;

TEST(StackGuardDeathTest, UnbalancedScopeAborts) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  LuaState state;
  lua_State* L = state.L();
  {
    StackGuard guard(L, 1);  // a push helper: exactly one value more
    lua_pushinteger(L, 1);
  }
  {
    StackGuard guard(L);
    try {
      StackGuard inner(L);
      lua_pushinteger(L, 2);
      throw std::runtime_error("left by an exception");
    } catch (const std::runtime_error&) {
      lua_pop(L, 1);
    }
  }
  EXPECT_EQ(lua_gettop(L), 1);
  EXPECT_DEATH(
      {
        StackGuard guard(L);
        lua_pushnil(L);
      },
      "VEXA_ASSERT\\(lua_gettop\\(L_\\) == top_\\) failed: Lua stack unbalanced");
}

}  // namespace
}  // namespace vexa
