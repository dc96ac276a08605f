// The start scene's root behaviour: the frame counter that survives scene changes.
#include <gtest/gtest.h>

#include "AppRootFixture.h"
#include "engine/GameObject.h"

namespace vexa::core {
namespace {

class AppRootTest : public test::AppRootFixture {};

TEST_F(AppRootTest, CountsEveryFrameAndSurvivesSceneChanges) {
  EXPECT_EQ(AppRoot::Instance(), root);
  EXPECT_EQ(root->FrameNumber(), 0);
  EXPECT_TRUE(root->gameObject()->survivesSceneChanges());
  Tick(5);
  EXPECT_EQ(root->FrameNumber(), 5);
  rt().ChangeScene();
  Tick(1);
  EXPECT_EQ(AppRoot::Instance(), root);
  EXPECT_EQ(root->FrameNumber(), 6);
  engine::Destroy(root->gameObject());
  Tick(1);
  EXPECT_EQ(AppRoot::Instance(), nullptr);
}

}  // namespace
}  // namespace vexa::core
