/*
 * Checks two helpers that apply settings to a scene. One reads the stored shadow preference and
 * passes it on to the light of the object named "Sun"; the other puts the interface's camera on a
 * base camera's stack. Both are also called while the objects they look for are absent, which has
 * to be harmless.
 */
#include <gtest/gtest.h>

#include <optional>

#include "engine/Camera.h"
#include "engine/InterfaceFixture.h"
#include "engine/Light.h"
#include "engine/Prefs.h"
#include "game/CameraStackHelper.h"
#include "game/GamePlayHelperCS.h"
#include "ui/InterfaceRoot.h"

namespace vexa::game {
namespace {

using namespace engine;
using engine::ui::test::InterfaceFixture;

using ShadowSetting = InterfaceFixture;
using CameraStacks = InterfaceFixture;

TEST_F(ShadowSetting, OnlyOneMeansOnAndOnlyTheSunsLightFollows) {
  struct Case {
    std::optional<int> stored;
    bool on;
  };
  const Case cases[] = {{std::nullopt, false}, {1, true}, {0, false}, {2, false}, {-1, false}};
  auto sun = GameObject::Create("Sun");
  auto* light = sun->AddComponent<Light>();
  auto lamp = GameObject::Create("Lamp");
  auto* other = lamp->AddComponent<Light>();
  // Soft is neither of the two values the helper sets, so any change to the lamp would show.
  other->shadows = LightShadows::Soft;
  for (const Case& c : cases) {
    // Cleared first, so that a case without a stored value really reads an unset key.
    Prefs::DeleteKey(GamePlayHelperCS::kBuildingShadowKey);
    if (c.stored) Prefs::SetInt(GamePlayHelperCS::kBuildingShadowKey, *c.stored);
    EXPECT_EQ(GamePlayHelperCS::GetBuildingShadowSetting(), c.on) << c.stored.value_or(-99);
    GamePlayHelperCS::EnableShadows(GamePlayHelperCS::GetBuildingShadowSetting());
    EXPECT_EQ(light->shadows, c.on ? LightShadows::Hard : LightShadows::None);
    EXPECT_EQ(other->shadows, LightShadows::Soft);
  }
}

TEST_F(ShadowSetting, ASceneWithoutASunOrItsLightIsLeftAsItIs) {
  GamePlayHelperCS::EnableShadows(true);  // no "Sun" at all
  auto sun = GameObject::Create("Sun");   // a sun without a light
  GamePlayHelperCS::EnableShadows(true);
  // The helper must not add the missing light itself.
  EXPECT_EQ(sun->GetComponent<Light>(), nullptr);
}

TEST_F(CameraStacks, TheInterfaceCameraBecomesAnOverlayOfTheBaseCamera) {
  auto main = GameObject::Create("Main Camera");
  auto* base = main->AddComponent<Camera>();
  // The interface camera is looked up through the interface root, so the same call gives a result
  // only after the root below exists.
  CameraStackHelper::AddUICameraInStack(base);  // no interface root yet: nothing happens
  EXPECT_TRUE(base->cameraStack.empty());

  GameObject* canvas = MakeCanvas();
  auto uiCameraObject = GameObject::Create("UICamera");
  auto* uiCamera = uiCameraObject->AddComponent<Camera>();
  canvas->AddComponent<vexa::ui::InterfaceRoot>()->m_Camera = ObjPtr<Camera>(uiCamera);
  CameraStackHelper::AddUICameraInStack(base);
  EXPECT_EQ(uiCamera->renderType, CameraRenderType::Overlay);
  ASSERT_EQ(base->cameraStack.size(), 1u);
  EXPECT_EQ(base->cameraStack[0].get(), uiCamera);

  auto otherObject = GameObject::Create("Other");
  auto* other = otherObject->AddComponent<Camera>();
  // Adding doesn't filter duplicates: the stack grows from [ui] to [ui, other] to [ui, other, ui],
  // and removing the first match leaves [other, ui].
  CameraStackHelper::AddInStack(base, other);
  CameraStackHelper::AddInStack(base, uiCamera);
  CameraStackHelper::RemoveFromeStack(base, uiCamera);  // one occurrence, the first
  ASSERT_EQ(base->cameraStack.size(), 2u);
  EXPECT_EQ(base->cameraStack[0].get(), other);
  EXPECT_EQ(base->cameraStack[1].get(), uiCamera);
  // A null base camera is accepted, even now that an interface root exists.
  CameraStackHelper::AddUICameraInStack(nullptr);
}

}  // namespace
}  // namespace vexa::game
