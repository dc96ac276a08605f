// The town as the game runs it: 2,000 buildings with colliders, 20 construction effects sized
// by BuildBuildingFX, and the town camera (CameraMove with a pan coasting every frame, its
// trigger hiding what it enters). One frame is a physics step, the particles and the camera;
// picking is 10,000 rays through screen pixels against the buildings' layer, as far as the
// camera sees. The same rays
// straight through Physics::Raycast from precomputed origins give the camera's share.
#include <benchmark/benchmark.h>

#include <glm/gtc/quaternion.hpp>
#include <memory>
#include <random>
#include <vector>

#include "engine/Camera.h"
#include "engine/Mesh.h"
#include "engine/ParticleSystem.h"
#include "engine/Physics.h"
#include "engine/Runtime.h"
#include "engine/ui/Input.h"
#include "game/GameEffects.h"
#include "game/TownCamera.h"
#include "support/ScopedRuntime.h"

namespace {

using namespace vexa;
using namespace vexa::engine;

constexpr int kBuildings = 2000;
constexpr int kEffects = 20;
constexpr int kRays = 10000;
constexpr int kPerRow = 45;
constexpr float kSpacing = 60.0f;
constexpr int32_t kBuildingMask = 1 << 8;

struct Town {
  std::unique_ptr<test::ScopedRuntime> rt;
  game::CameraMove* move = nullptr;
  Camera* camera = nullptr;
  std::vector<glm::vec3> pixels;

  Town() {
    test::ScopedRuntimeOptions options;
    options.stderrFrom = std::nullopt;
    rt = std::make_unique<test::ScopedRuntime>(options);
    std::mt19937 rng(21);
    std::uniform_real_distribution<float> side(20.0f, 45.0f), height(14.0f, 60.0f);
    auto cube = Mesh::CreateCube();
    std::vector<GameObject*> sites;
    for (int i = 0; i < kBuildings; ++i) {
      auto go = GameObject::Create("building");
      go->set_layer(8);
      const glm::vec3 size(side(rng), height(rng), side(rng));
      go->transform()->localScale = size;
      go->transform()->localPosition = {(i % kPerRow) * kSpacing, size.y * 0.5f, (i / kPerRow) * kSpacing};
      go->AddComponent<MeshFilter>()->sharedMesh = cube;
      go->AddComponent<MeshRenderer>();
      go->AddComponent<BoxCollider>();
      if (i % (kBuildings / kEffects) == 0) sites.push_back(go.get());
    }
    for (GameObject* site : sites) {
      auto fx = GameObject::Create("fx");
      auto* effect = fx->AddComponent<game::BuildBuildingFX>();
      auto* smoke = fx->AddComponent<ParticleSystem>();
      smoke->main.startLifetime = MinMaxValue(1.5f, 2.5f);
      smoke->main.simulationSpace = ParticleSystemSimulationSpace::World;
      smoke->main.maxParticles = 200;
      smoke->shape.shapeType = ParticleSystemShapeType::Box;
      effect->up_smoke = ObjPtr<ParticleSystem>(smoke);
      effect->Begin(site);  // 20 to 60 particles a second over the building
    }
    auto rig = GameObject::Create("camera");
    rig->set_tag("MainCamera");
    rig->transform()->localPosition = {1300.0f, 300.0f, 300.0f};
    rig->transform()->localRotation = glm::angleAxis(glm::radians(45.0f), glm::vec3(1, 0, 0));
    camera = rig->AddComponent<Camera>();
    camera->farClipPlane = 1500;  // the whole view ends on the ground within it
    auto* trigger = rig->AddComponent<SphereCollider>();
    trigger->isTrigger = true;
    trigger->radius = 25;
    rig->AddComponent<Rigidbody>()->isKinematic = true;
    rig->AddComponent<game::CameraCollider>();
    move = rig->AddComponent<game::CameraMove>();
    move->AndroidFactor = 1.0f;
    std::uniform_real_distribution<float> px(0.0f, ui::Screen::kDefaultWidth), py(0.0f, ui::Screen::kDefaultHeight);
    for (int i = 0; i < kRays; ++i) pixels.emplace_back(px(rng), py(rng), 0.0f);
    // Warm up: every system full, the simulation settled.
    for (int i = 0; i < 150; ++i) Frame(i);
  }

  // One frame of the running town: a pan update keeps the camera gliding to and fro over the
  // buildings (about 150 units each way).
  void Frame(int i) {
    move->OnPan(i % 240 < 120 ? 4.0f : -4.0f, 0.0f);
    rt->runtime().Tick(Time::kFixedDeltaTime);
  }
};

Town& TheTown() {
  static Town town;
  return town;
}

void TownFrame(benchmark::State& state) {
  Town& town = TheTown();
  int i = 0;
  for (auto _ : state) town.Frame(i++);
  int particles = 0;
  for (const auto& go : Runtime::Current().sceneObjects())
    if (auto* ps = go->GetComponent<ParticleSystem>()) particles += ps->particleCount();
  state.counters["colliders"] = Physics::ActiveColliderCount();
  state.counters["particles"] = particles;
}
BENCHMARK(TownFrame)->Unit(benchmark::kMicrosecond);

void TownPicking(benchmark::State& state) {
  Town& town = TheTown();
  int64_t hits = 0;
  for (auto _ : state) {
    for (const glm::vec3& p : town.pixels)
      if (Physics::Raycast(town.camera->ScreenPointToRay(p), town.camera->farClipPlane, kBuildingMask)) ++hits;
  }
  state.counters["hits/pass"] = static_cast<double>(hits) / static_cast<double>(state.iterations());
  state.counters["rays"] = kRays;
}
BENCHMARK(TownPicking)->Unit(benchmark::kMicrosecond);

// The same rays made once: what the queries cost without the camera's conversion.
void TownRaysOnly(benchmark::State& state) {
  Town& town = TheTown();
  std::vector<Ray> rays;
  for (const glm::vec3& p : town.pixels) rays.push_back(town.camera->ScreenPointToRay(p));
  int64_t hits = 0;
  for (auto _ : state)
    for (const Ray& r : rays)
      if (Physics::Raycast(r, town.camera->farClipPlane, kBuildingMask)) ++hits;
  state.counters["hits/pass"] = static_cast<double>(hits) / static_cast<double>(state.iterations());
}
BENCHMARK(TownRaysOnly)->Unit(benchmark::kMicrosecond);

}  // namespace
