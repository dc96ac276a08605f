/*
 * Keeps a Bullet body for each registered collider in line with its scene object, and runs steps,
 * contact events and queries on those bodies. Registering only creates an empty record; Sync later
 * builds, moves or removes the Bullet object. A step syncs, simulates, writes dynamic poses back
 * to the transforms, collects touching pairs and then calls the scripts. Queries sync at most once
 * per frame unless the shared generation counter has changed, which tells colliders to look again
 * for their rigid body.
 */
#include "engine/Physics.h"

#include <btBulletCollisionCommon.h>
#include <btBulletDynamicsCommon.h>

#include <algorithm>
#include <cmath>
#include <glm/gtc/quaternion.hpp>
#include <map>

#include "base/Assert.h"
#include "engine/Log.h"
#include "engine/Runtime.h"

namespace vexa::engine {

namespace {

btVector3 ToBt(const glm::vec3& v) {
  return {v.x, v.y, v.z};
}
glm::vec3 ToGlm(const btVector3& v) {
  return {v.x(), v.y(), v.z()};
}
// Bullet takes w last, while the glm constructor used for the way back takes it first.
btQuaternion ToBt(const glm::quat& q) {
  return {q.x, q.y, q.z, q.w};
}
glm::quat ToGlm(const btQuaternion& q) {
  return glm::quat(q.w(), q.x(), q.y(), q.z());
}

enum class BodyKind { Static, Kinematic, Dynamic };

// Which pairs the broadphase forms: solid static colliders never meet each other (nothing would
// happen), kinematic ones meet only bodies and triggers, triggers meet everything.
constexpr int kGroupDynamic = btBroadphaseProxy::DefaultFilter;
constexpr int kGroupStatic = btBroadphaseProxy::StaticFilter;
constexpr int kGroupKinematic = btBroadphaseProxy::KinematicFilter;
constexpr int kGroupTrigger = btBroadphaseProxy::SensorTrigger;
constexpr int kGroupAll = btBroadphaseProxy::AllFilter;

// Overlap is a contact at or below this separation; Bullet keeps points a little apart too.
constexpr float kTouching = 1e-4f;

// Linear drag as a per-second damping fraction for the fixed step: the velocity falls by
// 1 / (1 + drag × step) each step.
float DampingFor(float drag) {
  // Bullet scales velocity by (1 - damping)^step, so the wanted factor per step is raised to
  // 1/step here. With a step of 0.02 and drag 1, the factor is 1/1.02, and 1 - 1.02^-50 gives a
  // damping of about 0.63.
  if (drag <= 0.0f) return 0.0f;
  const double dt = Time::kFixedDeltaTime;
  return static_cast<float>(std::clamp(1.0 - std::pow(1.0 + drag * dt, -1.0 / dt), 0.0, 1.0));
}

// Says what a shape was built from; equal keys let Sync keep the shape. The meaning of dims
// depends on type: half extents, radius, radius and cylinder length, or mesh scale. Type -1 means
// there is nothing to build. The revision is part of the key because a mesh edited in place keeps
// its address.
struct ShapeKey {
  int type = -1;
  glm::vec3 dims{0.0f};
  const Mesh* mesh = nullptr;
  uint64_t meshRevision = 0;
  bool convex = false;
  bool operator==(const ShapeKey&) const = default;
};

}  // namespace

// What the simulation holds for one collider.
struct PhysicsBody {
  // Members are destroyed in reverse order, so the object goes before the shape it points to, and
  // the shape before the mesh arrays it reads.
  std::unique_ptr<btCollisionShape> shape;
  std::unique_ptr<btTriangleIndexVertexArray> meshInterface;
  // The triangle interface points into these two arrays instead of copying them, so they must not
  // change while a shape uses them.
  std::vector<btScalar> meshVertices;
  std::vector<int> meshIndices;
  std::unique_ptr<btCollisionObject> object;  // a btRigidBody when a rigid body carries it
  ShapeKey key;
  Collider::ShapeFields fields;  // as last seen
  glm::vec3 center{0.0f};
  BodyKind kind = BodyKind::Static;
  bool trigger = false;
  bool inWorld = false;
  float mass = 0.0f;                                          // as simulated
  // Kept apart from the simulated mass, which has a lower limit. Comparing a requested 0 with the
  // simulated 1e-6 would rebuild the body at each sync.
  float requestedMass = 0.0f;                                 // as the rigid body asked
  // NaN equals nothing, so the first comparison with a real matrix always counts as a move.
  glm::mat4 placed{std::numeric_limits<float>::quiet_NaN()};  // the world matrix last handed over
  size_t index = 0;                                           // in PhysicsWorld::colliders
  // Zero never matches the world's counter, which starts at 1, so the first sync resolves the
  // rigid body.
  uint64_t generation = 0;                                    // of the rigid-body resolution
  ObjPtr<Rigidbody> rigidbody;
  bool primary = false;  // the collider whose body carries the rigid body's motion

  btRigidBody* rigid() const { return btRigidBody::upcast(object.get()); }
};

struct PhysicsWorld : RuntimeState {
  // The order of these members matters: the world refers to the ones above it and has to be
  // destroyed first.
  btDefaultCollisionConfiguration configuration;
  btCollisionDispatcher dispatcher{&configuration};
  btDbvtBroadphase broadphase;
  btSequentialImpulseConstraintSolver solver;
  btDiscreteDynamicsWorld world{&dispatcher, &broadphase, &solver, &configuration};

  std::vector<Collider*> colliders;
  // Bumped when rigid bodies come or go or colliders switch, so colliders look again for the
  // body they move with.
  uint64_t generation = 1;
  // No sync has happened yet.
  int64_t syncedFrame = -1;
  uint64_t syncedGeneration = 0;
  // Objects added since the broadphase trees were last rebuilt, and steps since the last add.
  int32_t addsPending = 0;
  int32_t stepsSinceAdd = 0;
  // The box around every collider, kept between syncs for the rays of a frame.
  btVector3 worldLo, worldHi;
  bool worldBoxValid = false;
  bool queriesHitTriggers = true;

  struct Pair {
    ObjPtr<Collider> a, b;
    bool trigger = false;
    bool seen = false;
    bool fresh = true;
    Collision forA, forB;
  };
  // Keyed by instance ids, which are never reused, so a freed collider cannot alias a new one.
  std::map<std::pair<int32_t, int32_t>, Pair> pairs;

  PhysicsWorld() {
    world.setGravity(btVector3(0.0f, -9.81f, 0.0f));
    // Static colliders get their boxes refreshed when they move, not every step.
    world.setForceUpdateAllAabbs(false);
  }

  ~PhysicsWorld() override {
    // Bodies are released while the Bullet world still exists. Clearing body_ also tells colliders
    // that outlive this world that they have nothing to unregister.
    for (Collider* c : colliders) {
      Release(*c->body_);
      c->body_.reset();
    }
    colliders.clear();
  }

  void Register(Collider& c) {
    // The collider is still being constructed here, so its shape fields are not asked for; the
    // first Sync does that.
    c.body_ = std::make_unique<PhysicsBody>();
    c.body_->index = colliders.size();
    colliders.push_back(&c);
    ++generation;
  }

  void Unregister(Collider& c) {
    if (!c.body_) return;
    PhysicsBody& b = *c.body_;
    Release(b);
    const size_t i = b.index;
    VEXA_ASSERT(i < colliders.size() && colliders[i] == &c, "a collider's index in the physics world is stale");
    // The last collider takes the freed slot, which avoids shifting the rest. This also works when
    // c is the last one, because its record is reset only after the swap.
    colliders[i] = colliders.back();
    colliders[i]->body_->index = i;
    colliders.pop_back();
    c.body_.reset();
    ++generation;
  }

  void Remove(PhysicsBody& b) {
    if (!b.inWorld) return;
    // Bullet recognises a rigid body in this call and removes it as one, so both kinds of object
    // can go through here.
    world.removeCollisionObject(b.object.get());
    b.inWorld = false;
  }

  void Release(PhysicsBody& b) {
    Remove(b);
    // Only the body that carries the motion clears the link; another collider of the same rigid
    // body must not cut it. Without the link, the velocity getters fall back to the pending
    // values.
    if (Rigidbody* rb = b.rigidbody.get(); rb && rb->simBody_ == &b) rb->simBody_ = nullptr;
    b.object.reset();
    b.shape.reset();
    b.meshInterface.reset();
  }

  static ShapeKey KeyOf(const Collider::ShapeFields& f, const glm::vec3& scale) {
    ShapeKey k;
    // Mirrored objects have negative scale, but sizes have to be positive.
    const glm::vec3 s = glm::abs(scale);
    switch (f.kind) {
      case 0:
        k.type = 0;
        // Bullet wants half extents: numbers (1, 2, 1) at scale (2, 1, 1) give (1, 1, 0.5).
        k.dims = glm::abs(glm::vec3(f.numbers)) * s * 0.5f;
        break;
      case 1:
        k.type = 1;
        // A sphere cannot be stretched, so the largest axis scale decides its radius.
        k.dims = glm::vec3(std::abs(f.numbers.x) * std::max({s.x, s.y, s.z}));
        break;
      case 2: {
        const int axis = std::clamp(static_cast<int>(f.numbers.z), 0, 2);
        // The radius follows the larger of the two scales across the axis, the height the scale
        // along it.
        const float radial = std::max(s[(axis + 1) % 3], s[(axis + 2) % 3]);
        const float r = std::abs(f.numbers.x) * radial;
        const float h = std::max(std::abs(f.numbers.y) * s[axis], 2.0f * r);
        k.type = 2 + axis;
        // Bullet's capsule length leaves out the round caps: radius 0.5 and height 2 become (0.5,
        // 1). A height below twice the radius was raised above, giving length 0, which is a
        // sphere.
        k.dims = glm::vec3(r, h - 2.0f * r, 0.0f);
        break;
      }
      case 3:
        if (!f.mesh || f.mesh->triangles().empty()) break;  // nothing to collide with
        k.type = 5;
        k.dims = s;
        k.mesh = f.mesh;
        k.meshRevision = f.meshRevision;
        k.convex = f.numbers.x != 0.0f;
        break;
      default:
        break;
    }
    return k;
  }

  static bool BuildShape(PhysicsBody& b) {
    const ShapeKey& k = b.key;
    b.meshInterface.reset();
    switch (k.type) {
      case 0: {
        // A plate with a half thickness of 0.05 gets a margin of 0.005 instead of 0.04.
        auto box = std::make_unique<btBoxShape>(ToBt(k.dims));
        // The margin sits inside the box; keep it small against thin boxes.
        box->setMargin(std::min(0.04f, 0.1f * std::max(1e-4f, std::min({k.dims.x, k.dims.y, k.dims.z}))));
        b.shape = std::move(box);
        return true;
      }
      case 1:
        b.shape = std::make_unique<btSphereShape>(k.dims.x);
        return true;
      case 2:
        b.shape = std::make_unique<btCapsuleShapeX>(k.dims.x, k.dims.y);
        return true;
      case 3:
        b.shape = std::make_unique<btCapsuleShape>(k.dims.x, k.dims.y);
        return true;
      case 4:
        b.shape = std::make_unique<btCapsuleShapeZ>(k.dims.x, k.dims.y);
        return true;
      case 5: {
        // The shape works on a copy of the vertices, so an edited mesh takes effect only when its
        // new revision changes the key and forces a build.
        b.meshVertices.clear();
        for (const glm::vec3& v : k.mesh->vertices()) b.meshVertices.insert(b.meshVertices.end(), {v.x, v.y, v.z});
        if (k.convex) {
          auto hull =
              std::make_unique<btConvexHullShape>(b.meshVertices.data(), static_cast<int>(k.mesh->vertices().size()),
                                                  static_cast<int>(3 * sizeof(btScalar)));
          // Vertices stay unscaled; the scale held in dims is applied by the shape, here and for
          // triangle meshes.
          hull->setLocalScaling(ToBt(k.dims));
          b.shape = std::move(hull);
          return true;
        }
        b.meshIndices.assign(k.mesh->triangles().begin(), k.mesh->triangles().end());
        b.meshInterface = std::make_unique<btTriangleIndexVertexArray>(
            static_cast<int>(b.meshIndices.size() / 3), b.meshIndices.data(), static_cast<int>(3 * sizeof(int)),
            static_cast<int>(k.mesh->vertices().size()), b.meshVertices.data(), static_cast<int>(3 * sizeof(btScalar)));
        auto tri = std::make_unique<btBvhTriangleMeshShape>(b.meshInterface.get(), true);
        tri->setLocalScaling(ToBt(k.dims));
        b.shape = std::move(tri);
        return true;
      }
      default:
        b.shape.reset();
        return false;
    }
  }

  // World placement of the shape: the object's rotation at its centre point.
  static btTransform Placement(const Collider& c, const glm::mat4& m) {
    // The centre goes through the full matrix, scale included, whereas the rotation below must be
    // free of scale.
    const glm::vec3 centre(m * glm::vec4(c.center, 1.0f));
    glm::mat3 basis(m);
    // Dividing the columns by their lengths strips the scale, which the shape's dimensions already
    // contain. A zero column stays zero rather than becoming NaN.
    for (int i = 0; i < 3; ++i) {
      const float len = glm::length(basis[i]);
      basis[i] = len > 0.0f ? basis[i] / len : glm::vec3(0.0f);
    }
    glm::quat q = glm::quat_cast(basis);
    if (!std::isfinite(q.w)) q = glm::quat(1, 0, 0, 0);
    return btTransform(ToBt(glm::normalize(q)), ToBt(centre));
  }

  void Build(Collider& c, PhysicsBody& b, BodyKind kind, const glm::mat4& m) {
    // The old object has to leave the world before its shape is replaced, since Bullet holds plain
    // pointers to both.
    Release(b);
    // With nothing to build, the record stays without an object, and later code has to test for
    // that.
    if (!BuildShape(b)) return;
    b.kind = kind;
    b.trigger = c.isTrigger;
    Rigidbody* rb = b.rigidbody.get();
    if (kind == BodyKind::Static) {
      b.object = std::make_unique<btCollisionObject>();
      b.object->setCollisionShape(b.shape.get());
    } else {
      // Here rb cannot be null: Sync picks a kind other than Static only when a rigid body was
      // found.
      b.requestedMass = rb->mass;
      // Bullet reads mass 0 as immovable, which suits kinematic bodies; a dynamic one is therefore
      // kept at 1e-6 or more.
      b.mass = kind == BodyKind::Dynamic ? std::max(1e-6f, rb->mass) : 0.0f;
      btVector3 inertia(0, 0, 0);
      if (b.mass > 0.0f) b.shape->calculateLocalInertia(b.mass, inertia);
      // There is no motion state, so poses are written straight to the body in Sync and read from
      // it in WriteBack.
      btRigidBody::btRigidBodyConstructionInfo info(b.mass, nullptr, b.shape.get(), inertia);
      auto body = std::make_unique<btRigidBody>(info);
      if (kind == BodyKind::Kinematic) {
        body->setCollisionFlags(body->getCollisionFlags() | btCollisionObject::CF_KINEMATIC_OBJECT);
      } else {
        // Velocities set before the body existed take effect now.
        body->setLinearVelocity(ToBt(rb->pendingVelocity_));
        body->setAngularVelocity(ToBt(rb->pendingAngular_));
        // Only dynamic bodies are linked, so a set simBody_ always holds a btRigidBody; the
        // Rigidbody methods call rigid() without a test because of this.
        rb->simBody_ = &b;
      }
      b.object = std::move(body);
    }
    // This pointer is the way back from a Bullet object to its collider in contacts and queries.
    b.object->setUserPointer(&c);
    b.object->setUserIndex(c.gameObject()->layer());
    if (b.trigger)
      b.object->setCollisionFlags(b.object->getCollisionFlags() | btCollisionObject::CF_NO_CONTACT_RESPONSE);
    // Solid static colliders sleep: only what moves (and triggers) start narrow-phase tests.
    b.object->forceActivationState(kind == BodyKind::Static && !b.trigger ? ISLAND_SLEEPING : DISABLE_DEACTIVATION);
    if (kind == BodyKind::Dynamic) b.object->setActivationState(ACTIVE_TAG);
    b.object->setWorldTransform(Placement(c, m));
    b.placed = m;
    Add(b);
  }

  void Add(PhysicsBody& b) {
    if (b.inWorld || !b.object) return;
    // XOR with the all-bits filter clears just the named group. Bullet pairs two objects only if
    // each mask accepts the other's group, so static and kinematic do not meet although the static
    // mask alone would allow it.
    int group = kGroupStatic, mask = kGroupAll ^ kGroupStatic;
    if (b.trigger) {
      group = kGroupTrigger;
      mask = kGroupAll;
    } else if (b.kind == BodyKind::Kinematic) {
      group = kGroupKinematic;
      mask = kGroupAll ^ kGroupStatic ^ kGroupKinematic;
    } else if (b.kind == BodyKind::Dynamic) {
      group = kGroupDynamic;
      mask = kGroupAll;
    }
    if (btRigidBody* body = b.rigid())
      world.addRigidBody(body, group, mask);
    else
      world.addCollisionObject(b.object.get(), group, mask);
    b.inWorld = true;
    // Step uses these two counters to wait until additions have settled.
    ++addsPending;
    stepsSinceAdd = 0;
  }

  void Resolve(Collider& c, PhysicsBody& b) {
    b.generation = generation;
    GameObject* go = c.gameObject();
    Rigidbody* rb = go->GetComponent<Rigidbody>();
    b.rigidbody = rb ? ObjPtr<Rigidbody>(rb) : ObjPtr<Rigidbody>();
    b.primary = false;
    if (!rb) return;
    // The first enabled collider on the object becomes primary and carries the motion. If the
    // first of three is disabled, the second is chosen; the third then follows as a kinematic
    // body.
    for (Collider* other : go->GetComponents<Collider>())
      if (other->enabled()) {
        b.primary = other == &c;
        break;
      }
  }

  void Sync(Collider& c) {
    PhysicsBody& b = *c.body_;
    GameObject* go = c.gameObject();
    if (!c.enabled() || !go || !go->activeInHierarchy()) {
      // Only the world membership ends; shape and object are kept, so switching the collider on
      // again can be a plain Add.
      Remove(b);
      return;
    }
    // Done ahead of the early return below, so queries see a new layer on a collider that is
    // otherwise unchanged.
    if (b.object) b.object->setUserIndex(go->layer());
    if (b.generation != generation) Resolve(c, b);
    Rigidbody* rb = b.rigidbody.get();
    const glm::mat4 m = c.transform()->localToWorldMatrix();
    const Collider::ShapeFields fields = c.Fields();
    BodyKind kind = BodyKind::Static;
    if (rb) {
      // Bullet's triangle mesh shape is meant for bodies that forces do not move, so a mesh that
      // is not convex makes the body kinematic.
      const bool solidMesh = fields.kind == 3 && fields.numbers.x == 0.0f;
      kind = rb->isKinematic || !b.primary || solidMesh ? BodyKind::Kinematic : BodyKind::Dynamic;
    }
    // The common case, a still collider whose fields did not change, ends here.
    const bool same = b.object && m == b.placed && fields == b.fields && c.center == b.center && kind == b.kind &&
                      c.isTrigger == b.trigger && (kind != BodyKind::Dynamic || rb->mass == b.requestedMass);
    // Dynamic bodies go on, because drag and gravity settings are not part of the comparison
    // above.
    if (same && b.inWorld && kind != BodyKind::Dynamic) return;
    ShapeKey key = b.key;
    if (!same) {
      // The lengths of the matrix columns are the world scale along the object's axes. They are
      // worked out only after a change, to keep still colliders cheap.
      const glm::vec3 scale(glm::length(glm::vec3(m[0])), glm::length(glm::vec3(m[1])), glm::length(glm::vec3(m[2])));
      key = KeyOf(fields, scale);
    }
    b.fields = fields;
    b.center = c.center;
    // A new shape, kind, trigger flag or mass needs a new Bullet object; a changed pose alone only
    // moves the present one.
    if (!b.object || !(key == b.key) || kind != b.kind || c.isTrigger != b.trigger ||
        (kind == BodyKind::Dynamic && rb->mass != b.requestedMass)) {
      b.key = key;
      Build(c, b, kind, m);
    } else {
      Add(b);
      if (m != b.placed) {
        b.object->setWorldTransform(Placement(c, m));
        // Bullet derives a kinematic body's velocity from the gap between these two transforms.
        // Setting both makes the move a jump without velocity.
        if (btRigidBody* body = b.rigid()) body->setInterpolationWorldTransform(b.object->getWorldTransform());
        if (kind == BodyKind::Dynamic) b.object->activate(true);
        // The world does not refresh all boxes by itself, so without this call the broadphase
        // would go on testing a static collider at its old place.
        world.updateSingleAabb(b.object.get());
        b.placed = m;
      }
    }
    if (kind == BodyKind::Dynamic && b.object) {
      btRigidBody* body = b.rigid();
      body->setDamping(DampingFor(rb->drag), DampingFor(rb->angularDrag));
      // This comes after Build and Add, since adding a rigid body to the world gives it the
      // world's gravity, while useGravity may ask for none.
      const btVector3 g = rb->useGravity ? world.getGravity() : btVector3(0, 0, 0);
      if (body->getGravity() != g) {
        body->setGravity(g);
        body->activate(true);
      }
    }
  }

  void SyncAll() {
    for (size_t i = 0; i < colliders.size(); ++i) Sync(*colliders[i]);
    syncedFrame = Runtime::Current().time().frameCount;
    syncedGeneration = generation;
    worldBoxValid = false;
  }

  // Queries see colliders added or switched in this frame, and moves made since the last frame.
  void SyncOncePerFrame() {
    // A transform moved after this frame's sync stays unseen by queries until the next full sync;
    // SyncTransforms forces one.
    if (syncedFrame != Runtime::Current().time().frameCount || syncedGeneration != generation) SyncAll();
  }

  // Dynamic bodies move their objects.
  void WriteBack() {
    for (Collider* c : colliders) {
      PhysicsBody& b = *c->body_;
      if (!b.inWorld || b.kind != BodyKind::Dynamic) continue;
      const btTransform& t = b.object->getWorldTransform();
      Transform* tr = c->transform();
      const glm::quat q = ToGlm(t.getRotation());
      // Taken from the matrix handed over last, since the simulation changes position and rotation
      // but not scale.
      const glm::vec3 scale(glm::length(glm::vec3(b.placed[0])), glm::length(glm::vec3(b.placed[1])),
                            glm::length(glm::vec3(b.placed[2])));
      tr->set_rotation(q);
      // Undoes the centre offset of Placement: centre (0, 1, 0) at scale 2 without rotation puts
      // the object at y = 3 when the body is at y = 5.
      tr->set_position(ToGlm(t.getOrigin()) - q * (c->center * scale));
      // Remembering the matrix just written keeps the next Sync from taking the simulation's own
      // motion for a move by a script.
      b.placed = tr->localToWorldMatrix();
    }
  }

  static Collision Describe(const btPersistentManifold& m, Collider* other, bool otherIsBody1,
                            const btCollisionObject* self, const btCollisionObject* them) {
    Collision col;
    col.collider = other;
    auto velocity = [](const btCollisionObject* o) {
      const btRigidBody* r = btRigidBody::upcast(o);
      return r ? ToGlm(r->getLinearVelocity()) : glm::vec3(0.0f);
    };
    // Read after the step, so the velocities are those the solver left. Colliders without a Bullet
    // rigid body count as still.
    col.relativeVelocity = velocity(self) - velocity(them);
    for (int i = 0; i < m.getNumContacts(); ++i) {
      const btManifoldPoint& p = m.getContactPoint(i);
      if (p.getDistance() > kTouching) continue;
      // The manifold's normal points from body 1 towards body 0.
      const glm::vec3 n = ToGlm(p.m_normalWorldOnB);
      // Seen from self: the point lies on self's surface and the normal points towards self, so
      // the two reports of one contact carry opposite normals.
      col.contacts.push_back({ToGlm(otherIsBody1 ? p.getPositionWorldOnA() : p.getPositionWorldOnB()),
                              otherIsBody1 ? n : -n, p.getDistance()});
    }
    return col;
  }

  void CollectPairs() {
    // A pair whose mark is still false after the loop has stopped touching, which DeliverEvents
    // reports as an exit.
    for (auto& [key, pair] : pairs) pair.seen = false;
    const int n = dispatcher.getNumManifolds();
    for (int i = 0; i < n; ++i) {
      const btPersistentManifold* m = dispatcher.getManifoldByIndexInternal(i);
      bool touching = false;
      // Bullet can hold a manifold for shapes that are merely close, so at least one point has to
      // be within the touching distance.
      for (int j = 0; j < m->getNumContacts() && !touching; ++j)
        touching = m->getContactPoint(j).getDistance() <= kTouching;
      if (!touching) continue;
      auto* ca = static_cast<Collider*>(m->getBody0()->getUserPointer());
      auto* cb = static_cast<Collider*>(m->getBody1()->getUserPointer());
      if (!ca || !cb || ca == cb) continue;
      const bool trigger = ca->body_->trigger || cb->body_->trigger;
      // Two solid colliders without rigid bodies of their own never report to each other.
      if (!trigger && !ca->body_->rigidbody && !cb->body_->rigidbody) continue;
      // The lower id comes first whatever order Bullet uses, so ids 7 and 4 give key (4, 7) in
      // each step and the pair is found again.
      const bool aFirst = ca->GetInstanceID() < cb->GetInstanceID();
      const auto key = aFirst ? std::pair{ca->GetInstanceID(), cb->GetInstanceID()}
                              : std::pair{cb->GetInstanceID(), ca->GetInstanceID()};
      Pair& p = pairs[key];
      if (!p.a) {
        p.a = ObjPtr<Collider>(aFirst ? ca : cb);
        p.b = ObjPtr<Collider>(aFirst ? cb : ca);
      }
      if (p.seen) continue;  // one report per pair and step
      p.seen = true;
      p.trigger = trigger;
      if (!trigger) {
        // Here a and b follow the ids while body 0 and 1 follow the manifold; aFirst says whether
        // the two orders agree.
        const btCollisionObject* oa = aFirst ? m->getBody0() : m->getBody1();
        const btCollisionObject* ob = aFirst ? m->getBody1() : m->getBody0();
        p.forA = Describe(*m, p.b.get(), aFirst, oa, ob);
        p.forB = Describe(*m, p.a.get(), !aFirst, ob, oa);
      }
    }
  }

  enum class Phase { Enter, Stay, Exit };

  static void Deliver(Collider* self, Collider* other, const Pair& p, const Collision& col, Phase phase) {
    // An earlier handler in the same round may have destroyed either collider, in which case its
    // handle yields null here.
    if (!IsAlive(self) || !IsAlive(other)) return;
    GameObject* go = self->gameObject();
    if (!go) return;
    for (Behaviour* beh : go->GetComponents<Behaviour>()) {
      if (!beh->isActiveAndEnabled()) continue;
      Log::Guarded([&] {
        if (p.trigger) {
          if (phase == Phase::Enter) beh->OnTriggerEnter(other);
          if (phase == Phase::Stay) beh->OnTriggerStay(other);
          if (phase == Phase::Exit) beh->OnTriggerExit(other);
        } else {
          if (phase == Phase::Enter) beh->OnCollisionEnter(col);
          if (phase == Phase::Stay) beh->OnCollisionStay(col);
          if (phase == Phase::Exit) beh->OnCollisionExit(col);
        }
      });
    }
  }

  void DeliverEvents() {
    struct Event {
      Pair pair;
      Phase phase;
    };
    // Events are copied out before a script runs, so handlers that create or destroy colliders
    // cannot disturb the walk over the map.
    std::vector<Event> events;
    for (auto it = pairs.begin(); it != pairs.end();) {
      Pair& p = it->second;
      if (!p.a || !p.b) {  // a collider is gone: the pair ends quietly
        it = pairs.erase(it);
        continue;
      }
      if (!p.seen) {
        // The copy still carries the contacts from the last step in which the two touched.
        events.push_back({p, Phase::Exit});
        it = pairs.erase(it);
        continue;
      }
      events.push_back({p, p.fresh ? Phase::Enter : Phase::Stay});
      // Cleared after the event is queued, so the first step reports Enter and later ones Stay.
      p.fresh = false;
      ++it;
    }
    // Exits first, so a collider that leaves one trigger and enters another sees them in order.
    std::stable_sort(events.begin(), events.end(), [](const Event& x, const Event& y) {
      // The sort is stable, so events within the two groups keep the order of the pair keys.
      return (x.phase == Phase::Exit) > (y.phase == Phase::Exit);
    });
    for (const Event& e : events) {
      Deliver(e.pair.a.get(), e.pair.b.get(), e.pair, e.pair.forA, e.phase);
      Deliver(e.pair.b.get(), e.pair.a.get(), e.pair, e.pair.forB, e.phase);
    }
  }

  void Step(float seconds) {
    SyncAll();
    // With 0 substeps Bullet advances by exactly this time in one go, without fixed substeps or
    // interpolation.
    world.stepSimulation(seconds, 0);
    worldBoxValid = false;
    // Objects join the broadphase one by one and settle into its tree of still objects over the
    // next steps; once a crowd has settled, one top-down rebuild makes every ray and pair query
    // walk a balanced tree.
    if (addsPending > 0 && ++stepsSinceAdd > 2) {
      if (addsPending >= 64) {
        broadphase.m_sets[0].optimizeTopDown(2);
        broadphase.m_sets[1].optimizeTopDown(2);
      }
      addsPending = 0;
    }
    // Transforms are updated before scripts are called, so handlers see the new poses. Events come
    // last because handlers may remove colliders that the manifolds still refer to.
    WriteBack();
    CollectPairs();
    DeliverEvents();
  }

  // The layer is the one the last sync saw (queries sync once per frame).
  static bool Accepts(const btCollisionObject* o, int32_t mask, bool triggers) {
    const int32_t layer = o->getUserIndex();
    // The range test comes first, as a shift by a negative count or by 32 and more is undefined. A
    // mask of 4 accepts layer 2 alone.
    if (layer < 0 || layer > 31 || ((mask >> layer) & 1) == 0) return false;
    return triggers || !(o->getCollisionFlags() & btCollisionObject::CF_NO_CONTACT_RESPONSE);
  }

  bool HitsTriggers(QueryTriggerInteraction q) const {
    return q == QueryTriggerInteraction::Collide || (q == QueryTriggerInteraction::UseGlobal && queriesHitTriggers);
  }

  // How far a ray needs to look: up to maxDistance, but never past the point where it leaves the
  // box around every collider (0 when it misses that box).
  float RayLength(const Ray& ray, float maxDistance) {
    // The box is read once after a sync or step and then shared by later rays.
    if (!worldBoxValid) {
      broadphase.getBroadphaseAabb(worldLo, worldHi);
      worldBoxValid = true;
    }
    const btVector3& lo = worldLo;
    const btVector3& hi = worldHi;
    // Cuts the ray with the three pairs of box planes. Along +x from x = -10, a box from -1 to 1,
    // padded to -2 and 2, gives tNear 8 and tFar 12, so the result is 12; with maxDistance 5 the
    // ray never gets there and the result is 0.
    float tNear = 0.0f, tFar = maxDistance;
    for (int i = 0; i < 3; ++i) {
      const float o = ray.origin[i], d = ray.direction[i];
      const float a = lo[i] - 1.0f, b = hi[i] + 1.0f;
      // A ray parallel to these planes is either between them all the way or misses the box;
      // dividing by d would be meaningless.
      if (std::abs(d) < 1e-12f) {
        if (o < a || o > b) return 0.0f;
        continue;
      }
      float t0 = (a - o) / d, t1 = (b - o) / d;
      if (t0 > t1) std::swap(t0, t1);
      tNear = std::max(tNear, t0);
      tFar = std::min(tFar, t1);
      if (tNear > tFar) return 0.0f;
    }
    // Callers build an end point from this length, so an infinite value must not get out.
    return std::isfinite(tFar) ? tFar : 0.0f;
  }
};

namespace {

PhysicsWorld& World() {
  return Runtime::Current().State<PhysicsWorld>();
}

// Walks the broadphase along the ray and tests each candidate: boxes and spheres exactly and
// directly (the common town shapes, several times faster than a general convex cast), other
// shapes through Bullet's single-object ray test.
struct RayQuery : btBroadphaseRayCallback {
  RayQuery(const PhysicsWorld& w, const Ray& r, const btVector3& end, int32_t mask, bool triggers, bool collectAll)
      : world(w), ray(r), from(ToBt(r.origin)), to(end), layerMask(mask), hitTriggers(triggers), all(collectAll) {
    const btVector3 dir = ToBt(r.direction);
    for (int i = 0; i < 3; ++i) {
      // A large finite number stands in for 1/0, as Bullet's box test multiplies by these values.
      m_rayDirectionInverse[i] = dir[i] == 0.0f ? btScalar(BT_LARGE_FLOAT) : 1.0f / dir[i];
      m_signs[i] = m_rayDirectionInverse[i] < 0.0f;
    }
    // This is the ray's length provided the direction has unit length; the distances in Test rely
    // on the same condition.
    m_lambda_max = dir.dot(to - from);
    best = m_lambda_max;
  }

  bool process(const btBroadphaseProxy* proxy) override {
    const auto* o = static_cast<const btCollisionObject*>(proxy->m_clientObject);
    if (!world.Accepts(o, layerMask, hitTriggers)) return true;
    float t = 0.0f;
    glm::vec3 normal(0.0f);
    if (!Test(o, t, normal)) return true;
    if (all) {
      RaycastHit hit;
      hit.collider = static_cast<Collider*>(o->getUserPointer());
      hit.distance = t;
      hit.point = ray.GetPoint(t);
      hit.normal = normal;
      hits.push_back(hit);
    } else if (t < best) {
      // Only best shrinks, which lets Test reject anything farther away. m_lambda_max must keep
      // the full length, since Bullet's hit fractions are scaled by it.
      best = t;
      nearest = o;
      nearestNormal = normal;
    }
    return true;
  }

  // Distance along the ray to the shape's surface within the current limit; a ray that starts
  // inside a solid shape does not see it.
  bool Test(const btCollisionObject* o, float& t, glm::vec3& normal) const {
    const float limit = all ? m_lambda_max : best;
    const btCollisionShape* shape = o->getCollisionShape();
    const btTransform& xf = o->getWorldTransform();
    switch (shape->getShapeType()) {
      case BOX_SHAPE_PROXYTYPE: {
        const btVector3 half = static_cast<const btBoxShape*>(shape)->getHalfExtentsWithMargin();
        // The ray is moved into the box's own space, where the faces lie along the axes. The
        // transform has no scale, so distances stay valid.
        const btVector3 lo = xf.invXform(from);
        const btVector3 ld = xf.getBasis().transpose() * ToBt(ray.direction);
        float tNear = -BT_LARGE_FLOAT, tFar = BT_LARGE_FLOAT;
        int axis = -1;
        float side = 0.0f;
        for (int i = 0; i < 3; ++i) {
          if (std::abs(ld[i]) < 1e-12f) {
            if (lo[i] < -half[i] || lo[i] > half[i]) return false;
            continue;
          }
          const float inv = 1.0f / ld[i];
          float t0 = (-half[i] - lo[i]) * inv, t1 = (half[i] - lo[i]) * inv;
          // The ray enters through the low face unless the two distances have to be swapped, so
          // the normal starts out pointing the negative way.
          float s = -1.0f;
          if (t0 > t1) {
            std::swap(t0, t1);
            s = 1.0f;
          }
          // The last pair of planes entered decides where the box is hit, so its axis and side
          // give the normal. With half size 1, a ray from x = -5 along +x enters at 4 with normal
          // -x.
          if (t0 > tNear) {
            tNear = t0;
            axis = i;
            side = s;
          }
          tFar = std::min(tFar, t1);
          if (tNear > tFar) return false;
        }
        // A negative entry distance means that the start is inside the box or already past it.
        if (axis < 0 || tNear < 0.0f || tNear > limit) return false;
        btVector3 n(0, 0, 0);
        n[axis] = side;
        t = tNear;
        normal = ToGlm(xf.getBasis() * n);
        return true;
      }
      case SPHERE_SHAPE_PROXYTYPE: {
        const float r = static_cast<const btSphereShape*>(shape)->getRadius();
        const glm::vec3 oc = ray.origin - ToGlm(xf.getOrigin());
        // These are the terms of the quadratic for a unit direction. Radius 1, starting 5 away and
        // aimed at the centre: b = -5, c = 24, disc = 1, so the hit is at 4.
        const float b = glm::dot(oc, ray.direction), c = glm::dot(oc, oc) - r * r;
        if (c < 0.0f) return false;  // starts inside
        const float disc = b * b - c;
        if (disc < 0.0f) return false;
        const float hit = -b - std::sqrt(disc);
        if (hit < 0.0f || hit > limit) return false;
        t = hit;
        normal = glm::normalize(oc + ray.direction * hit);
        return true;
      }
      default: {
        btCollisionWorld::ClosestRayResultCallback cb(from, to);
        btTransform fromT(btQuaternion::getIdentity(), from), toT(btQuaternion::getIdentity(), to);
        btCollisionWorld::rayTestSingle(fromT, toT, const_cast<btCollisionObject*>(o), shape, xf, cb);
        if (!cb.hasHit()) return false;
        // Bullet reports a fraction of the whole ray: 0.25 of a length of 40 is a distance of 10.
        const float hit = cb.m_closestHitFraction * m_lambda_max;
        if (hit > limit) return false;
        t = hit;
        normal = glm::normalize(ToGlm(cb.m_hitNormalWorld));
        return true;
      }
    }
  }

  const PhysicsWorld& world;
  Ray ray;
  btVector3 from, to;
  int32_t layerMask;
  bool hitTriggers;
  bool all;
  float best = 0.0f;
  const btCollisionObject* nearest = nullptr;
  glm::vec3 nearestNormal{0.0f};
  std::vector<RaycastHit> hits;
};

}  // namespace

// ---- Collider ----

Collider::Collider() {
  World().Register(*this);
}

Collider::~Collider() {
  // Nothing is left to do if the collider was destroyed earlier or its physics world was torn down
  // first.
  if (!body_) return;
  if (Runtime* rt = Runtime::TryCurrent())
    if (auto* w = rt->TryState<PhysicsWorld>()) w->Unregister(*this);
}

void Collider::OnDestroyObject() {
  if (auto* w = Runtime::Current().TryState<PhysicsWorld>()) w->Unregister(*this);
}

void Collider::set_enabled(bool value) {
  if (enabled_ == value) return;
  enabled_ = value;
  // Switching a collider can change which one is primary, so its neighbours on the object must
  // resolve again.
  if (auto* w = Runtime::Current().TryState<PhysicsWorld>()) ++w->generation;
}

Rigidbody* Collider::attachedRigidbody() const {
  return GetComponent<Rigidbody>();
}

Bounds Collider::bounds() const {
  // No sync runs here: the box shows where the last sync or step left the body, and a collider
  // outside the world has an empty one.
  if (!body_ || !body_->inWorld) return Bounds();
  btVector3 lo, hi;
  body_->object->getCollisionShape()->getAabb(body_->object->getWorldTransform(), lo, hi);
  return Bounds::FromMinMax(ToGlm(lo), ToGlm(hi));
}

std::optional<RaycastHit> Collider::Raycast(const Ray& ray, float maxDistance) const {
  PhysicsWorld& w = World();
  w.SyncOncePerFrame();
  if (!body_ || !body_->inWorld || !(maxDistance > 0.0f) || ray.direction == glm::vec3(0.0f)) return std::nullopt;
  // A finite distance is used as given; an infinite one is cut at the box around all colliders so
  // that the end point is finite.
  const float length = std::isfinite(maxDistance) ? maxDistance : w.RayLength(ray, maxDistance);
  if (length <= 0.0f) return std::nullopt;
  RayQuery q(w, ray, ToBt(ray.GetPoint(length)), Physics::kAllLayers, true, false);
  RaycastHit hit;
  // Test is called directly and skips the filter in process, so the layer mask and trigger
  // arguments have no effect here.
  if (!q.Test(body_->object.get(), hit.distance, hit.normal)) return std::nullopt;
  hit.collider = const_cast<Collider*>(this);
  hit.point = ray.GetPoint(hit.distance);
  return hit;
}

Collider::ShapeFields MeshCollider::Fields() const {
  const Mesh* mesh = sharedMesh.get();
  if (!mesh)
    if (auto* filter = GetComponent<MeshFilter>()) mesh = filter->sharedMesh.get();
  // Passing the revision on lets Sync notice geometry that was changed inside the same mesh.
  return {3, glm::vec4(convex ? 1.0f : 0.0f, 0.0f, 0.0f, 0.0f), mesh, mesh ? mesh->revision() : 0};
}

// ---- Rigidbody ----

Rigidbody::Rigidbody() {
  // Colliders already on the object resolve again and find this body at the next sync.
  ++World().generation;
}

Rigidbody::~Rigidbody() = default;

void Rigidbody::OnDestroyObject() {
  if (auto* w = Runtime::Current().TryState<PhysicsWorld>()) ++w->generation;
  // The weak handle is cleared from both ends; the next sync then resolves the collider anew,
  // without this rigid body.
  if (simBody_) simBody_->rigidbody.reset();
  simBody_ = nullptr;
}

glm::vec3 Rigidbody::velocity() const {
  if (simBody_) return ToGlm(simBody_->rigid()->getLinearVelocity());
  return pendingVelocity_;
}

void Rigidbody::set_velocity(const glm::vec3& v) {
  // Stored even while a body is simulated, because Build starts a new Bullet body from the pending
  // values.
  pendingVelocity_ = v;
  if (simBody_) {
    simBody_->rigid()->setLinearVelocity(ToBt(v));
    simBody_->rigid()->activate(true);
  }
}

glm::vec3 Rigidbody::angularVelocity() const {
  if (simBody_) return ToGlm(simBody_->rigid()->getAngularVelocity());
  return pendingAngular_;
}

void Rigidbody::set_angularVelocity(const glm::vec3& v) {
  pendingAngular_ = v;
  if (simBody_) {
    simBody_->rigid()->setAngularVelocity(ToBt(v));
    simBody_->rigid()->activate(true);
  }
}

void Rigidbody::AddForce(const glm::vec3& force, ForceMode mode) {
  if (isKinematic) return;
  const float m = std::max(1e-6f, mass);
  glm::vec3 dv(0.0f);
  switch (mode) {
    case ForceMode::Force:
      // Force and Acceleration are turned into the velocity gained in one fixed step, so a steady
      // push needs a call in each step. An impulse of 10 on mass 2 adds 5 at once, and a velocity
      // change of 10 adds 10 whatever the mass.
      dv = force / m * Time::kFixedDeltaTime;
      break;
    case ForceMode::Impulse:
      dv = force / m;
      break;
    case ForceMode::VelocityChange:
      dv = force;
      break;
    case ForceMode::Acceleration:
      dv = force * Time::kFixedDeltaTime;
      break;
  }
  set_velocity(velocity() + dv);
}

bool Rigidbody::IsSleeping() const {
  return simBody_ && !simBody_->object->isActive();
}

void Rigidbody::WakeUp() {
  if (simBody_) simBody_->object->activate(true);
}

// ---- Physics ----

glm::vec3 Physics::gravity() {
  return ToGlm(World().world.getGravity());
}

void Physics::set_gravity(const glm::vec3& g) {
  PhysicsWorld& w = World();
  w.world.setGravity(ToBt(g));
  for (Collider* c : w.colliders)
    if (c->body_->inWorld && c->body_->kind == BodyKind::Dynamic) c->body_->object->activate(true);
}

bool Physics::queriesHitTriggers() {
  return World().queriesHitTriggers;
}

void Physics::set_queriesHitTriggers(bool value) {
  World().queriesHitTriggers = value;
}

std::optional<RaycastHit> Physics::Raycast(const Ray& ray, float maxDistance, int32_t layerMask,
                                           QueryTriggerInteraction triggers) {
  PhysicsWorld& w = World();
  w.SyncOncePerFrame();
  // Written as a negation so that NaN is turned away along with zero and negative distances.
  if (!(maxDistance > 0.0f) || ray.direction == glm::vec3(0.0f)) return std::nullopt;
  const float length = w.RayLength(ray, maxDistance);
  if (length <= 0.0f) return std::nullopt;
  const btVector3 to = ToBt(ray.GetPoint(length));
  RayQuery q(w, ray, to, layerMask, w.HitsTriggers(triggers), false);
  // The walk calls process for objects whose boxes the ray may cross; the nearest hit is left in
  // the query.
  w.broadphase.rayTest(ToBt(ray.origin), to, q);
  if (!q.nearest) return std::nullopt;
  RaycastHit hit;
  hit.collider = static_cast<Collider*>(q.nearest->getUserPointer());
  hit.distance = q.best;
  hit.point = ray.GetPoint(q.best);
  hit.normal = q.nearestNormal;
  return hit;
}

std::vector<RaycastHit> Physics::RaycastAll(const Ray& ray, float maxDistance, int32_t layerMask,
                                            QueryTriggerInteraction triggers) {
  PhysicsWorld& w = World();
  w.SyncOncePerFrame();
  if (!(maxDistance > 0.0f) || ray.direction == glm::vec3(0.0f)) return {};
  const float length = w.RayLength(ray, maxDistance);
  if (length <= 0.0f) return {};
  const btVector3 to = ToBt(ray.GetPoint(length));
  RayQuery q(w, ray, to, layerMask, w.HitsTriggers(triggers), true);
  w.broadphase.rayTest(ToBt(ray.origin), to, q);
  // The broadphase visits objects in tree order, which says nothing about distance.
  std::sort(q.hits.begin(), q.hits.end(),
            [](const RaycastHit& a, const RaycastHit& b) { return a.distance < b.distance; });
  // hits is a member of a local object, so it would be copied without the explicit move.
  return std::move(q.hits);
}

std::vector<Collider*> Physics::OverlapSphere(const glm::vec3& center, float radius, int32_t layerMask,
                                              QueryTriggerInteraction triggers) {
  PhysicsWorld& w = World();
  w.SyncOncePerFrame();
  std::vector<Collider*> out;
  // Turns away negative and NaN radii but allows 0, which tests a point.
  if (!(radius >= 0.0f)) return out;
  btSphereShape sphere(radius);
  // The probe is never added to the world and has no user pointer, which is how the callback tells
  // it from a collider.
  btCollisionObject probe;
  probe.setCollisionShape(&sphere);
  probe.setWorldTransform(btTransform(btQuaternion::getIdentity(), ToBt(center)));
  struct Collect : btCollisionWorld::ContactResultCallback {
    const PhysicsWorld* world;
    int32_t mask;
    bool hitTriggers;
    std::vector<Collider*>* out;
    // Replaces Bullet's own group test, so only the layer mask and the trigger setting decide.
    bool needsCollision(btBroadphaseProxy* proxy) const override {
      return world->Accepts(static_cast<const btCollisionObject*>(proxy->m_clientObject), mask, hitTriggers);
    }
    btScalar addSingleResult(btManifoldPoint& cp, const btCollisionObjectWrapper* a, int, int,
                             const btCollisionObjectWrapper* b, int, int) override {
      if (cp.getDistance() > kTouching) return 0;
      const btCollisionObject* other = b->getCollisionObject();
      // Bullet may pass the two objects in either order, so the side without a collider is the
      // probe.
      if (!other->getUserPointer()) other = a->getCollisionObject();
      auto* c = static_cast<Collider*>(other->getUserPointer());
      // One collider can yield several contact points, but it is listed once.
      if (c && std::find(out->begin(), out->end(), c) == out->end()) out->push_back(c);
      return 0;
    }
  } cb;
  cb.world = &w;
  cb.mask = layerMask;
  cb.hitTriggers = w.HitsTriggers(triggers);
  cb.out = &out;
  w.world.contactTest(&probe, cb);
  return out;
}

void Physics::SyncTransforms() {
  World().SyncAll();
}

void Physics::Simulate(float seconds) {
  Runtime* rt = Runtime::TryCurrent();
  if (!rt) return;
  // A runtime that never made a collider has no world to step.
  if (auto* w = rt->TryState<PhysicsWorld>()) w->Step(seconds);
}

int32_t Physics::ActiveColliderCount() {
  PhysicsWorld& w = World();
  w.SyncOncePerFrame();
  int32_t n = 0;
  // Adds 1 for a collider in the world and 0 otherwise, so disabled, inactive and shapeless ones
  // are left out.
  for (Collider* c : w.colliders) n += c->body_->inWorld;
  return n;
}

}  // namespace vexa::engine
