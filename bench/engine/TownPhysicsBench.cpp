// A town's 3D frame: 2,000 building colliders, a moving camera trigger and 20 particle systems.
// One frame (a physics step with trigger events, particles and tweens), 10,000 picking rays,
// and culling the buildings' bounds with the camera, each beside Bullet (or a plain loop) doing
// the same work directly, so the counters give the engine's cost as a ratio.
#include <benchmark/benchmark.h>
#include <btBulletCollisionCommon.h>
#include <btBulletDynamicsCommon.h>

#include <chrono>
#include <glm/gtc/quaternion.hpp>
#include <memory>
#include <random>
#include <vector>

#include "engine/Camera.h"
#include "engine/Material.h"
#include "engine/Mesh.h"
#include "engine/ParticleSystem.h"
#include "engine/Physics.h"
#include "engine/Runtime.h"
#include "support/ScopedRuntime.h"

namespace {

using namespace vexa;
using namespace vexa::engine;

// Builds one town as engine objects in Town and as bare Bullet objects in RawWorld, then times
// frames, picking rays and culling. Both worlds take their boxes from TownLayout and both ray
// benchmarks take their rays from PickRays; the fixed seeds there give the two sides the same
// input. Each benchmark makes its own world before its loop, so setup and warm-up are not timed
// and no state carries over to the next one.
constexpr int kBuildings = 2000;
constexpr int kParticleSystems = 20;
constexpr int kRays = 10000;
constexpr int kBuildingLayer = 8;
constexpr float kSpacing = 12.0f;

struct Building {
  glm::vec3 position;
  glm::vec3 size;
};

std::vector<Building> TownLayout() {
  std::mt19937 rng(21);
  std::uniform_real_distribution<float> side(4.0f, 10.0f), height(3.0f, 30.0f);
  std::vector<Building> out;
  const int perRow = 45;
  for (int i = 0; i < kBuildings; ++i) {
    const glm::vec3 size(side(rng), height(rng), side(rng));
    // Building 100 lands in column 10 of row 2, at x 120 and z 24. Half the height as y rests the
    // base on the ground, and since sides stay within 10 units, a spacing of 12 keeps neighbours
    // apart.
    out.push_back({{(i % perRow) * kSpacing, size.y * 0.5f, (i / perRow) * kSpacing}, size});
  }
  return out;
}

// Rays from a camera 300 units up to random ground points of the town.
std::vector<Ray> PickRays() {
  std::mt19937 rng(7);
  std::uniform_real_distribution<float> x(0.0f, 45 * kSpacing), z(0.0f, 45 * kSpacing);
  std::vector<Ray> rays;
  for (int i = 0; i < kRays; ++i) {
    const glm::vec3 ground(x(rng), 0.0f, z(rng));
    // The fixed offset makes all rays parallel, along (150, -300, 150). A ray aimed at open ground
    // can still strike a building on its way down.
    const glm::vec3 eye(ground.x - 150.0f, 300.0f, ground.z - 150.0f);
    rays.emplace_back(eye, ground - eye);
  }
  return rays;
}

struct Town {
  std::unique_ptr<test::ScopedRuntime> rt;
  // These raw pointers own nothing; they refer to objects living in the runtime above, so they
  // must not be used without it.
  Transform* cameraRig = nullptr;
  Camera* camera = nullptr;
  std::vector<Renderer*> renderers;

  Town() {
    test::ScopedRuntimeOptions options;
    options.stderrFrom = std::nullopt;
    rt = std::make_unique<test::ScopedRuntime>(options);
    auto cube = Mesh::CreateCube();
    for (const Building& b : TownLayout()) {
      auto go = GameObject::Create("building");
      go->set_layer(kBuildingLayer);
      go->transform()->localPosition = b.position;
      // The size goes in as scale on one shared cube mesh, and the collider is added with its
      // defaults.
      go->transform()->localScale = b.size;
      go->AddComponent<MeshFilter>()->sharedMesh = cube;
      renderers.push_back(go->AddComponent<MeshRenderer>());
      go->AddComponent<BoxCollider>();
    }
    for (int i = 0; i < kParticleSystems; ++i) {
      auto go = GameObject::Create("fx");
      go->transform()->localPosition = {i * 20.0f, 0.0f, 100.0f};
      auto* ps = go->AddComponent<ParticleSystem>();
      ps->main.startLifetime = MinMaxValue(1.5f, 2.5f);
      ps->main.startSize = MinMaxValue(0.5f, 0.8f);
      ps->main.startSpeed = MinMaxValue(2.0f, 3.0f);
      ps->main.gravityModifier = 0.2f;
      ps->main.maxParticles = 200;
      // 50 particles a second, each living 1.5 to 2.5 seconds, settle at roughly 75 to 125 per
      // system, under the cap of 200.
      ps->emission.rateOverTime = 50.0f;
      ps->shape.shapeType = ParticleSystemShapeType::Box;
      ps->shape.scale = {10, 1, 10};
    }
    auto cam = GameObject::Create("camera");
    cam->set_tag("MainCamera");
    // At height 300 the trigger of radius 5 is far above the tallest building, so it touches none
    // during the warm-up. TownCulling keeps this pose, while TownFrame moves the camera down among
    // the buildings.
    cam->transform()->localPosition = {100, 300, -100};
    cam->transform()->localRotation = glm::quat(glm::radians(glm::vec3(45, 45, 0)));
    camera = cam->AddComponent<Camera>();
    camera->farClipPlane = 2000;
    auto* trigger = cam->AddComponent<SphereCollider>();
    trigger->isTrigger = true;
    trigger->radius = 5;
    // Kinematic, so gravity and contacts do not move the camera; TownFrame places it through
    // cameraRig.
    cam->AddComponent<Rigidbody>()->isKinematic = true;
    cameraRig = cam->transform();
    // Warm up: every system full, the simulation settled.
    for (int i = 0; i < 150; ++i) rt->runtime().Tick(Time::kFixedDeltaTime);
  }
};

// Bullet on its own: the same boxes, static, in a world of the same make.
struct RawWorld {
  btDefaultCollisionConfiguration configuration;
  btCollisionDispatcher dispatcher{&configuration};
  btDbvtBroadphase broadphase;
  btSequentialImpulseConstraintSolver solver;
  // Members are built in the order declared, and the world takes the addresses of the four above
  // it, so they have to stay ahead of it.
  btDiscreteDynamicsWorld world{&dispatcher, &broadphase, &solver, &configuration};
  std::vector<std::unique_ptr<btBoxShape>> shapes;
  std::vector<std::unique_ptr<btCollisionObject>> objects;
  std::unique_ptr<btSphereShape> sphere;
  std::unique_ptr<btRigidBody> camera;

  RawWorld() {
    // With this off, a step refreshes the bounds of active objects only. Together with the
    // sleeping state set on each box below, it spares the step 2,000 needless updates.
    world.setForceUpdateAllAabbs(false);
    for (const Building& b : TownLayout()) {
      // Bullet's box shape takes half extents, hence the 0.5.
      shapes.push_back(std::make_unique<btBoxShape>(btVector3(b.size.x, b.size.y, b.size.z) * 0.5f));
      auto o = std::make_unique<btCollisionObject>();
      o->setCollisionShape(shapes.back().get());
      o->setWorldTransform(
          btTransform(btQuaternion::getIdentity(), btVector3(b.position.x, b.position.y, b.position.z)));
      o->forceActivationState(ISLAND_SLEEPING);
      // The mask leaves out the static group, so the boxes form no pairs with each other, only
      // with the camera sphere.
      world.addCollisionObject(o.get(), btBroadphaseProxy::StaticFilter,
                               btBroadphaseProxy::AllFilter ^ btBroadphaseProxy::StaticFilter);
      objects.push_back(std::move(o));
    }
    sphere = std::make_unique<btSphereShape>(5.0f);
    btRigidBody::btRigidBodyConstructionInfo info(0.0f, nullptr, sphere.get());
    camera = std::make_unique<btRigidBody>(info);
    // Makes the body act as a trigger: it is moved from outside, and its overlaps are detected but
    // push nothing.
    camera->setCollisionFlags(camera->getCollisionFlags() | btCollisionObject::CF_KINEMATIC_OBJECT |
                              btCollisionObject::CF_NO_CONTACT_RESPONSE);
    // The body must never fall asleep, or its bounds would stop following the transform set before
    // each step.
    camera->forceActivationState(DISABLE_DEACTIVATION);
    world.addRigidBody(camera.get(), btBroadphaseProxy::SensorTrigger, btBroadphaseProxy::AllFilter);
  }
};

void TownFrame(benchmark::State& state) {
  Town town;
  float t = 0;
  for (auto _ : state) {
    t += 1.0f;
    // x runs from 101 up to 499 and returns to 100 on frame 400. At height 10 the trigger sweeps
    // along the building rows near z 96 and 108, so overlaps keep starting and ending.
    town.cameraRig->localPosition = {100 + std::fmod(t, 400.0f), 10, 100};
    town.rt->runtime().Tick(Time::kFixedDeltaTime);
  }
  int32_t particles = 0;
  for (const auto& go : town.rt->runtime().sceneObjects())
    if (auto* ps = go->GetComponent<ParticleSystem>()) particles += ps->particleCount();
  state.counters["colliders"] = Physics::ActiveColliderCount();
  state.counters["particles"] = particles;
}
BENCHMARK(TownFrame)->Unit(benchmark::kMicrosecond);

void BulletStepAlone(benchmark::State& state) {
  RawWorld raw;
  float t = 0;
  for (auto _ : state) {
    t += 1.0f;
    raw.camera->setWorldTransform(
        btTransform(btQuaternion::getIdentity(), btVector3(100 + std::fmod(t, 400.0f), 10, 100)));
    // Zero substeps makes Bullet take a single step of exactly this length, with no fixed-step
    // splitting or interpolation.
    raw.world.stepSimulation(Time::kFixedDeltaTime, 0);
    benchmark::DoNotOptimize(raw.dispatcher.getNumManifolds());
  }
}
BENCHMARK(BulletStepAlone)->Unit(benchmark::kMicrosecond);

void TownRaycasts(benchmark::State& state) {
  Town town;
  const std::vector<Ray> rays = PickRays();
  int64_t hits = 0;
  for (auto _ : state) {
    // Reset on each pass, so the counter reports the hits of one set of 10,000 rays and not a
    // running total.
    hits = 0;
    for (const Ray& r : rays) hits += Physics::Raycast(r, Physics::kInfinity, 1 << kBuildingLayer).has_value();
    benchmark::DoNotOptimize(hits);
  }
  state.counters["hits"] = static_cast<double>(hits);
  state.counters["rays"] = kRays;
}
BENCHMARK(TownRaycasts)->Unit(benchmark::kMicrosecond);

void BulletRaycastsAlone(benchmark::State& state) {
  RawWorld raw;
  const std::vector<Ray> rays = PickRays();
  int64_t hits = 0;
  for (auto _ : state) {
    hits = 0;
    for (const Ray& r : rays) {
      const btVector3 from(r.origin.x, r.origin.y, r.origin.z);
      // Bullet's ray test needs an end point. The eye is about 367 units from its ground point
      // (the root of 150² + 300² + 150²), so this end lies well beyond the ground.
      const glm::vec3 end = r.GetPoint(1000.0f);
      const btVector3 to(end.x, end.y, end.z);
      // The callback keeps the closest hit found so far, so every ray needs a fresh one.
      btCollisionWorld::ClosestRayResultCallback cb(from, to);
      raw.world.rayTest(from, to, cb);
      hits += cb.hasHit();
    }
    benchmark::DoNotOptimize(hits);
  }
  state.counters["hits"] = static_cast<double>(hits);
}
BENCHMARK(BulletRaycastsAlone)->Unit(benchmark::kMicrosecond);

// What the headless renderer and labels need per frame: which buildings the camera sees.
void TownCulling(benchmark::State& state) {
  Town town;
  int64_t visible = 0;
  for (auto _ : state) {
    visible = 0;
    // IsInView adds 1 or 0 per building. Neither the camera nor the buildings move in this loop,
    // so each pass does the same work.
    for (Renderer* r : town.renderers) visible += town.camera->IsInView(r->bounds());
    benchmark::DoNotOptimize(visible);
  }
  state.counters["visible"] = static_cast<double>(visible);
}
BENCHMARK(TownCulling)->Unit(benchmark::kMicrosecond);

}  // namespace
