/*
 * Runs the object hierarchy: transforms hold the parent links, game objects hold the components,
 * and behaviours receive their hooks and step their routines. An object's effective activity is
 * computed by walking up the transforms, so SetActive and SetParent compare it before and after a
 * change and call PropagateActive only when it flips. The enabledCalled_ flag, shared by
 * set_enabled, PropagateActive, Attach and OnDestroyObject, pairs each OnDisable with an earlier
 * OnEnable. Objects must come from Create or CreateWithTransform, which supply the transform that
 * PropagateActive and teardown dereference.
 */
#include "engine/GameObject.h"

#include <algorithm>
#include <glm/gtc/matrix_transform.hpp>

#include "base/Exceptions.h"
#include "engine/Log.h"
#include "engine/Runtime.h"
#include "engine/Scene.h"

namespace vexa::engine {

// ---- Component / Transform ----

Transform* Component::transform() const {
  return owner_ ? owner_->transform() : nullptr;
}

void Transform::DetachFromParent() {
  if (!parent_) return;
  auto& siblings = parent_->children_;
  siblings.erase(std::remove(siblings.begin(), siblings.end(), this), siblings.end());
  parent_ = nullptr;
}

// Local position, rotation and scale stay as they are, so the object moves in the world with its
// new parent. A null parent makes it a root.
void Transform::SetParent(Transform* parent) {
  if (parent == parent_) return;
  // Walking up from the new parent also catches the transform itself; a cycle could keep the
  // upward walks in this code from ending.
  for (Transform* p = parent; p; p = p->parent_)
    if (p == this) throw InvalidOperationException("A transform cannot become a child of its own descendant.");
  const bool wasActive = gameObject()->activeInHierarchy();
  DetachFromParent();
  if (parent) {
    parent_ = parent;
    parent->children_.push_back(this);
    gameObject()->scene_ = parent->gameObject()->scene_;
  }
  const bool nowActive = gameObject()->activeInHierarchy();
  if (wasActive != nowActive) gameObject()->PropagateActive(nowActive);
}

Transform* Transform::GetChild(int32_t index) const {
  if (index < 0 || index >= childCount()) throw ArgumentOutOfRangeException("index", "Transform child out of bounds");
  return children_[static_cast<size_t>(index)];
}

Transform* Transform::Find(const std::string& name) const {
  for (Transform* c : children_)
    if (c->gameObject()->name() == name) return c;
  return nullptr;
}

int32_t Transform::GetSiblingIndex() const {
  if (!parent_) return 0;
  auto& s = parent_->children_;
  return static_cast<int32_t>(std::find(s.begin(), s.end(), this) - s.begin());
}

void Transform::SetSiblingIndex(int32_t index) {
  if (!parent_) return;
  auto& s = parent_->children_;
  // Removal comes first, so the index counts the remaining siblings: in A, B, C, moving A to 2
  // gives B, C, A. An index of 9 is clamped to the same place.
  s.erase(std::remove(s.begin(), s.end(), this), s.end());
  index = std::clamp<int32_t>(index, 0, static_cast<int32_t>(s.size()));
  s.insert(s.begin() + index, this);
}

glm::mat4 Transform::localToWorldMatrix() const {
  // Translation × rotation × scale written out: the rotation's columns scaled, the position as
  // the last column (two general matrix products fewer on a path every collider takes).
  const glm::mat3 r = glm::mat3_cast(localRotation);
  glm::mat4 local(1.0f);
  for (int i = 0; i < 3; ++i) local[i] = glm::vec4(r[i] * localScale[i], 0.0f);
  local[3] = glm::vec4(localPosition, 1.0f);
  // Nothing is cached: each call multiplies up to the root, with the parent on the left so that
  // the local transform applies first.
  return parent_ ? parent_->localToWorldMatrix() * local : local;
}

glm::vec3 Transform::position() const {
  return glm::vec3(localToWorldMatrix()[3]);
}

void Transform::set_position(const glm::vec3& world) {
  // Under an unrotated, unscaled root at (10, 0, 0), the world point (12, 0, 0) is stored as (2,
  // 0, 0).
  localPosition = parent_ ? parent_->InverseTransformPoint(world) : world;
}

glm::quat Transform::rotation() const {
  return parent_ ? parent_->rotation() * localRotation : localRotation;
}

void Transform::set_rotation(const glm::quat& world) {
  // Solves parent * local = world for the local rotation.
  localRotation = parent_ ? glm::inverse(parent_->rotation()) * world : world;
}

glm::vec3 Transform::TransformPoint(const glm::vec3& local) const {
  return glm::vec3(localToWorldMatrix() * glm::vec4(local, 1.0f));
}

glm::vec3 Transform::InverseTransformPoint(const glm::vec3& world) const {
  return glm::vec3(glm::inverse(localToWorldMatrix()) * glm::vec4(world, 1.0f));
}

// ---- Behaviour ----

void Behaviour::set_enabled(bool value) {
  if (enabled_ == value) return;
  enabled_ = value;
  // On an inactive object only the flag changes; if still enabled, the behaviour gets OnEnable
  // from PropagateActive once the object becomes active.
  if (!gameObject() || !gameObject()->activeInHierarchy()) return;
  Log::Guarded([&] {
    if (value) {
      enabledCalled_ = true;
      OnEnable();
    } else if (enabledCalled_) {
      enabledCalled_ = false;
      OnDisable();
    }
  });
}

bool Behaviour::isActiveAndEnabled() const {
  return enabled_ && !IsDestroyed() && gameObject() && gameObject()->activeInHierarchy();
}

RoutineHandle Behaviour::StartRoutine(Routine routine) {
  if (!routine) return {};
  if (!gameObject() || !gameObject()->activeInHierarchy())
    throw InvalidOperationException("Routine couldn't be started because the object '" +
                                    (gameObject() ? gameObject()->name() : std::string()) + "' is inactive!");
  auto state = std::make_shared<RoutineState>(routine.Release());
  // Listed before Begin() runs, so that a StopAllRoutines() called during it finds this routine
  // too. A routine whose Begin() returns false or throws is taken off again.
  routines_.push_back(state);
  try {
    if (!state->Begin()) std::erase(routines_, state);
  } catch (...) {
    std::erase(routines_, state);
    Log::Exception(std::current_exception());
  }
  return state;
}

void Behaviour::StopRoutine(const RoutineHandle& handle) {
  auto state = handle.lock();
  if (!state) return;
  state->Stop();
}

void Behaviour::StopAllRoutines() {
  // The list is moved out first, so code run by Stop() cannot change the vector being walked.
  auto routines = std::move(routines_);
  routines_.clear();
  for (auto& r : routines) r->Stop();
}

size_t Behaviour::RunningRoutineCount() const {
  size_t n = 0;
  for (auto& r : routines_) n += !r->Done();
  return n;
}

void Behaviour::StepRoutines() {
  // Routines started during this pass wait for the next frame.
  const size_t count = routines_.size();
  // The second bound matters when a step calls StopAllRoutines() and empties the list; the shared
  // pointer copied below keeps the running routine alive meanwhile.
  for (size_t i = 0; i < count && i < routines_.size(); ++i) {
    std::shared_ptr<RoutineState> r = routines_[i];
    if (r->Done()) continue;
    try {
      r->Step();
    } catch (...) {
      r->Stop();
      Log::Exception(std::current_exception());
    }
    if (IsDestroyed()) return;
  }
  std::erase_if(routines_, [](const std::shared_ptr<RoutineState>& r) { return r->Done(); });
}

void Behaviour::OnDestroyObject() {
  StopAllRoutines();
  Log::Guarded([&] {
    if (enabledCalled_) {
      enabledCalled_ = false;
      OnDisable();
    }
    OnDestroy();
  });
}

// ---- GameObject ----

GameObject::GameObject(std::string name) : Object(std::move(name)) {}

std::shared_ptr<GameObject> GameObject::Create(std::string name) {
  return CreateWithTransform(std::move(name), std::make_shared<Transform>());
}

// The transform goes straight into components_, not through Attach, and the object is registered
// last, when it is complete.
std::shared_ptr<GameObject> GameObject::CreateWithTransform(std::string name, std::shared_ptr<Transform> t) {
  auto go = std::make_shared<GameObject>(std::move(name));
  t->owner_ = go.get();
  go->transform_ = t;
  go->components_.push_back(t);
  go->scene_ = SceneManager::ActiveSceneHandle();
  Runtime::Current().RegisterObject(go);
  return go;
}

GameObject* GameObject::Find(const std::string& name) {
  for (auto& o : Runtime::Current().sceneObjects())
    if (o && !o->IsDestroyed() && o->activeInHierarchy() && o->name() == name) return o.get();
  return nullptr;
}

bool GameObject::activeInHierarchy() const {
  for (const Transform* t = transform_.get(); t; t = t->parent())
    if (!t->gameObject()->active_) return false;
  return !IsDestroyed();
}

// Under an inactive parent the flag changes but the effective state stays false, so no hook runs.
void GameObject::SetActive(bool active) {
  if (active_ == active) return;
  const bool was = activeInHierarchy();
  active_ = active;
  const bool now = activeInHierarchy();
  if (was != now) PropagateActive(now);
}

void GameObject::PropagateActive(bool nowActive) {
  for (auto& c : components_) {
    auto* b = dynamic_cast<Behaviour*>(c.get());
    if (!b || b->IsDestroyed() || !b->enabled_) continue;
    Log::Guarded([&] {
      if (nowActive && !b->enabledCalled_) {
        b->enabledCalled_ = true;
        b->OnEnable();
      } else if (!nowActive && b->enabledCalled_) {
        b->enabledCalled_ = false;
        b->StopAllRoutines();  // the engine stops routines of deactivated objects
        b->OnDisable();
      }
    });
  }
  // A child switched off by its own flag was inactive before and stays so, hence its whole subtree
  // is skipped.
  for (Transform* child : transform_->children())
    if (child->gameObject()->active_) child->gameObject()->PropagateActive(nowActive);
}

void GameObject::MarkSurviveSceneChanges() {
  // Only roots survive on their own; the engine applies it to the root of the hierarchy.
  GameObject* root = this;
  while (root->transform_->parent()) root = root->transform_->parent()->gameObject();
  root->survive_ = true;
}

bool GameObject::survivesSceneChanges() const {
  const GameObject* root = this;
  while (root->transform_->parent()) root = root->transform_->parent()->gameObject();
  return root->survive_;
}

void GameObject::Attach(std::shared_ptr<Component> component) {
  if (IsDestroyed()) throw InvalidOperationException("Cannot add a component to a destroyed object.");
  component->owner_ = this;
  components_.push_back(component);
  if (auto* b = dynamic_cast<Behaviour*>(component.get())) {
    Runtime::Current().RegisterBehaviour(b);
    Log::Guarded([&] {
      b->Awake();
      // Checked after Awake(), which may disable, deactivate or destroy the behaviour. Awake()
      // runs on inactive objects too; their OnEnable() waits for PropagateActive.
      if (b->enabled_ && activeInHierarchy() && !b->IsDestroyed()) {
        b->enabledCalled_ = true;
        b->OnEnable();
      }
    });
  }
}

void GameObject::OnDestroyObject() {
  // Children first, then our own components (transform last).
  auto children = transform_->children();
  // The list walked here is a copy, because a destroyed child removes itself from its parent's
  // list through DetachFromParent().
  for (auto it = children.rbegin(); it != children.rend(); ++it) Destroy((*it)->gameObject());
  for (auto it = components_.rbegin(); it != components_.rend(); ++it)
    if (it->get() != transform_.get()) Object::Destroy(it->get());
  transform_->DetachFromParent();
  // The free Destroy() would turn the transform back into this game object, so the base version is
  // called directly.
  Object::Destroy(transform_.get());
}

void Destroy(Object* obj) {
  if (!obj || obj->IsDestroyed()) return;
  if (auto* t = dynamic_cast<Transform*>(obj)) obj = t->gameObject();
  // Storage is released at the end of the frame, so an object may destroy itself mid-hook.
  Object::Destroy(obj);
}

}  // namespace vexa::engine
