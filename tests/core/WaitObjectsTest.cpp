// Objects a routine waits on until the game answers or triggers them.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "AppRootFixture.h"
#include "core/WaitObjects.h"
#include "engine/GameObject.h"

namespace vexa::core {
namespace {

class WaitObjectsTest : public test::AppRootFixture {};

class Host : public engine::Behaviour {};

engine::Routine AwaitAnswer(WaitForYesOrNo* wait, std::vector<std::string>* log) {
  log->push_back("asked");
  co_await *wait;
  log->push_back(wait->IsYes() ? "yes" : "no");
}

// The shared_ptr is taken by value, so the suspended routine holds its own reference to the
// trigger. AwaitAnswer gets a raw pointer instead, so its wait object must outlive the routine.
engine::Routine AwaitTrigger(std::shared_ptr<WaitForTrigger> wait, std::vector<std::string>* log) {
  co_await wait;
  log->push_back("triggered");
}

TEST_F(WaitObjectsTest, HoldARoutineUntilAnswered) {
  auto* host = engine::GameObject::Create("host")->AddComponent<Host>();
  WaitForYesOrNo answer;
  auto trigger = std::make_shared<WaitForTrigger>();
  std::vector<std::string> steps;
  host->StartRoutine(AwaitAnswer(&answer, &steps));
  host->StartRoutine(AwaitTrigger(trigger, &steps));
  // Three frames pass without an answer, so neither routine may get beyond its co_await; only the
  // line logged before the first wait is there.
  Tick(3);
  EXPECT_EQ(steps, (std::vector<std::string>{"asked"}));
  EXPECT_TRUE(answer.keepWaiting());
  // Answering no still ends the wait: keepWaiting() turns false while IsYes() stays false, so
  // IsYes() alone can't tell "no" from "unanswered".
  answer.YesOrNo(false);
  trigger->Trigger();
  Tick(1);
  EXPECT_EQ(steps, (std::vector<std::string>{"asked", "no", "triggered"}));
  EXPECT_FALSE(answer.IsYes());
  EXPECT_FALSE(answer.keepWaiting());
  EXPECT_FALSE(trigger->keepWaiting());
  EXPECT_EQ(host->RunningRoutineCount(), 0u);
}

}  // namespace
}  // namespace vexa::core
