// The town camera on the virtual clock: gesture updates turned into velocities, the per-frame
// step with its height band, pan cancelling, turning about the view's centre and decay; the
// follower, the camera's trigger hiding what it enters, and the end-of-drag flag.
#include <gtest/gtest.h>

#include <cmath>
#include <glm/gtc/quaternion.hpp>

#include "engine/InterfaceFixture.h"
#include "engine/Material.h"
#include "engine/Physics.h"
#include "engine/Time.h"
#include "engine/ui/Widgets.h"
#include "game/TownCamera.h"

namespace vexa::game {
namespace {

using namespace engine;

class TownCamera : public ui::test::InterfaceFixture {
 protected:
  // A rig 300 units up, looking down at 45 degrees towards +z. One frame has run, so gesture
  // updates see a frame time of 1/60 s; the screen has 160 pixels per unit.
  CameraMove* MakeRig(float height = 300.0f) {
    rig_ = GameObject::Create("Rig");
    rig_->transform()->localPosition = {0.0f, height, 0.0f};
    rig_->transform()->localRotation = glm::angleAxis(glm::radians(45.0f), glm::vec3(1, 0, 0));
    auto* move = rig_->AddComponent<CameraMove>();
    Tick();
    return move;
  }
  glm::vec3 Position() const { return rig_->transform()->position(); }
  std::shared_ptr<GameObject> rig_;
};

TEST_F(TownCamera, StepAppliesLimitsCancellingAndDamping) {
  struct Case {
    const char* name;
    float height;
    glm::vec3 move, zoom;
    float angular;
    bool allow;
    glm::vec3 position;  // after one step
    glm::vec3 moveAfter, zoomAfter;
  };
  const Case cases[] = {
      {"pan coasts and decays", 300, {1, 0, 2}, {}, 0, true, {-1, 300, -2}, {0.95f, 0, 1.9f}, {}},
      {"motion off clears everything", 300, {1, 0, 2}, {0, 5, 0}, 3, false, {0, 300, 0}, {}, {}},
      {"zoom stops exactly at the top", 390, {}, {0, 20, 14}, 0, true, {0, 400, 7}, {}, {0, 9.5f, 6.65f}},
      {"zoom stops exactly at the bottom", 205, {}, {0, -10, 4}, 0, true, {0, 200, 2}, {}, {0, -4.75f, 1.9f}},
      {"a tiny zoom past the band is dropped", 399.995f, {}, {0, 0.008f, 0}, 0, true, {0, 399.995f, 0}, {}, {}},
      {"zooming cancels the pan", 300, {1, 0, 0}, {0, -2, 2}, 0, true, {0, 298, 2}, {}, {0, -1.9f, 1.9f}},
      {"a crawl of the pan snaps to rest", 300, {0.005f, 0, 0}, {}, 0, true, {-0.005f, 300, 0}, {}, {}},
  };
  for (const Case& c : cases) {
    CameraMove* m = MakeRig(c.height);
    m->moveVelocity = c.move;
    m->zoomVelocity = c.zoom;
    m->angularVelocity = c.angular;
    m->moveAllow = c.allow;
    m->Step();
    for (int i = 0; i < 3; ++i) {
      EXPECT_NEAR(Position()[i], c.position[i], 1e-3) << c.name;
      EXPECT_NEAR(m->moveVelocity[i], c.moveAfter[i], 1e-4) << c.name;
      EXPECT_NEAR(m->zoomVelocity[i], c.zoomAfter[i], 1e-4) << c.name;
    }
    if (!c.allow) {
      EXPECT_EQ(m->angularVelocity, 0.0f);
    }
    Destroy(rig_.get());
  }
}

TEST_F(TownCamera, ZoomAtTheTopStaysThereUntilItTurnsBack) {
  CameraMove* m = MakeRig(390);
  m->zoomVelocity = {0, 20, 0};
  m->Step();
  EXPECT_FLOAT_EQ(Position().y, 400.0f);
  m->Step();  // the coasting rest would go higher: clamped to nothing
  EXPECT_FLOAT_EQ(Position().y, 400.0f);
  EXPECT_EQ(m->zoomVelocity, glm::vec3(0.0f));
  m->OnPinch(0.5f);  // spreading moves along the view, downwards
  EXPECT_LT(m->zoomVelocity.y, 0.0f);
  m->Step();
  EXPECT_LT(Position().y, 400.0f);
}

TEST_F(TownCamera, GestureUpdatesBecomeVelocities) {
  CameraMove* m = MakeRig();
  m->AndroidFactor = 1.0f;
  // 160 pixels = 1 unit; × 1/60 s × 400 × (300 / 350).
  const float k = 400.0f / 60.0f * 300.0f / 350.0f;
  m->OnPan(160, 0);
  EXPECT_NEAR(m->moveVelocity.x, k, 1e-4);
  m->OnPan(0, 80);
  EXPECT_NEAR(m->moveVelocity.z, k / 2, 1e-4);
  // A single jump far beyond the current speed is ignored; the same jump at speed is taken.
  const glm::vec3 before = m->moveVelocity;
  m->OnPan(16000, 0);
  EXPECT_EQ(m->moveVelocity, before);
  m->moveVelocity = {300, 0, 0};
  m->OnPan(800, 0);
  EXPECT_NEAR(m->moveVelocity.x, 300 + 5 * k, 1e-3);
  // The gain multiplies the whole velocity on every update.
  m->AndroidFactor = 5.0f;
  m->moveVelocity = {1, 0, 0};
  m->OnPan(0, 0);
  EXPECT_FLOAT_EQ(m->moveVelocity.x, 5.0f);
  // The pan follows the rig's heading, not its pitch.
  m->AndroidFactor = 1.0f;
  m->moveVelocity = glm::vec3(0.0f);
  rig_->transform()->localRotation =
      glm::angleAxis(glm::radians(90.0f), glm::vec3(0, 1, 0)) * glm::angleAxis(glm::radians(45.0f), glm::vec3(1, 0, 0));
  m->OnPan(160, 0);
  EXPECT_NEAR(m->moveVelocity.x, 0.0f, 1e-4);
  EXPECT_NEAR(m->moveVelocity.z, -k, 1e-4);
  EXPECT_EQ(m->moveVelocity.y, 0.0f);

  m->OnRotate(3);
  EXPECT_FLOAT_EQ(m->angularVelocity, 3.0f / 60.0f * 200.0f);
  m->ZoomSpeed = 2;
  m->OnPinch(0.1f);
  const glm::vec3 forward = rig_->transform()->rotation() * glm::vec3(0, 0, 1);
  for (int i = 0; i < 3; ++i) EXPECT_NEAR(m->zoomVelocity[i], forward[i] * 0.1f / 60.0f * 2 * 100, 1e-4);
}

TEST_F(TownCamera, TurningKeepsTheViewCentreAndSettlesFasterThanPanning) {
  CameraMove* m = MakeRig();
  const glm::vec3 centre(0, 0, 300);  // where the 45-degree view meets the ground
  m->angularVelocity = 90;
  m->moveVelocity = {5, 0, 0};  // cancelled by the turn
  m->Step();
  EXPECT_NEAR(Position().x, -300, 1e-2);
  EXPECT_NEAR(Position().y, 300, 1e-2);
  EXPECT_NEAR(Position().z, 300, 1e-2);
  const glm::vec3 forward = rig_->transform()->rotation() * glm::vec3(0, 0, 1);
  const glm::vec3 seen = Position() + forward * (Position().y / -forward.y);
  for (int i = 0; i < 3; ++i) EXPECT_NEAR(seen[i], centre[i], 1e-2);
  EXPECT_EQ(m->moveVelocity, glm::vec3(0.0f));
  // Turning decays by the square of the damping and snaps below a thousandth of a degree.
  m->angularVelocity = 1.0f;
  int frames = 0;
  while (m->angularVelocity != 0.0f && frames < 1000) {
    m->Step();
    ++frames;
  }
  EXPECT_EQ(frames, 68);  // 0.9025^67 > 0.001 > 0.9025^68
}

TEST_F(TownCamera, ScriptedTouchesPanTheRigAndDisablingRemovesTheRecognisers) {
  CameraMove* m = MakeRig();
  m->AndroidFactor = 0.5f;  // a gain below one smooths; above one each update compounds
  auto pan = m->PanGesture();
  ASSERT_TRUE(pan && m->ScaleGesture() && m->RotateGesture());
  auto& host = gestures::GestureHost::Instance();
  EXPECT_TRUE(host.HasGesture(pan));
  EXPECT_TRUE(host.CanExecuteSimultaneously(pan.get(), m->ScaleGesture().get()));
  EXPECT_TRUE(host.CanExecuteSimultaneously(m->ScaleGesture().get(), m->RotateGesture().get()));
  // Dragging right moves the rig left, so the town follows the finger; then it coasts to rest.
  ui::Input::SetTouchScript(ui::TouchScript::Parse("2 drag 20 50 120 50 0.25"));
  Tick(20);
  EXPECT_LT(Position().x, -1.0f);
  EXPECT_NEAR(Position().z, 0.0f, 1e-3);
  const float duringDrag = Position().x;
  Tick(400);
  EXPECT_LT(Position().x, duringDrag);
  EXPECT_EQ(m->moveVelocity, glm::vec3(0.0f));

  m->set_enabled(false);
  EXPECT_FALSE(host.HasGesture(pan));
  m->set_enabled(true);
  EXPECT_NE(m->PanGesture(), pan) << "fresh recognisers on every enable";
  EXPECT_TRUE(host.HasGesture(m->PanGesture()));
}

TEST_F(TownCamera, MotionOffStillTakesGesturesButNeverMoves) {
  CameraMove* m = MakeRig();
  m->moveAllow = false;
  m->OnPan(160, 0);
  EXPECT_NE(m->moveVelocity, glm::vec3(0.0f));
  Tick();
  EXPECT_EQ(m->moveVelocity, glm::vec3(0.0f));
  EXPECT_EQ(Position(), glm::vec3(0, 300, 0));
}

TEST_F(TownCamera, FollowerKeepsItsHorizontalOffsetAndHeight) {
  auto target = GameObject::Create("Target");
  target->transform()->localPosition = {10, 0, 10};
  auto cam = GameObject::Create("Follower");
  cam->transform()->localPosition = {0, 50, -5};
  auto* follow = cam->AddComponent<CameraFollow>();
  follow->target = ObjPtr<Transform>(target->transform());
  Tick();  // starts: offsets (-10, -15)
  EXPECT_FLOAT_EQ(follow->XOffset, -10);
  EXPECT_FLOAT_EQ(follow->ZOffset, -15);
  target->transform()->localPosition = {22, 7, 10};
  Tick();  // a third of the way at 60 frames per second
  EXPECT_NEAR(cam->transform()->position().x, 4.0f, 1e-4);
  EXPECT_FLOAT_EQ(cam->transform()->position().y, 50);
  Tick(1, 0.1);  // a long frame goes all the way
  EXPECT_NEAR(cam->transform()->position().x, 12.0f, 1e-4);
  EXPECT_NEAR(cam->transform()->position().z, -5.0f, 1e-4);
}

TEST_F(TownCamera, TheCamerasTriggerHidesWhatItEnters) {
  auto cam = GameObject::Create("Camera");
  auto* volume = cam->AddComponent<SphereCollider>();
  volume->isTrigger = true;
  volume->radius = 2;
  cam->AddComponent<CameraCollider>();
  auto house = GameObject::Create("House");
  house->transform()->localPosition = {10, 0, 0};
  house->AddComponent<BoxCollider>()->size = {4, 4, 4};
  auto* look = house->AddComponent<MeshRenderer>();
  auto bare = GameObject::Create("Wall");  // no renderer: nothing to switch
  bare->transform()->localPosition = {-10, 0, 0};
  bare->AddComponent<BoxCollider>();
  const struct {
    float x;
    bool drawn;
  } frames[] = {{0, true}, {9, false}, {9.5f, false}, {-9.5f, true}, {0, true}, {10, false}, {30, true}};
  for (const auto& f : frames) {
    cam->transform()->localPosition = {f.x, 0, 0};
    Tick(1, 0.02);
    EXPECT_EQ(look->enabled, f.drawn) << f.x;
  }
}

TEST_F(TownCamera, EndOfDragRaisesTheFlagUntilScriptsResetIt) {
  GameObject* list = MakeRect(MakeCanvas(), "List", {0, 0}, {100, 100});
  list->AddComponent<ui::Image>();
  list->AddComponent<ui::ScrollRect>();  // what takes the drag; the flag sits beside it
  auto* drag = list->AddComponent<ScrollRectDrag>();
  EXPECT_FALSE(drag->onEndDragState);
  ui::PointerEventData data;
  drag->OnEndDrag(data);
  EXPECT_TRUE(drag->onEndDragState);
  drag->set_enabled(false);
  drag->set_enabled(true);  // only the first enable clears it
  EXPECT_TRUE(drag->onEndDragState);
  drag->onEndDragState = false;
  ui::EventSystem::Ensure();
  ui::Input::SetTouchScript(ui::TouchScript::Parse("2 drag 100 50 160 50 0.2"));
  Tick(30);
  EXPECT_TRUE(drag->onEndDragState) << "a real drag over the object ends there";
}

}  // namespace
}  // namespace vexa::game
