// The engine's 3D types scripts use: cameras, rays and bounds, colliders, rigid bodies and ray
// queries, particle systems, animators and animation players, audio sources.
#include "engine/Animation.h"
#include "engine/Audio.h"
#include "engine/Camera.h"
#include "engine/ParticleSystem.h"
#include "engine/Physics.h"
#include "lua/LuaBinder.h"

namespace vexa::lua::bind {
// These specialisations must stand in the trait's own namespace and ahead of the bindings below,
// because a template may not be specialised after a use has already instantiated it.
template <>
struct IsValueType<engine::Ray> : std::true_type {};
template <>
struct IsValueType<engine::Bounds> : std::true_type {};
template <>
struct IsValueType<engine::RaycastHit> : std::true_type {};
}  // namespace vexa::lua::bind

namespace vexa::lua {

namespace {

using namespace engine;

// A constructor has no address that could be handed to Static, so this function stands in for it.
// NewBounds does the same for Bounds.
Ray NewRay(const glm::vec3& origin, const glm::vec3& direction) {
  return Ray(origin, direction);
}
// Takes the size, whereas the field scripts can write afterwards is extents. Size, min and max are
// bound as getters only.
Bounds NewBounds(const glm::vec3& center, const glm::vec3& size) {
  return Bounds(center, size);
}
glm::vec3 BoundsSize(const Bounds& b) {
  return b.size();
}
glm::vec3 BoundsMin(const Bounds& b) {
  return b.min();
}
glm::vec3 BoundsMax(const Bounds& b) {
  return b.max();
}
bool BoundsContains(const Bounds& b, const glm::vec3& p) {
  return b.Contains(p);
}
glm::vec3 RayGetPoint(const Ray& r, float d) {
  return r.GetPoint(d);
}
// Lets a script go from a hit to the transform without going through the collider field.
Transform* HitTransform(const RaycastHit& h) {
  return h.transform();
}

// Ray queries answer with the hit, or nil when nothing is met.
std::optional<RaycastHit> Raycast1(const Ray& ray) {
  // Distance and mask are left to the engine's defaults. Those defaults are lost when a function's
  // address is taken, so each argument count gets its own function.
  return Physics::Raycast(ray);
}
std::optional<RaycastHit> Raycast2(const Ray& ray, float maxDistance) {
  return Physics::Raycast(ray, maxDistance);
}
// The mask comes third, so a script that wants to filter by layer has to give a distance as well.
std::optional<RaycastHit> Raycast3(const Ray& ray, float maxDistance, int32_t layerMask) {
  return Physics::Raycast(ray, maxDistance, layerMask);
}
// Returns a list rather than an optional, so meeting nothing yields an empty list where Raycast
// yields nil. There are forms for one and three arguments, but none for two.
std::vector<RaycastHit> RaycastAll1(const Ray& ray) {
  return Physics::RaycastAll(ray);
}
std::vector<RaycastHit> RaycastAll3(const Ray& ray, float maxDistance, int32_t layerMask) {
  return Physics::RaycastAll(ray, maxDistance, layerMask);
}
std::vector<Collider*> OverlapSphere(const glm::vec3& center, float radius, std::optional<int32_t> layerMask) {
  // value_or looks at whether a mask was given, not at its value: leaving it out selects
  // kAllLayers, while an explicit 0 is passed on as 0.
  return Physics::OverlapSphere(center, radius, layerMask.value_or(Physics::kAllLayers));
}

// Turns a data member into a getter function that Property can take. The auto return type drops
// references, so the caller receives a copy. C is spelled out in the bindings because nothing can
// be deduced when only the address is taken.
template <auto Member, class C>
auto Get(const C* c) {
  return c->*Member;
}
// The matching setter. V is the type taken from the script and is converted to the member's type
// on assignment. No engine setter function is called, so use this only for members where a plain
// assignment is enough.
template <auto Member, class C, class V>
void Set(C* c, V v) {
  c->*Member = v;
}

// Calls Play without arguments, so scripts have no options to pass and the engine's own choice
// applies. The three wrappers below work the same way.
void PlayAll(ParticleSystem* ps) {
  ps->Play();
}
void StopAll(ParticleSystem* ps) {
  ps->Stop();
}
void ClearAll(ParticleSystem* ps) {
  ps->Clear();
}
void PauseAll(ParticleSystem* ps) {
  ps->Pause();
}
// Leaves the layer to the engine's default; PlayState1 is the form for a script that names one.
// Both are bound as Play.
void PlayState0(Animator* a, const std::string& s) {
  a->Play(s);
}
void PlayState1(Animator* a, const std::string& s, int32_t layer) {
  a->Play(s, layer);
}
// Unlike the Animator forms, these pass the engine's bool result back to the script. Without a
// name, the choice of clip is left to the engine.
bool AnimationPlay0(Animation* a) {
  return a->Play();
}
bool AnimationPlay1(Animation* a, const std::string& name) {
  return a->Play(name);
}

}  // namespace

// Component and Behaviour, used as bases here, are registered by BindEngineTypes. Within this
// function Collider comes before the shapes that build on it.
void BindEngine3D(bind::Registrar& reg) {
  reg.Class<Ray>("Ray")
      .Static<&NewRay>("New")
      .Field<&Ray::origin>("origin")
      .Field<&Ray::direction>("direction")
      .Method<&RayGetPoint>("GetPoint");
  reg.Class<Bounds>("Bounds")
      .Static<&NewBounds>("New")
      .Field<&Bounds::center>("center")
      .Field<&Bounds::extents>("extents")
      .Property<&BoundsSize>("size")
      .Property<&BoundsMin>("min")
      .Property<&BoundsMax>("max")
      .Method<&BoundsContains>("Contains");
  // Point, normal, distance and collider are fields of the hit itself; transform is worked out by
  // HitTransform on each read and cannot be assigned.
  reg.Class<RaycastHit>("RaycastHit")
      .Field<&RaycastHit::point>("point")
      .Field<&RaycastHit::normal>("normal")
      .Field<&RaycastHit::distance>("distance")
      .Field<&RaycastHit::collider>("collider")
      .Property<&HitTransform>("transform");

  // main is read through a static getter without a setter, so scripts cannot choose the main
  // camera by assigning to it. The pixel sizes are likewise read-only.
  reg.Class<Camera>("Camera")
      .Base<Behaviour>()
      .StaticProperty<&Camera::main>("main")
      .Field<&Camera::depth>("depth")
      .Field<&Camera::orthographic>("orthographic")
      .Field<&Camera::orthographicSize>("orthographicSize")
      .Field<&Camera::fieldOfView>("fieldOfView")
      .Field<&Camera::nearClipPlane>("nearClipPlane")
      .Field<&Camera::farClipPlane>("farClipPlane")
      .Field<&Camera::cullingMask>("cullingMask")
      .Property<&Camera::pixelWidth>("pixelWidth")
      .Property<&Camera::pixelHeight>("pixelHeight")
      .Method<&Camera::WorldToScreenPoint>("WorldToScreenPoint")
      .Method<&Camera::ScreenToWorldPoint>("ScreenToWorldPoint")
      .Method<&Camera::WorldToViewportPoint>("WorldToViewportPoint")
      .Method<&Camera::ViewportToWorldPoint>("ViewportToWorldPoint")
      .Method<&Camera::ScreenPointToRay>("ScreenPointToRay")
      .Method<&Camera::ViewportPointToRay>("ViewportPointToRay");

  // Raycast gives the single hit or nil and RaycastAll a list, so scripts must test their results
  // differently. Forms sharing a name differ in their number of arguments.
  reg.Class<Physics>("Physics")
      .Static<&Raycast1, &Raycast2, &Raycast3>("Raycast")
      .Static<&RaycastAll1, &RaycastAll3>("RaycastAll")
      .StaticProperty<&Physics::gravity, &Physics::set_gravity>("gravity")
      .Static<&Physics::SyncTransforms>("SyncTransforms")
      .Static<&OverlapSphere>("OverlapSphere");
  // Collider builds on Component, not Behaviour, so it does not inherit enabled and has to bind
  // its own.
  reg.Class<Collider>("Collider")
      .Base<Component>()
      .Property<&Collider::enabled, &Collider::set_enabled>("enabled")
      .Property<&Get<&Collider::isTrigger, Collider>, &Set<&Collider::isTrigger, Collider, bool>>("isTrigger")
      .Property<&Collider::bounds>("bounds")
      .Property<&Collider::attachedRigidbody>("attachedRigidbody");
  reg.Class<BoxCollider>("BoxCollider")
      .Base<Collider>()
      .Field<&BoxCollider::size>("size")
      .Field<&BoxCollider::center>("center");
  // radius goes through the Get and Set templates, while center is bound as a field.
  reg.Class<SphereCollider>("SphereCollider")
      .Base<Collider>()
      .Property<&Get<&SphereCollider::radius, SphereCollider>, &Set<&SphereCollider::radius, SphereCollider, float>>(
          "radius")
      .Field<&SphereCollider::center>("center");
  reg.Class<CapsuleCollider>("CapsuleCollider")
      .Base<Collider>()
      .Field<&CapsuleCollider::radius>("radius")
      .Field<&CapsuleCollider::height>("height")
      .Field<&CapsuleCollider::direction>("direction");
  reg.Class<MeshCollider>("MeshCollider").Base<Collider>().Field<&MeshCollider::convex>("convex");
  // Also a Component rather than a Behaviour, so this binding offers no enabled property. velocity
  // uses the engine's getter and setter; the other three are copied and assigned directly.
  reg.Class<Rigidbody>("Rigidbody")
      .Base<Component>()
      .Property<&Get<&Rigidbody::mass, Rigidbody>, &Set<&Rigidbody::mass, Rigidbody, float>>("mass")
      .Property<&Get<&Rigidbody::isKinematic, Rigidbody>, &Set<&Rigidbody::isKinematic, Rigidbody, bool>>("isKinematic")
      .Property<&Get<&Rigidbody::useGravity, Rigidbody>, &Set<&Rigidbody::useGravity, Rigidbody, bool>>("useGravity")
      .Property<&Rigidbody::velocity, &Rigidbody::set_velocity>("velocity");

  // Play state is read through three properties without setters; scripts change it with the
  // methods above them.
  reg.Class<ParticleSystem>("ParticleSystem")
      .Base<Behaviour>()
      .Method<&PlayAll>("Play")
      .Method<&StopAll>("Stop")
      .Method<&ClearAll>("Clear")
      .Method<&PauseAll>("Pause")
      .Method<&ParticleSystem::Emit>("Emit")
      .Property<&ParticleSystem::isPlaying>("isPlaying")
      .Property<&ParticleSystem::isStopped>("isStopped")
      .Property<&ParticleSystem::isPaused>("isPaused")
      .Property<&ParticleSystem::particleCount>("particleCount")
      .Property<&ParticleSystem::time>("time")
      .Method<&ParticleSystem::IsAlive>("IsAlive");

  // StringToHash is static and needs no animator. Play accepts a state name with or without a
  // layer.
  reg.Class<Animator>("Animator")
      .Base<Behaviour>()
      .Static<&Animator::StringToHash>("StringToHash")
      .Method<&Animator::SetTrigger>("SetTrigger")
      .Method<&Animator::ResetTrigger>("ResetTrigger")
      .Method<&Animator::SetBool>("SetBool")
      .Method<&Animator::GetBool>("GetBool")
      .Method<&Animator::SetFloat>("SetFloat")
      .Method<&Animator::GetFloat>("GetFloat")
      .Method<&Animator::SetInteger>("SetInteger")
      .Method<&Animator::GetInteger>("GetInteger")
      .Method<&PlayState0, &PlayState1>("Play")
      .Property<&Get<&Animator::speed, Animator>, &Set<&Animator::speed, Animator, float>>("speed");
  reg.Class<Animation>("Animation")
      .Base<Behaviour>()
      .Method<&AnimationPlay0, &AnimationPlay1>("Play")
      .Method<&Animation::Stop>("Stop")
      .Property<&Animation::isPlaying>("isPlaying");

  // volume is set through the engine's function, but loop and mute are written straight to their
  // members. time has only a getter, so scripts can follow playback but not move it.
  reg.Class<AudioSource>("AudioSource")
      .Base<Behaviour>()
      .Method<&AudioSource::Play>("Play")
      .Method<&AudioSource::Stop>("Stop")
      .Method<&AudioSource::Pause>("Pause")
      .Method<&AudioSource::UnPause>("UnPause")
      .Property<&AudioSource::volume, &AudioSource::set_volume>("volume")
      .Property<&Get<&AudioSource::loop, AudioSource>, &Set<&AudioSource::loop, AudioSource, bool>>("loop")
      .Property<&Get<&AudioSource::mute, AudioSource>, &Set<&AudioSource::mute, AudioSource, bool>>("mute")
      .Property<&AudioSource::isPlaying>("isPlaying")
      .Property<&AudioSource::time>("time");
}

}  // namespace vexa::lua
