// VEXA_ASSERT is on in the test build (a release build with NDEBUG): a broken invariant stops the
// process with the place, the condition and the fix text.
#include <gtest/gtest.h>

#include <thread>

#include "base/Assert.h"
#include "engine/Runtime.h"
#include "support/RuntimeFixture.h"

namespace vexa {
namespace {

int Half(int even) {
  VEXA_ASSERT(even % 2 == 0, "pass an even number");
  return even / 2;
}

TEST(AssertDeathTest, FailedCheckPrintsPlaceConditionAndFixThenAborts) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EQ(Half(4), 2);
  EXPECT_DEATH(Half(3), "AssertTest\\.cpp:[0-9]+: VEXA_ASSERT\\(even % 2 == 0\\) failed: pass an even number");
}

class RuntimeAssertDeathTest : public test::RuntimeFixture {};

TEST_F(RuntimeAssertDeathTest, TickFromAnotherThreadIsCaught) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(
      {
        std::thread other([this] { rt().Tick(0.016); });
        other.join();
      },
      "call Runtime::Tick on the thread that created the runtime");
}

}  // namespace
}  // namespace vexa
