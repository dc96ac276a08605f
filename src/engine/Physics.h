// Colliders, rigid bodies, trigger volumes and ray queries, simulated by Bullet in the frame
// loop's fixed 0.02 s step. Bullet's types stay inside Physics.cpp.
//
// A collider without a rigid body on its object is static: it follows its transform, collides
// with bodies and is seen by triggers and rays. With a kinematic body it is moved by its
// transform and pushes dynamic bodies; with a dynamic body the simulation moves the object.
// Events go to the enabled behaviours of both objects after each step: triggers report every
// collider they overlap (static ones included); solid pairs report contact when at least one
// has a rigid body. A pair whose collider is destroyed ends without an exit event.
#pragma once

#include <cstdint>
#include <glm/glm.hpp>
#include <limits>
#include <memory>
#include <optional>
#include <vector>

#include "engine/GameObject.h"
#include "engine/Geometry.h"
#include "engine/Mesh.h"

namespace vexa::engine {

class Rigidbody;
struct PhysicsBody;

class Collider : public Component {
 public:
  ~Collider() override;
  const char* TypeName() const noexcept override { return "Collider"; }

  bool enabled() const noexcept { return enabled_; }
  void set_enabled(bool value);
  // A trigger reports overlaps and never pushes anything.
  bool isTrigger = false;
  // Offset of the shape from the object's origin, in its local space.
  glm::vec3 center{0.0f};

  // The rigid body the collider moves with (on its object), or nullptr.
  Rigidbody* attachedRigidbody() const;
  // World-space box around the shape as the simulation last saw it; empty when not simulated.
  Bounds bounds() const;
  // The nearest hit of the ray on this collider alone, within maxDistance.
  std::optional<struct RaycastHit> Raycast(const Ray& ray, float maxDistance) const;

  // The shape as its fields give it, before the transform's scale: kind, up to four numbers and
  // a mesh. The simulation compares it each step to see whether the shape must be rebuilt.
  struct ShapeFields {
    int32_t kind = -1;
    glm::vec4 numbers{0.0f};
    const Mesh* mesh = nullptr;
    uint64_t meshRevision = 0;
    bool operator==(const ShapeFields&) const = default;
  };
  virtual ShapeFields Fields() const = 0;

 protected:
  Collider();
  void OnDestroyObject() override;

 private:
  friend struct PhysicsWorld;
  friend class Physics;
  bool enabled_ = true;
  std::unique_ptr<PhysicsBody> body_;
};

class BoxCollider : public Collider {
 public:
  const char* TypeName() const noexcept override { return "BoxCollider"; }
  glm::vec3 size{1.0f};
  ShapeFields Fields() const override { return {0, glm::vec4(size, 0.0f)}; }
};

class SphereCollider : public Collider {
 public:
  const char* TypeName() const noexcept override { return "SphereCollider"; }
  float radius = 0.5f;
  ShapeFields Fields() const override { return {1, glm::vec4(radius, 0.0f, 0.0f, 0.0f)}; }
};

class CapsuleCollider : public Collider {
 public:
  const char* TypeName() const noexcept override { return "CapsuleCollider"; }
  float radius = 0.5f;
  float height = 2.0f;    // end to end, caps included
  int32_t direction = 1;  // the long axis: 0 x, 1 y, 2 z
  ShapeFields Fields() const override { return {2, glm::vec4(radius, height, static_cast<float>(direction), 0.0f)}; }
};

// The triangles of a mesh; with `convex` their hull instead, which dynamic bodies need (a
// rigid body on a non-convex mesh collider moves as a kinematic one).
class MeshCollider : public Collider {
 public:
  const char* TypeName() const noexcept override { return "MeshCollider"; }
  // The mesh filter's mesh when none is set.
  MeshPtr sharedMesh;
  bool convex = false;
  ShapeFields Fields() const override;
};

enum class ForceMode : int32_t { Force = 0, Impulse = 1, VelocityChange = 2, Acceleration = 5 };

class Rigidbody : public Component {
 public:
  Rigidbody();
  ~Rigidbody() override;
  const char* TypeName() const noexcept override { return "Rigidbody"; }

  float mass = 1.0f;
  float drag = 0.0f;
  float angularDrag = 0.05f;
  bool useGravity = true;
  // Moved only by its transform; pushes dynamic bodies but is not pushed.
  bool isKinematic = false;

  glm::vec3 velocity() const;
  void set_velocity(const glm::vec3& v);
  glm::vec3 angularVelocity() const;  // radians per second
  void set_angularVelocity(const glm::vec3& v);
  void AddForce(const glm::vec3& force, ForceMode mode = ForceMode::Force);
  bool IsSleeping() const;
  void WakeUp();

 protected:
  void OnDestroyObject() override;

 private:
  friend struct PhysicsWorld;
  // Velocities set before the body exists in the simulation.
  glm::vec3 pendingVelocity_{0.0f}, pendingAngular_{0.0f};
  // The body that carries the simulated motion while the object is simulated.
  PhysicsBody* simBody_ = nullptr;
};

struct RaycastHit {
  glm::vec3 point{0.0f};
  glm::vec3 normal{0.0f};
  float distance = 0.0f;
  Collider* collider = nullptr;
  Transform* transform() const { return collider ? collider->transform() : nullptr; }
  Rigidbody* rigidbody() const { return collider ? collider->attachedRigidbody() : nullptr; }
};

struct ContactPoint {
  glm::vec3 point{0.0f};
  glm::vec3 normal{0.0f};  // pointing from the other collider towards this one
  float separation = 0.0f;
};

// What a behaviour learns about a contact: the other side and where they touch.
struct Collision {
  Collider* collider = nullptr;  // the other collider
  glm::vec3 relativeVelocity{0.0f};
  std::vector<ContactPoint> contacts;
  GameObject* gameObject() const { return collider ? collider->gameObject() : nullptr; }
};

enum class QueryTriggerInteraction : int32_t { UseGlobal = 0, Ignore = 1, Collide = 2 };

class Physics {
 public:
  static constexpr int32_t kDefaultRaycastLayers = ~(1 << 2);  // all but "Ignore Raycast"
  static constexpr int32_t kAllLayers = -1;
  static constexpr float kInfinity = std::numeric_limits<float>::infinity();

  static glm::vec3 gravity();
  static void set_gravity(const glm::vec3& g);
  // Whether queries see triggers when they say UseGlobal (true at start).
  static bool queriesHitTriggers();
  static void set_queriesHitTriggers(bool value);

  // The nearest collider on a layer of the mask that the ray meets within maxDistance.
  static std::optional<RaycastHit> Raycast(const Ray& ray, float maxDistance = kInfinity,
                                           int32_t layerMask = kDefaultRaycastLayers,
                                           QueryTriggerInteraction triggers = QueryTriggerInteraction::UseGlobal);
  // Every such collider once, nearest first.
  static std::vector<RaycastHit> RaycastAll(const Ray& ray, float maxDistance = kInfinity,
                                            int32_t layerMask = kDefaultRaycastLayers,
                                            QueryTriggerInteraction triggers = QueryTriggerInteraction::UseGlobal);
  // Colliders whose shapes overlap the sphere.
  static std::vector<Collider*> OverlapSphere(const glm::vec3& center, float radius, int32_t layerMask = kAllLayers,
                                              QueryTriggerInteraction triggers = QueryTriggerInteraction::UseGlobal);

  // Hands moved transforms to the simulation now. Queries and steps do it themselves once per
  // frame; call it after moving colliders when a query in the same frame must see the move.
  static void SyncTransforms();
  // One simulation step of `seconds` with its events; the frame loop calls it each fixed step.
  static void Simulate(float seconds);
  // Number of colliders taking part in the simulation.
  static int32_t ActiveColliderCount();
};

}  // namespace vexa::engine
