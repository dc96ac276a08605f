// Selection outlines from the built-in template, the construction effect's sizing and sinking
// exit, particles flying to an interface target, and the view-centre listener.
#include <gtest/gtest.h>

#include <cmath>
#include <glm/gtc/quaternion.hpp>
#include <nlohmann/json.hpp>

#include "engine/ContentFiles.h"
#include "engine/InterfaceFixture.h"
#include "engine/Mesh.h"
#include "game/GameComponents.h"
#include "game/GameEffects.h"
#include "game/TownCamera.h"
#include "support/TempDir.h"
#include "vfs/pack/AppArchivePack.h"

namespace vexa::game {
namespace {

using namespace engine;

// A runtime whose app archive carries the outline template among its built-in resources.
class GameEffects : public ui::test::InterfaceFixture {
 protected:
  // Writes the template, packs the folder into an archive and points the runtime's data path at
  // it. The prefab has to be on disk before the archive is built, since that is what gets packed.
  void Configure(RuntimeConfig& config) override {
    const auto content = root_ / "apk";
    // The ring's own colour is half-transparent white, which matches none of the colours asked for
    // later, so an outline that kept it would fail the colour checks.
    test::WriteFile(content / "Resources" / "Prefabs" / "Selection.prefab",
                    R"({"name": "Selection", "children": [{"name": "Ring", "components": [
                          {"type": "MeshFilter", "mesh": "Cube"},
                          {"type": "MeshRenderer", "color": [1, 1, 1, 0.5]}]}]})");
    vfs::pack::BuildAppArchive(content.string(), (root_ / "app.apk").string());
    config.dataPath = (root_ / "app.apk").string();
  }
  // A building: a unit cube scaled to `size`, standing on the ground at (x, z).
  std::shared_ptr<GameObject> Building(const std::string& name, glm::vec3 size, float x = 0, float z = 0) {
    auto go = GameObject::Create(name);
    go->transform()->localScale = size;
    // The cube is centred on its origin, so lifting it by half its height puts its base at y = 0:
    // a height of 30 gives y = 15.
    go->transform()->localPosition = {x, size.y * 0.5f, z};
    go->AddComponent<MeshFilter>()->sharedMesh = Mesh::CreateCube();
    go->AddComponent<MeshRenderer>();
    return go;
  }
};

TEST_F(GameEffects, OutlinesSitUnderBuildingsAndShareAMaterialPerColour) {
  auto host = GameObject::Create("Selection host");
  auto* sel = host->AddComponent<GameSelection>();
  ASSERT_EQ(GameSelection::Instance(), sel);
  // Nothing in the test assigns the prefab; the component has to find it among the archive's
  // resources by itself.
  ASSERT_NE(sel->selectionPrefab, nullptr);
  auto a = Building("A", {10, 30, 6}, 20, 40);
  auto b = Building("B", {4, 8, 4}, -10, 0);
  auto c = Building("C", {4, 8, 4}, 50, 0);
  auto bare = GameObject::Create("No renderer");

  sel->AddSelection(1, a->transform(), 0.4f, 1.5f, 1, 0, 0, 1);
  sel->AddSelection(2, b->transform(), 0.4f, 1, 1, 0, 0, 1);
  sel->AddSelection(3, c->transform(), 0.4f, 1, 0, 1, 0, 1);
  // An object without a renderer has no size to outline, so this call adds no entry.
  sel->AddSelection(4, bare->transform(), 0.4f, 1, 0, 1, 0, 1);
  sel->AddSelection(1, b->transform(), 0.4f, 1, 0, 0, 1, 1);  // the id is taken: the first stays
  auto& outlines = GameSelection::Selections();
  ASSERT_EQ(outlines.size(), 3u);
  GameObject* first = outlines.at(1).get();
  ASSERT_NE(first, nullptr);
  // The outline is centred on the building and lies on the ground: y is half of the 0.4 thickness.
  // The margin of 1.5 counts on both sides, so 10 + 3 = 13 and 6 + 3 = 9.
  EXPECT_EQ(first->transform()->position(), glm::vec3(20, 0.2f, 40));
  EXPECT_EQ(first->transform()->localScale, glm::vec3(13, 0.4f, 9));

  auto material = [&](int id) { return outlines.at(id)->GetComponentInChildren<Renderer>()->sharedMaterial(); };
  // Compares pointers, not colours: ids 1 and 2 are both red and must share one object.
  EXPECT_EQ(material(1), material(2)) << "one material per colour";
  EXPECT_NE(material(1), material(3));
  EXPECT_EQ(material(1)->GetColor("_Color"), glm::vec4(1, 0, 0, 1));
  EXPECT_EQ(material(3)->GetColor("_Color"), glm::vec4(0, 1, 0, 1));
  // Red and green only. The blue request for the taken id 1 left no material behind.
  EXPECT_EQ(GameSelection::Materials().size(), 2u);

  sel->RemoveSelection(2);
  EXPECT_EQ(outlines.count(2), 0u);
  sel->ClearAllSelections();
  EXPECT_TRUE(outlines.empty());
  EXPECT_EQ(GameSelection::Materials().size(), 2u) << "the materials stay for later outlines";
  Tick();
  sel->AddSelection(5, c->transform(), 0.4f, 1, 0, 1, 0, 1);
  // Expects the green material to be the map's first entry, so this depends on the order of the
  // map's keys as well as on the material being reused.
  EXPECT_EQ(outlines.at(5)->GetComponentInChildren<Renderer>()->sharedMaterial(),
            GameSelection::Materials().begin()->second);
}

TEST_F(GameEffects, ConstructionEffectFitsTheBuildingAndSinksAway) {
  struct Case {
    glm::vec3 size;
    float rate;        // smoke per second
    glm::vec2 tiling;  // of the scaffold
    float smallest, largest;
  };
  // Smoke is x × z × 0.04, kept between 20 and 60. The tilings fit z and the height, each divided
  // by the smallest side and rounded up: for {30, 12, 40}, 40 / 12 = 3.33 gives 4 and 12 / 12
  // gives 1.
  const Case cases[] = {
      {{10, 30, 20}, 20, {2, 3}, 10, 30},  // 10 × 20 × 0.04 = 8, raised to 20
      {{30, 12, 40}, 48, {4, 1}, 12, 40},  // 48 within the range
      {{50, 5, 50}, 60, {10, 1}, 5, 50},   // 100, held at 60
  };
  for (const Case& c : cases) {
    auto building = Building("Site", c.size, 5, -5);
    auto fx = GameObject::Create("FX");
    auto* effect = fx->AddComponent<BuildBuildingFX>();
    auto smoke = GameObject::Create("up_smoke");
    smoke->transform()->SetParent(fx->transform());
    auto floaters = GameObject::Create("floaters");
    floaters->transform()->SetParent(fx->transform());
    auto scaffold = GameObject::Create("scaffold");
    scaffold->transform()->SetParent(fx->transform());
    // A new material for every case, so the tiling written by one case can't satisfy the next.
    scaffold->AddComponent<MeshRenderer>()->sharedMaterials = {std::make_shared<Material>("Scaffold")};
    effect->up_smoke = ObjPtr<ParticleSystem>(smoke->AddComponent<ParticleSystem>());
    effect->floaters = ObjPtr<ParticleSystem>(floaters->AddComponent<ParticleSystem>());
    effect->scaffold = ObjPtr<GameObject>(scaffold.get());
    // At 60 units per second and 60 frames per second the exit moves one unit a frame, which keeps
    // the frame count below easy to work out.
    effect->exit_speed = 60;

    effect->Begin(building.get());
    EXPECT_EQ(fx->transform()->localScale, c.size + glm::vec3(1));
    // Takes x and z from the building but not its height: y is 2 for every size, though the
    // buildings' own centres lie at different heights.
    EXPECT_EQ(fx->transform()->position(), glm::vec3(5, 2, -5));
    const ParticleSystem* up = effect->up_smoke.get();
    EXPECT_EQ(up->shape.scale, c.size + glm::vec3(1));
    EXPECT_FLOAT_EQ(up->emission.rateOverTime.Evaluate(0), c.rate);
    // Both ranges scale with the building: smoke size with its smallest side (10 gives 5 to 8),
    // floater speed with its largest (30 gives 60 to 90).
    EXPECT_FLOAT_EQ(up->main.startSize.constantMin, c.smallest * 0.5f);
    EXPECT_FLOAT_EQ(up->main.startSize.constantMax, c.smallest * 0.8f);
    EXPECT_FLOAT_EQ(effect->floaters->main.startSpeed.constantMin, 2 * c.largest);
    EXPECT_FLOAT_EQ(effect->floaters->main.startSpeed.constantMax, 3 * c.largest);
    // The first two components hold the tiling; the other two, the offset, are not checked.
    const glm::vec4 st = scaffold->GetComponent<Renderer>()->sharedMaterial()->GetColor("_MainTex_ST");
    EXPECT_EQ(glm::vec2(st), c.tiling);

    Tick(10);
    EXPECT_TRUE(up->isPlaying());
    effect->End();
    EXPECT_TRUE(effect->exiting);
    EXPECT_TRUE(up->isStopped() && effect->floaters->isStopped()) << "every system of the effect stops";
    // Sinks at 60 units per second (one unit a frame) until its top is below the ground.
    int frames = 0;
    // The limit of 1000 turns an effect that never goes away into a failed check instead of an
    // endless loop. The test still holds fx, so asking whether it is alive remains valid after its
    // destruction.
    while (IsAlive(fx.get()) && frames < 1000) {
      Tick();
      ++frames;
    }
    // It starts at y = 2 and has the building's height to sink: for 30 that is 32 frames and one
    // more, give or take one.
    EXPECT_NEAR(frames, static_cast<int>(std::ceil(2 + c.size.y)) + 1, 1) << c.size.y;
    EXPECT_FALSE(IsAlive(smoke.get())) << "children go with it";
  }
}

TEST_F(GameEffects, ParticlesFlyToTheTargetAndEndThere) {
  struct Shape {
    int w, h;
    float limit;
  };
  // A landscape screen gets the fixed limit 1 / 106.67, about 0.0094. On portrait screens the
  // limit grows with height over width: 1080 × 1920 gives 1.778 / 0.5625 / 67.5, about 0.047, and
  // the taller 1080 × 2340 about 0.057.
  for (const Shape& s :
       {Shape{1920, 1080, 1 / 106.666664f}, Shape{1080, 1920, (1920 / 1080.0f) / (1080 / 1920.0f) / 67.5f},
        Shape{1080, 2340, (2340 / 1080.0f) / (1080 / 1920.0f) / 67.5f}})
    EXPECT_FLOAT_EQ(ParticlesFollow::SizeLimitFor(static_cast<float>(s.w), static_cast<float>(s.h)), s.limit);

  GameObject* canvas = MakeCanvas();
  GameObject* coin = MakeRect(canvas, "Coin", {0, 0}, {10, 10});
  auto trail = GameObject::Create("Trail");
  auto* ps = trail->AddComponent<ParticleSystem>();
  // No playing on awake and no emission leave only the particles set by hand below. World space
  // lets their positions be compared with the target's directly.
  ps->main.playOnAwake = false;
  ps->main.simulationSpace = ParticleSystemSimulationSpace::World;
  ps->main.startSpeed = 0;
  ps->main.startLifetime = 10;
  ps->main.maxParticles = 8;
  ps->emission.rateOverTime = 0;
  auto* renderer = trail->AddComponent<ParticleSystemRenderer>();
  // Added last because it takes its setup from what is already there: the checks that follow, with
  // no frame between, find its array sized to the 8 particles and the renderer's size limits set.
  auto* follow = trail->AddComponent<ParticlesFollow>();
  EXPECT_FLOAT_EQ(renderer->minParticleSize, ParticlesFollow::SizeLimitFor(kWidth, kHeight));
  EXPECT_FLOAT_EQ(renderer->maxParticleSize, renderer->minParticleSize);
  EXPECT_EQ(follow->arrPar.size(), 8u);

  follow->Play(Rt(coin));
  EXPECT_TRUE(ps->isPlaying());
  const glm::vec3 goal = Rt(coin)->position();
  Particle far, near;
  far.position = goal + glm::vec3(400, 0, 7);
  far.startLifetime = 10;
  far.remainingLifetime = 7.5f;  // a quarter of its life gone: a quarter of the way
  // The distance is sqrt(12² + 12²), about 17, which is inside the 20 units.
  near.position = goal + glm::vec3(12, 12, 0);
  near.startLifetime = near.remainingLifetime = 10;
  const Particle both[] = {far, near};
  ps->SetParticles(both, 2);
  // A frame of zero length runs the follower without ageing the particles, so the fraction stays
  // at exactly 0.25 and 400 × 0.75 = 300 units remain. The z offset of 7 is dropped.
  Tick(1, 0.0);
  ASSERT_EQ(ps->particleCount(), 2);
  const Particle moved = ps->particles()[0];
  EXPECT_NEAR(moved.position.x, goal.x + 300, 1e-3);
  EXPECT_EQ(moved.position.z, 0.0f);
  EXPECT_LE(ps->particles()[1].remainingLifetime, 0.0f) << "within 20 units it ends";
  // An ended particle is still counted in the frame that ends it and is gone after the next one.
  Tick(1, 0.0);
  EXPECT_EQ(ps->particleCount(), 1);
  ps->Stop();
  follow->Play();  // stopped: plays again
  EXPECT_TRUE(ps->isPlaying());
}

TEST_F(GameEffects, ListenerSitsWhereTheViewsCentreMeetsTheGround) {
  auto camObject = GameObject::Create("Camera");
  camObject->transform()->localPosition = {10, 100, -50};
  // Tilted 45° down, the view goes forward as far as it drops: from a height of 100 it meets the
  // ground at z = -50 + 100 = 50, with x unchanged.
  camObject->transform()->localRotation = glm::angleAxis(glm::radians(45.0f), glm::vec3(1, 0, 0));
  auto* cam = camObject->AddComponent<Camera>();
  auto ear = GameObject::Create("Ear");
  auto* sound = ear->AddComponent<Sound>();
  sound->cam = ObjPtr<Camera>(cam);
  Tick();
  const glm::vec3 p = ear->transform()->position();
  EXPECT_NEAR(p.x, 10, 1e-2);
  EXPECT_NEAR(p.y, 0, 1e-3);
  EXPECT_NEAR(p.z, 50, 0.5);
}

TEST_F(GameEffects, TemplatesCarryTheTownsComponentsWithTheirFields) {
  // Has to come before the template is instantiated, so that the type names in the JSON are known.
  RegisterGameComponents();
  const auto root = nlohmann::json::parse(R"({"name": "Site", "components": [
      {"type": "BuildBuildingFX", "exit_speed": 12, "up_smoke": "Smoke", "floaters": "Bits", "scaffold": "Frame",
       "circuar_smoke": "Nowhere"},
      {"type": "CameraMove", "Target": "Frame", "ZoomSpeed": 3, "AndroidFactor": 0.5, "moveAllow": false}],
    "children": [
      {"name": "Smoke", "components": [{"type": "ParticleSystem"}]},
      {"name": "Bits", "components": [{"type": "ParticleSystem"}]},
      {"name": "Frame", "components": [{"type": "MeshRenderer"}]}]})");
  auto site = GameObjectTemplate("Site", ReadTemplateNodes(root)).Instantiate();
  auto* fx = site->GetComponent<BuildBuildingFX>();
  ASSERT_NE(fx, nullptr);
  EXPECT_FLOAT_EQ(fx->exit_speed, 12);
  // The JSON names objects, and each field receives what its own type needs: a particle system
  // here, the object itself for the scaffold, and a transform for the camera's Target.
  ASSERT_TRUE(fx->up_smoke && fx->floaters && fx->scaffold);
  EXPECT_EQ(fx->up_smoke->gameObject()->name(), "Smoke");
  EXPECT_EQ(fx->scaffold->name(), "Frame");
  // A name that matches nothing leaves the field empty and logs a warning; the rest of the
  // template still loads.
  EXPECT_FALSE(fx->circuar_smoke);
  EXPECT_TRUE(log().ContainsFragment(LogLevel::Warning, "\"Nowhere\""));
  auto* move = site->GetComponent<CameraMove>();
  ASSERT_NE(move, nullptr);
  EXPECT_EQ(move->Target.get(), fx->scaffold->transform());
  EXPECT_FLOAT_EQ(move->ZoomSpeed, 3);
  EXPECT_FLOAT_EQ(move->AndroidFactor, 0.5f);
  EXPECT_FALSE(move->moveAllow);
}

}  // namespace
}  // namespace vexa::game
