#include <gtest/gtest.h>

#include "engine/MobilePlatformKeepAlive.h"
#include "support/RuntimeFixture.h"

namespace vexa::engine {
namespace {

class KeepAliveTest : public test::RuntimeFixture {};

// Forbidding the turn-off belongs to one runtime: a restart (the next test, the next process)
// turns off again.
TEST_F(KeepAliveTest, AllowTurnOffIsKeptPerRuntime) {
  MobilePlatformKeepAlive::SetAllowTurnOff(false);
  MobilePlatformKeepAlive::TurnOff();
  EXPECT_TRUE(log().Lines(LogLevel::Info).empty());
  RestartRuntime();
  MobilePlatformKeepAlive::TurnOff();
  EXPECT_EQ(log().Lines(LogLevel::Info), std::vector<std::string>{"[KeepAlive] TurnOff"});
}

}  // namespace
}  // namespace vexa::engine
