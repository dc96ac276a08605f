/*
 * Checks the physics world through its events, its queries and the motion of bodies. Colliders are
 * placed by name and layer, a fixed-length frame advances the simulation, and logging components
 * write the events they receive into one shared list that tests compare and clear. Queries are
 * asked directly and may come before any step. Expected distances follow from the shapes: boxes
 * default to a side of 1 and spheres to a radius of 0.5, so a surface lies half a unit before its
 * centre unless a size, scale or turn is set.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/Material.h"
#include "engine/Mesh.h"
#include "engine/Physics.h"
#include "support/RuntimeFixture.h"

namespace vexa::engine {
namespace {

using test::RuntimeFixture;

// Writes "<own name>.<event> <other name>" for every physics event.
class ContactLog : public Behaviour {
 public:
  // Keeps a pointer without owning it, so logs on several objects can share one list and their
  // lines stand in call order. The list must outlive any event that may still arrive.
  explicit ContactLog(std::vector<std::string>* out) : out_(out) {}
  void OnTriggerEnter(Collider* c) override { Add("TriggerEnter", c); }
  void OnTriggerStay(Collider* c) override { Add("TriggerStay", c); }
  void OnTriggerExit(Collider* c) override { Add("TriggerExit", c); }
  // Only the start and end of a collision are logged, so a body resting for many steps still
  // leaves a single line.
  void OnCollisionEnter(const Collision& c) override { Add("CollisionEnter", c.collider); }
  void OnCollisionExit(const Collision& c) override { Add("CollisionExit", c.collider); }

 private:
  void Add(const char* what, Collider* other) {
    out_->push_back(gameObject()->name() + "." + what + " " + other->gameObject()->name());
  }
  std::vector<std::string>* out_;
};

class PhysicsWorldTest : public RuntimeFixture {
 protected:
  // Position and layer are set before the collider is added, so it starts out in its final place.
  template <class C>
  C* Place(const std::string& name, const glm::vec3& pos, int32_t layer = 0) {
    auto go = GameObject::Create(name);
    go->transform()->localPosition = pos;
    go->set_layer(layer);
    return go->AddComponent<C>();
  }
  // One frame holding exactly one physics step.
  void Step() { Tick(1, 0.02); }
  std::vector<std::string> events;
};

TEST_F(PhysicsWorldTest, TriggerReportsEnterStayExitToBothSides) {
  auto* zone = Place<BoxCollider>("zone", {0, 0, 0});
  // The zone reaches x 2 and the house is half a unit wide on each side, so they overlap while the
  // house's x is below 2.5: 1 and 1.5 are inside, 10 is outside.
  zone->size = {4, 4, 4};
  zone->isTrigger = true;
  zone->gameObject()->AddComponent<ContactLog>(&events);
  // A plain static collider moved by its transform, as a building under a moving camera.
  auto* house = Place<BoxCollider>("house", {10, 0, 0});
  house->gameObject()->AddComponent<ContactLog>(&events);

  struct Frame {
    float x;
    std::vector<std::string> want;
  };
  const Frame frames[] = {
      {10, {}},
      {1, {"zone.TriggerEnter house", "house.TriggerEnter zone"}},
      {1.5f, {"zone.TriggerStay house", "house.TriggerStay zone"}},
      {10, {"zone.TriggerExit house", "house.TriggerExit zone"}},
      {10, {}},
  };
  for (const Frame& f : frames) {
    SCOPED_TRACE(f.x);
    // Cleared before each move, so the list holds the events of this one step.
    events.clear();
    house->transform()->localPosition.x = f.x;
    Step();
    EXPECT_EQ(events, f.want);
  }
  // Switching the collider off while inside ends the overlap; destroying it ends it quietly.
  house->transform()->localPosition.x = 0;
  Step();
  events.clear();
  // Disabling counts as leaving, and both sides are told, the disabled collider's own object
  // included.
  house->set_enabled(false);
  Step();
  EXPECT_EQ(events, (std::vector<std::string>{"zone.TriggerExit house", "house.TriggerExit zone"}));
  house->set_enabled(true);
  Step();
  events.clear();
  Destroy(house->gameObject());
  // Two steps, so that an exit event arriving one step late would be caught as well.
  Step();
  Step();
  EXPECT_TRUE(events.empty());
}

TEST_F(PhysicsWorldTest, TriggerEventsSkipDisabledBehavioursAndSurviveThrowingOnes) {
  class Thrower : public Behaviour {
    void OnTriggerEnter(Collider*) override { throw std::runtime_error("boom"); }
  };
  auto* zone = Place<SphereCollider>("zone", {0, 0, 0});
  zone->isTrigger = true;
  zone->radius = 2;
  // The zone carries a behaviour that throws and a log that is disabled, so only the ball's log
  // may write. Its line shows that the exception didn't stop delivery to the other side; the
  // exception itself ends up in the runtime's log.
  zone->gameObject()->AddComponent<Thrower>();
  auto* quiet = zone->gameObject()->AddComponent<ContactLog>(&events);
  quiet->set_enabled(false);
  auto* ball = Place<SphereCollider>("ball", {1, 0, 0});
  ball->gameObject()->AddComponent<ContactLog>(&events);
  Step();
  EXPECT_EQ(events, (std::vector<std::string>{"ball.TriggerEnter zone"}));
  EXPECT_TRUE(log().ContainsFragment(LogLevel::Exception, "boom"));
}

TEST_F(PhysicsWorldTest, RaycastsPickByLayerMaskAndTriggers) {
  Place<BoxCollider>("near", {0, 0, 5}, 0);
  Place<BoxCollider>("middle", {0, 0, 10}, 8);
  auto* trigger = Place<BoxCollider>("far", {0, 0, 15}, 9);
  trigger->isTrigger = true;
  Place<BoxCollider>("ignored", {0, 0, 2}, 2);  // "Ignore Raycast" is out of the default mask
  const Ray ray({0, 0, 0}, {0, 0, 1});

  struct Case {
    int32_t mask;
    float maxDistance;
    QueryTriggerInteraction triggers;
    const char* want;  // nullptr: no hit
    float distance;
  };
  // Each distance is the centre's z minus 0.5. The limits of 9.0 and 9.6 lie on either side of the
  // middle box's face at 9.5, so the first misses and the second hits. "ignored" is nearest at 1.5
  // but is found only when the mask includes its layer.
  const Case cases[] = {
      {Physics::kDefaultRaycastLayers, Physics::kInfinity, QueryTriggerInteraction::UseGlobal, "near", 4.5f},
      {Physics::kAllLayers, Physics::kInfinity, QueryTriggerInteraction::UseGlobal, "ignored", 1.5f},
      {1 << 8, Physics::kInfinity, QueryTriggerInteraction::UseGlobal, "middle", 9.5f},
      {1 << 9, Physics::kInfinity, QueryTriggerInteraction::Collide, "far", 14.5f},
      {1 << 9, Physics::kInfinity, QueryTriggerInteraction::Ignore, nullptr, 0},
      {1 << 8, 9.0f, QueryTriggerInteraction::UseGlobal, nullptr, 0},
      {1 << 8, 9.6f, QueryTriggerInteraction::UseGlobal, "middle", 9.5f},
      {1 << 3, Physics::kInfinity, QueryTriggerInteraction::UseGlobal, nullptr, 0},
  };
  // The colliders were made in this frame: the query sees them without a step.
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "mask " << c.mask << " max " << c.maxDistance);
    const auto hit = Physics::Raycast(ray, c.maxDistance, c.mask, c.triggers);
    if (!c.want) {
      EXPECT_FALSE(hit.has_value());
      continue;
    }
    ASSERT_TRUE(hit.has_value());
    EXPECT_EQ(hit->collider->gameObject()->name(), c.want);
    EXPECT_NEAR(hit->distance, c.distance, 0.01f);
    // The normal points back at the ray's origin, since the ray meets the face that looks towards
    // it.
    EXPECT_NEAR(hit->normal.z, -1.0f, 1e-3f);
  }
  std::vector<std::string> names;
  // Names are compared in the order returned, so this also requires hits sorted from near to far.
  for (const RaycastHit& h : Physics::RaycastAll(ray)) names.push_back(h.collider->gameObject()->name());
  EXPECT_EQ(names, (std::vector<std::string>{"near", "middle", "far"}));
  // Queries that leave the trigger choice to the global setting now skip "far", which leaves
  // "near" and "middle".
  Physics::set_queriesHitTriggers(false);
  EXPECT_EQ(Physics::RaycastAll(ray).size(), 2u);
  // Moved, deactivated and destroyed colliders as the next frame sees them.
  GameObject::Find("near")->transform()->localPosition.x = 5;
  // After this step nothing is left for the ray: "near" has moved aside, "middle" is inactive,
  // "far" is a trigger and "ignored" is outside the default mask. The count of 3 covers all but
  // the inactive one.
  GameObject::Find("middle")->SetActive(false);
  Step();
  EXPECT_FALSE(Physics::Raycast(ray).has_value());
  EXPECT_EQ(Physics::ActiveColliderCount(), 3);
}

TEST_F(PhysicsWorldTest, RaysMeetTurnedBoxesAndSpheresExactly) {
  auto* box = Place<BoxCollider>("turned", {0, 0, 10}, 1);
  // Turned by 45 degrees, the unit box points an edge at the ray. Half its diagonal is sqrt(0.5) =
  // 0.7071, so the edge is at z 9.2929 instead of 9.5.
  box->transform()->localRotation = glm::angleAxis(glm::radians(45.0f), glm::vec3(0, 1, 0));
  auto* ball = Place<SphereCollider>("ball", {0, 0, 20}, 2);
  ball->radius = 2;
  struct Case {
    glm::vec3 origin;
    int32_t mask;
    const char* want;
    float distance;
  };
  const Case cases[] = {
      {{0, 0, 0}, 1 << 1, "turned", 10.0f - std::sqrt(0.5f)},  // the box's edge faces the ray
      {{0, 0, 0}, 1 << 2, "ball", 18.0f},
      {{0, 0, 10}, 1 << 1, nullptr, 0},  // starting inside a solid shape does not see it
      {{0, 0, 20}, 1 << 2, nullptr, 0},
      {{0, 0.7f, 0}, 1 << 1, nullptr, 0},  // passes over the box
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "origin z " << c.origin.z << " mask " << c.mask);
    const auto hit = Physics::Raycast(Ray(c.origin, {0, 0, 1}), Physics::kInfinity, c.mask);
    // Comparing both sides first stops the test on a mismatch, so the hit is read below only when
    // there is one.
    ASSERT_EQ(hit.has_value(), c.want != nullptr);
    if (!c.want) continue;
    EXPECT_EQ(hit->collider->gameObject()->name(), c.want);
    EXPECT_NEAR(hit->distance, c.distance, 1e-4f);
    EXPECT_NEAR(hit->point.z, c.origin.z + c.distance, 1e-4f);
  }
  // Right of the front edge the ray meets the face turned towards +x.
  const auto own = box->Raycast(Ray({0.1f, 0, 0}, {0, 0, 1}), 100);
  ASSERT_TRUE(own.has_value());
  EXPECT_NEAR(own->point.z, 10.1f - std::sqrt(0.5f), 1e-4f);
  EXPECT_NEAR(own->normal.x, std::sqrt(0.5f), 1e-4f);
  EXPECT_NEAR(own->normal.z, -std::sqrt(0.5f), 1e-4f);
}

TEST_F(PhysicsWorldTest, MeshCollidersAndSphereOverlaps) {
  auto* mc = Place<MeshCollider>("rock", {0, 0, 10});
  // The scale applies to the mesh too: a cube of side 4 at z 10 has its front at 8, beyond the
  // limit of 5 used below.
  mc->transform()->localScale = {4, 4, 4};
  mc->gameObject()->AddComponent<MeshFilter>()->sharedMesh = Mesh::CreateCube();
  const auto hit = Physics::Raycast(Ray({0, 0, 0}, {0, 0, 1}));
  ASSERT_TRUE(hit.has_value());
  EXPECT_NEAR(hit->distance, 8.0f, 0.01f);
  EXPECT_TRUE(mc->Raycast(Ray({0, 0, 0}, {0, 0, 1}), 100).has_value());
  EXPECT_FALSE(mc->Raycast(Ray({0, 0, 0}, {0, 0, 1}), 5).has_value());
  Place<SphereCollider>("pebble", {0, 0, 20});
  // This sphere covers z 11 to 15 and touches only the rock, which ends at 12. The next covers
  // 11.5 to 20.5 and reaches the pebble as well.
  EXPECT_EQ(Physics::OverlapSphere({0, 0, 13}, 2).size(), 1u);
  EXPECT_EQ(Physics::OverlapSphere({0, 0, 16}, 4.5f).size(), 2u);
  EXPECT_TRUE(Physics::OverlapSphere({0, 0, 16}, 4.5f, 1 << 5).empty());
}

TEST_F(PhysicsWorldTest, BodiesFallRestAndReportContact) {
  auto* floor = Place<BoxCollider>("floor", {0, 0, 0});
  // The floor's top is at y 0.5, so a ball of radius 0.5 comes to rest with its centre at 1.
  floor->size = {20, 1, 20};
  auto* ball = Place<SphereCollider>("ball", {0, 5, 0});
  auto* body = ball->gameObject()->AddComponent<Rigidbody>();
  ball->gameObject()->AddComponent<ContactLog>(&events);
  // Both of these hang above the floor too, so their unchanged height shows that gravity was
  // switched off for one and has no hold on a kinematic body.
  auto* floating = Place<SphereCollider>("floating", {5, 5, 0});
  floating->gameObject()->AddComponent<Rigidbody>()->useGravity = false;
  auto* held = Place<BoxCollider>("held", {-5, 5, 0});
  held->gameObject()->AddComponent<Rigidbody>()->isKinematic = true;

  Tick(150, 0.02);  // three seconds
  EXPECT_NEAR(ball->transform()->position().y, 1.0f, 0.05f);
  EXPECT_NEAR(glm::length(body->velocity()), 0.0f, 0.05f);
  EXPECT_EQ(events, (std::vector<std::string>{"ball.CollisionEnter floor"}));
  EXPECT_NEAR(floating->transform()->position().y, 5.0f, 1e-4f);
  EXPECT_NEAR(held->transform()->position().y, 5.0f, 1e-4f);
  // A kick upwards leaves the floor: the contact ends.
  events.clear();
  // A change of 10 in speed lifts the ball by a little under 2 units in the 0.2 seconds that
  // follow, well clear of the floor.
  body->AddForce({0, 10, 0}, ForceMode::VelocityChange);
  Tick(10, 0.02);
  EXPECT_GT(ball->transform()->position().y, 1.5f);
  EXPECT_EQ(events, (std::vector<std::string>{"ball.CollisionExit floor"}));
}

}  // namespace
}  // namespace vexa::engine
