// The scene under the interface: boxes seen from the base camera as their shaded front faces,
// clipped at the near plane, farthest first, and the interface drawn over them.
#include <gtest/gtest.h>

#include <glm/gtc/quaternion.hpp>

#include "engine/InterfaceFixture.h"
#include "engine/Light.h"
#include "engine/Mesh.h"
#include "engine/ui/SceneDrawing.h"
#include "engine/ui/UIRenderer.h"
#include "engine/ui/Widgets.h"

namespace vexa::engine::ui {
namespace {

class SceneDrawing : public test::InterfaceFixture {
 protected:
  // A camera 10 up and 10 back, looking down at 45 degrees at the origin.
  Camera* MakeCamera() {
    auto go = GameObject::Create("Main Camera");
    go->set_tag("MainCamera");
    go->transform()->localPosition = {0, 10, -10};
    go->transform()->localRotation = glm::angleAxis(glm::radians(45.0f), glm::vec3(1, 0, 0));
    keep_.push_back(go);
    return go->AddComponent<Camera>();
  }
  GameObject* Box(const std::string& name, glm::vec3 position, glm::vec3 scale, glm::vec4 colour, int layer = 0) {
    auto go = GameObject::Create(name);
    go->transform()->localPosition = position;
    go->transform()->localScale = scale;
    go->set_layer(layer);
    go->AddComponent<MeshFilter>()->sharedMesh = Mesh::CreateCube();
    auto material = std::make_shared<Material>(name);
    material->SetColor("_Color", colour);
    go->AddComponent<MeshRenderer>()->sharedMaterials = {material};
    keep_.push_back(go);
    return go.get();
  }
  std::vector<std::shared_ptr<GameObject>> keep_;
};

TEST_F(SceneDrawing, BoxesShowTheirFrontFacesShadedFarthestFirst) {
  Camera* cam = MakeCamera();
  EXPECT_EQ(SceneCamera(), cam);
  Box("near", {0, 0.5f, 0}, {2, 1, 2}, {1, 0, 0, 1});
  Box("far", {0, 0.5f, 8}, {2, 1, 2}, {0, 0, 1, 1});
  Box("hidden layer", {3, 0.5f, 3}, {1, 1, 1}, {0, 1, 0, 1}, 5);
  cam->cullingMask = ~(1 << 5);
  const std::vector<ScenePolygon> polys = ProjectScene(*cam);
  ASSERT_EQ(polys.size(), 4u) << "top and front of each box; the rest face away";
  EXPECT_GT(polys[0].colour.b, 0.0f) << "the far box first";
  EXPECT_GT(polys[3].colour.r, 0.0f);
  EXPECT_GE(polys[0].depth, polys[3].depth);
  // Faces turned towards the light are brighter than those turned away.
  EXPECT_NE(polys[2].colour.r, polys[3].colour.r);
  for (const ScenePolygon& p : polys)
    for (glm::vec2 q : p.points) {
      EXPECT_GE(q.x, 0.0f);
      EXPECT_LE(q.x, kWidth);
    }
  // The near box covers the centre of the screen; the interface covers its own rectangle.
  GameObject* panel = MakeRect(MakeCanvas(), "Panel", {-80, -40}, {20, 10});
  panel->AddComponent<Image>()->color = {1, 1, 1, 1};
  const FrameImage frame = ScreenCapture::CaptureFrame();
  const uint32_t centre = frame.Pixel(kWidth / 2, kHeight / 2);
  EXPECT_GT(centre >> 24, 0x40u) << std::hex << centre;
  EXPECT_EQ((centre >> 8) & 0xFF, 0u);
  EXPECT_EQ(frame.Pixel(20, kHeight - 10), 0xFFFFFFFFu) << "the interface on top";
  EXPECT_EQ(frame.Pixel(2, 2), 0x000000FFu) << "nothing drawn where nothing is";
}

TEST_F(SceneDrawing, AGroundUnderTheCameraIsClippedAtTheNearPlane) {
  Camera* cam = MakeCamera();
  Box("ground", {0, -0.5f, 0}, {200, 1, 200}, {0, 1, 0, 1});
  const std::vector<ScenePolygon> polys = ProjectScene(*cam);
  ASSERT_EQ(polys.size(), 1u) << "only the top shows";
  EXPECT_GE(polys[0].points.size(), 3u);
  const FrameImage frame = ScreenCapture::CaptureFrame();
  EXPECT_NE(frame.Pixel(kWidth / 2, kHeight - 2) & 0x00FF0000u, 0u) << "the ground reaches the bottom edge";
  // Without a base camera nothing of the scene is drawn.
  cam->renderType = CameraRenderType::Overlay;
  EXPECT_EQ(SceneCamera(), nullptr);
  EXPECT_EQ(ScreenCapture::CaptureFrame().Pixel(kWidth / 2, kHeight / 2), 0x000000FFu);
}

}  // namespace
}  // namespace vexa::engine::ui
