// Scripts reach the engine's 3D side: the main camera's rays, picking by layer, particle
// systems, animators and audio sources found as components.
#include <gtest/gtest.h>

#include "LuaTestSupport.h"
#include "engine/Animation.h"
#include "engine/Audio.h"
#include "engine/Camera.h"
#include "engine/ParticleSystem.h"
#include "engine/Physics.h"
#include "lua/LuaBinder.h"
#include "support/RuntimeFixture.h"

namespace vexa::test {
namespace {

using Engine3DBinding = BoundScriptFixture;

// Builds a camera, a box and an effects object in C++, then lets a single script find them and use
// them through the bindings. The C++ side keeps raw pointers to the animator and the audio source,
// so after one more frame it can check that the script's trigger and Play call reached those same
// components.
TEST_F(Engine3DBinding, ScriptsPickWithTheMainCameraAndDriveComponents) {
  auto cam = engine::GameObject::Create("cam");
  cam->set_tag("MainCamera");
  cam->transform()->localPosition = {0, 10, -10};
  // Ten units up, ten back and pitched 45 degrees, the view axis runs through the world origin,
  // which is why the script expects the origin at the screen's centre, (540, 960).
  cam->transform()->localRotation = glm::quat(glm::radians(glm::vec3(45, 0, 0)));
  cam->AddComponent<engine::Camera>();
  auto house = engine::GameObject::Create("house");
  // Layer 8 matches mask 256 (1 << 8); the script's cast with mask 1 covers layer 0 alone and has
  // to miss.
  house->set_layer(8);
  house->AddComponent<engine::BoxCollider>()->size = {2, 2, 2};
  auto fx = engine::GameObject::Create("fx");
  fx->AddComponent<engine::ParticleSystem>()->main.playOnAwake = false;
  auto* animator = fx->AddComponent<engine::Animator>();
  auto controller = std::make_shared<engine::AnimatorController>();
  controller->parameters = {{"go", engine::AnimatorControllerParameterType::Trigger, 0}};
  controller->layers.resize(1);
  controller->layers[0].states = {{"Idle", nullptr, 1, {}}, {"Open", nullptr, 1, {}}};
  controller->layers[0].transitions = {{"Idle", "Open", {{engine::AnimatorConditionMode::If, "go", 0}}, false, 1}};
  animator->set_runtimeAnimatorController(controller);
  auto* audio = fx->AddComponent<engine::AudioSource>();
  audio->clip = std::make_shared<engine::AudioClip>("ding", 1.0f);
  Tick(1);

  // The centre ray falls as fast as it advances: from y = 10, z = -10 it reaches the box's upper
  // front edge at y = 1, z = -1, hence the expected hit height.
  Run(R"lua(
    local cam = Camera.main
    assert(cam ~= nil and cam.fieldOfView == 60)
    local s = cam:WorldToScreenPoint(Vector3.New(0, 0, 0))
    assert(math.abs(s.x - 540) < 0.01 and math.abs(s.y - 960) < 0.01)
    local ray = cam:ScreenPointToRay(Vector3.New(540, 960, 0))
    local hit = Physics.Raycast(ray, 1000, 256)
    assert(hit ~= nil and hit.collider.gameObject.name == "house" and hit.transform.gameObject.layer == 8)
    assert(math.abs(hit.point.y - 1) < 0.01)
    assert(Physics.Raycast(ray, 1000, 1) == nil)
    assert(#Physics.RaycastAll(ray) == 1)
    local box = GameObject.Find("house"):GetComponent("BoxCollider")
    assert(box.size.x == 2 and not box.isTrigger and box.bounds.size.y > 1.9)
    local fx = GameObject.Find("fx")
    local ps = fx:GetComponent("ParticleSystem")
    assert(ps.isStopped)
    ps:Play(); ps:Emit(3)
    assert(ps.isPlaying and ps.particleCount == 3)
    fx:GetComponent("Animator"):SetTrigger("go")
    local src = fx:GetComponent("AudioSource")
    src.volume = 0.25; src:Play()
    assert(src.isPlaying and src.volume == 0.25)
    assert(Animator.StringToHash("123456789") == -873187034)
  )lua");
  // The trigger is set by the script but the state is read from C++, so the animator needs a frame
  // to take the transition.
  Tick(1);
  EXPECT_TRUE(animator->GetCurrentAnimatorStateInfo(0).IsName("Open"));
  EXPECT_TRUE(audio->isPlaying());
}

}  // namespace
}  // namespace vexa::test
