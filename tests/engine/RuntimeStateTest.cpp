/*
 * Checks that per-runtime state appears on the first State call and is gone after a restart.
 */
#include <gtest/gtest.h>

#include "engine/Runtime.h"
#include "support/RuntimeFixture.h"

namespace vexa::engine {
namespace {

struct Counter : RuntimeState {
  int value = 0;
};

class RuntimeStateTest : public test::RuntimeFixture {};

TEST_F(RuntimeStateTest, TryStateFindsWhatStateCreatedAndNothingAfterARestart) {
  EXPECT_EQ(rt().TryState<Counter>(), nullptr);
  rt().State<Counter>().value = 7;
  ASSERT_NE(rt().TryState<Counter>(), nullptr);
  EXPECT_EQ(rt().TryState<Counter>()->value, 7);
  RestartRuntime();
  // Has to come before the State call below, which would create a new Counter.
  EXPECT_EQ(rt().TryState<Counter>(), nullptr);
  EXPECT_EQ(rt().State<Counter>().value, 0);
}

}  // namespace
}  // namespace vexa::engine
