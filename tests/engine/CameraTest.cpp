#include <gtest/gtest.h>

#include <glm/gtc/quaternion.hpp>

#include "engine/Camera.h"
#include "engine/Geometry.h"
#include "engine/Material.h"
#include "engine/Mesh.h"
#include "engine/ui/Input.h"
#include "support/RuntimeFixture.h"

namespace vexa::engine {
namespace {

using test::RuntimeFixture;

void ExpectNear(const glm::vec3& got, const glm::vec3& want, float tol = 1e-3f) {
  EXPECT_NEAR(got.x, want.x, tol);
  EXPECT_NEAR(got.y, want.y, tol);
  EXPECT_NEAR(got.z, want.z, tol);
}

class CameraArithmetic : public RuntimeFixture {
 protected:
  Camera* MakeCamera(const glm::vec3& pos, const glm::vec3& eulerDegrees) {
    auto go = GameObject::Create("cam");
    go->transform()->localPosition = pos;
    go->transform()->localRotation = glm::quat(glm::radians(eulerDegrees));
    return go->AddComponent<Camera>();
  }
};

// A town view: 45 degrees down, so the ground point straight ahead shows at the screen centre.
TEST_F(CameraArithmetic, PitchedPerspectiveCentresTheGroundPointAhead) {
  Camera* cam = MakeCamera({0, 10, -10}, {45, 0, 0});
  const float d = std::sqrt(200.0f);
  ExpectNear(cam->WorldToScreenPoint({0, 0, 0}), {540, 960, d});
  ExpectNear(cam->ScreenToWorldPoint({540, 960, d}), {0, 0, 0});
  const Ray ray = cam->ScreenPointToRay({540, 960, 0});
  ExpectNear(ray.direction, glm::normalize(glm::vec3(0, -1, 1)));
  ExpectNear(ray.origin, glm::vec3(0, 10, -10) + ray.direction * cam->nearClipPlane);
  // The ray through the centre meets the ground where the camera looks.
  const auto hit = Plane({0, 1, 0}, glm::vec3(0.0f)).Raycast(ray);
  ASSERT_TRUE(hit.has_value());
  ExpectNear(ray.GetPoint(*hit), {0, 0, 0});
  // Above the centre of the screen is farther away on the ground.
  EXPECT_GT(cam->ScreenToWorldPoint({540, 1500, d}).y, 0.0f);
}

TEST_F(CameraArithmetic, ProjectionsMapKnownPointsToPixels) {
  struct Case {
    bool ortho;
    float fovOrSize;
    glm::ivec2 screen;
    Rect viewport;
    glm::vec3 world;
    glm::vec3 screenPoint;
  };
  const Case cases[] = {
      // 90 degrees vertical on a square screen: x = z reaches the edge.
      {false, 90, {800, 800}, {0, 0, 1, 1}, {1, 1, 1}, {800, 800, 1}},
      {false, 90, {800, 800}, {0, 0, 1, 1}, {0.5f, 0, 1}, {600, 400, 1}},
      {false, 90, {800, 800}, {0, 0, 1, 1}, {-2, -2, 4}, {200, 200, 4}},
      // The right half of the screen as the viewport.
      {false, 90, {800, 800}, {0.5f, 0, 0.5f, 1}, {0, 0, 3}, {600, 400, 3}},
      // Orthographic: half height 5, aspect 2.
      {true, 5, {1000, 500}, {0, 0, 1, 1}, {10, 5, 20}, {1000, 500, 20}},
      {true, 5, {1000, 500}, {0, 0, 1, 1}, {-10, -5, 2}, {0, 0, 2}},
      {true, 5, {1000, 500}, {0, 0, 1, 1}, {0, 2.5f, 7}, {500, 375, 7}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "world " << c.world.x << "," << c.world.y << "," << c.world.z);
    ui::Screen::Configure(c.screen.x, c.screen.y, ui::Screen::dpi());
    Camera* cam = MakeCamera({0, 0, 0}, {0, 0, 0});
    cam->orthographic = c.ortho;
    cam->fieldOfView = c.fovOrSize;
    cam->orthographicSize = c.fovOrSize;
    cam->rect = c.viewport;
    ExpectNear(cam->WorldToScreenPoint(c.world), c.screenPoint, 0.05f);
    ExpectNear(cam->ScreenToWorldPoint(c.screenPoint), c.world, 1e-3f);
    const Ray ray = cam->ScreenPointToRay(c.screenPoint);
    const glm::vec3 along = ray.origin + ray.direction * glm::dot(c.world - ray.origin, ray.direction);
    ExpectNear(along, c.world, 1e-3f);
    Destroy(cam->gameObject());
  }
}

TEST_F(CameraArithmetic, ViewTestsCullByPlanesAndLayers) {
  Camera* cam = MakeCamera({0, 0, 0}, {0, 0, 0});
  cam->farClipPlane = 100;
  EXPECT_TRUE(cam->IsInView(Bounds({0, 0, 10}, {1, 1, 1})));
  EXPECT_FALSE(cam->IsInView(Bounds({0, 0, -10}, {1, 1, 1})));   // behind
  EXPECT_FALSE(cam->IsInView(Bounds({0, 0, 150}, {1, 1, 1})));   // past the far plane
  EXPECT_FALSE(cam->IsInView(Bounds({100, 0, 10}, {1, 1, 1})));  // far to the side
  EXPECT_TRUE(cam->IsInView(Bounds({0, 0, 100}, {4, 4, 4})));    // straddles the far plane
  cam->cullingMask = (1 << 0) | (1 << 5);
  EXPECT_TRUE(cam->ShowsLayer(5));
  EXPECT_FALSE(cam->ShowsLayer(4));
  EXPECT_FALSE(cam->ShowsLayer(40));
}

TEST_F(CameraArithmetic, MainCameraAndStacks) {
  Camera* ui = MakeCamera({0, 0, 0}, {0, 0, 0});
  EXPECT_EQ(Camera::main(), nullptr);
  Camera* town = MakeCamera({0, 0, 0}, {0, 0, 0});
  town->gameObject()->set_tag("MainCamera");
  EXPECT_EQ(Camera::main(), town);
  ui->renderType = CameraRenderType::Overlay;
  town->AddToStack(ui);
  town->AddToStack(ui);  // any camera is appended, again too
  EXPECT_EQ(town->cameraStack.size(), 2u);
  town->RemoveFromStack(ui);  // one occurrence
  ASSERT_EQ(town->cameraStack.size(), 1u);
  Destroy(ui->gameObject());
  EXPECT_FALSE(town->cameraStack[0]);
  town->set_enabled(false);
  EXPECT_EQ(Camera::main(), nullptr);
}

TEST_F(CameraArithmetic, RendererBoundsFollowMeshAndTransforms) {
  auto parent = GameObject::Create("parent");
  parent->transform()->localScale = {2, 1, 1};
  auto go = GameObject::Create("house");
  go->transform()->SetParent(parent->transform());
  go->transform()->localPosition = {1, 2, 3};
  go->transform()->localScale = {1, 4, 6};
  go->transform()->localRotation = glm::angleAxis(glm::radians(90.0f), glm::vec3(0, 1, 0));
  auto* r = go->AddComponent<MeshRenderer>();
  // Without a mesh: a point at the object.
  ExpectNear(r->bounds().center, {2, 2, 3});
  ExpectNear(r->bounds().size(), {0, 0, 0});
  go->AddComponent<MeshFilter>()->sharedMesh = Mesh::CreateCube();
  // The 6-long local z turns onto world x and the parent doubles it.
  ExpectNear(r->bounds().center, {2, 2, 3});
  ExpectNear(r->bounds().size(), {12, 4, 1});
}

}  // namespace
}  // namespace vexa::engine
