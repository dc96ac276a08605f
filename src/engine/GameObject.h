// Scene objects, their components, transforms and behaviours.
#pragma once

#include <functional>
#include <glm/glm.hpp>
#include <glm/gtc/quaternion.hpp>
#include <memory>
#include <string>
#include <vector>

#include "engine/Object.h"
#include "engine/Routine.h"

namespace vexa::engine {

class GameObject;
class Transform;
class Collider;
struct Collision;
struct AnimationEvent;

class Component : public Object {
 public:
  GameObject* gameObject() const noexcept { return owner_; }
  Transform* transform() const;
  const char* TypeName() const noexcept override { return "Component"; }
  template <class T>
  T* GetComponent() const;

 protected:
  Component() = default;

 private:
  friend class GameObject;
  GameObject* owner_ = nullptr;
};

// Position, rotation and scale relative to the parent; owns the hierarchy.
class Transform : public Component {
 public:
  const char* TypeName() const noexcept override { return "Transform"; }

  Transform* parent() const noexcept { return parent_; }
  // Keeps the local position, rotation and scale, so the world placement follows the new parent.
  void SetParent(Transform* parent);
  int32_t childCount() const noexcept { return static_cast<int32_t>(children_.size()); }
  Transform* GetChild(int32_t index) const;
  const std::vector<Transform*>& children() const noexcept { return children_; }
  Transform* Find(const std::string& name) const;  // direct children only
  int32_t GetSiblingIndex() const;
  void SetSiblingIndex(int32_t index);

  glm::vec3 localPosition{0.0f};
  glm::quat localRotation{1.0f, 0.0f, 0.0f, 0.0f};
  glm::vec3 localScale{1.0f};

  glm::mat4 localToWorldMatrix() const;
  glm::vec3 position() const;
  void set_position(const glm::vec3& world);
  glm::quat rotation() const;
  void set_rotation(const glm::quat& world);
  glm::vec3 TransformPoint(const glm::vec3& local) const;
  glm::vec3 InverseTransformPoint(const glm::vec3& world) const;

 private:
  friend class GameObject;
  void DetachFromParent();
  Transform* parent_ = nullptr;
  std::vector<Transform*> children_;
};

// A component with the engine's lifecycle hooks. Hooks run on the main thread from Runtime::Tick.
class Behaviour : public Component {
 public:
  const char* TypeName() const noexcept override { return "Behaviour"; }
  bool enabled() const noexcept { return enabled_; }
  void set_enabled(bool value);
  // Enabled and on an active object.
  bool isActiveAndEnabled() const;

  // Starts a routine; it runs at once up to its first wait, then is resumed once per frame.
  RoutineHandle StartRoutine(Routine routine);
  void StopRoutine(const RoutineHandle& handle);
  void StopAllRoutines();
  size_t RunningRoutineCount() const;

  virtual void Awake() {}
  virtual void OnEnable() {}
  virtual void Start() {}
  virtual void Update() {}
  virtual void LateUpdate() {}
  virtual void FixedUpdate() {}
  virtual void OnApplicationPause(bool pause) {}
  virtual void OnApplicationFocus(bool hasFocus) {}
  virtual void OnApplicationQuit() {}
  virtual void OnDisable() {}
  virtual void OnDestroy() {}
  // Physics events, after each physics step (engine/Physics.h): a trigger volume and another
  // collider began, went on or stopped overlapping; two solid colliders began, went on or
  // stopped touching.
  virtual void OnTriggerEnter(Collider* other) {}
  virtual void OnTriggerStay(Collider* other) {}
  virtual void OnTriggerExit(Collider* other) {}
  virtual void OnCollisionEnter(const Collision& collision) {}
  virtual void OnCollisionStay(const Collision& collision) {}
  virtual void OnCollisionExit(const Collision& collision) {}
  // A clip of the object's Animation or Animator reached one of its events (engine/Animation.h).
  virtual void OnAnimationEvent(const AnimationEvent& event) {}
  // The object's interface rectangle changed size in the layout pass (also when first laid out).
  virtual void OnRectTransformDimensionsChange() {}

 protected:
  Behaviour() = default;
  void OnDestroyObject() override;

 private:
  friend class Runtime;
  friend class GameObject;
  void StepRoutines();
  bool enabled_ = true;
  bool started_ = false;
  bool enabledCalled_ = false;
  std::vector<std::shared_ptr<RoutineState>> routines_;
};

class GameObject : public Object {
 public:
  // Creates a root object in the current runtime's scene.
  static std::shared_ptr<GameObject> Create(std::string name = "GameObject");
  // Same, with a transform of a derived kind (a RectTransform for interface objects).
  static std::shared_ptr<GameObject> CreateWithTransform(std::string name, std::shared_ptr<Transform> transform);
  static GameObject* Find(const std::string& name);  // first active object of that name

  const char* TypeName() const noexcept override { return "GameObject"; }
  Transform* transform() const noexcept { return transform_.get(); }

  const std::string& tag() const noexcept { return tag_; }
  void set_tag(std::string tag) { tag_ = std::move(tag); }
  bool CompareTag(const std::string& tag) const { return tag_ == tag; }
  int32_t layer() const noexcept { return layer_; }
  void set_layer(int32_t layer) { layer_ = layer; }

  bool activeSelf() const noexcept { return active_; }
  bool activeInHierarchy() const;
  void SetActive(bool active);

  // Keeps this root object (and its children) alive through ChangeScene().
  void MarkSurviveSceneChanges();
  bool survivesSceneChanges() const;
  // The scene the object belongs to (see engine/Scene.h); children follow their parent.
  int32_t sceneHandle() const noexcept { return scene_; }

  template <class T, class... Args>
  T* AddComponent(Args&&... args) {
    auto c = std::make_shared<T>(std::forward<Args>(args)...);
    T* raw = c.get();
    Attach(std::move(c));
    return raw;
  }
  template <class T>
  T* GetComponent() const {
    for (const auto& c : components_)
      if (auto* t = dynamic_cast<T*>(c.get()); t && !t->IsDestroyed()) return t;
    return nullptr;
  }
  template <class T>
  std::vector<T*> GetComponents() const {
    std::vector<T*> out;
    for (const auto& c : components_)
      if (auto* t = dynamic_cast<T*>(c.get()); t && !t->IsDestroyed()) out.push_back(t);
    return out;
  }
  template <class T>
  T* GetComponentInChildren() const;
  const std::vector<std::shared_ptr<Component>>& components() const noexcept { return components_; }

  std::shared_ptr<GameObject> SharedFromThis() { return std::static_pointer_cast<GameObject>(shared_from_this()); }

  explicit GameObject(std::string name);

 protected:
  void OnDestroyObject() override;

 private:
  friend class Runtime;
  friend class Behaviour;
  friend class Transform;
  void Attach(std::shared_ptr<Component> component);
  void PropagateActive(bool nowActive);
  std::shared_ptr<Transform> transform_;
  std::vector<std::shared_ptr<Component>> components_;
  std::string tag_ = "Untagged";
  int32_t layer_ = 0;
  bool active_ = true;
  bool survive_ = false;
  int32_t scene_ = 0;
};

template <class T>
T* Component::GetComponent() const {
  return owner_ ? owner_->GetComponent<T>() : nullptr;
}

template <class T>
T* GameObject::GetComponentInChildren() const {
  if (auto* t = GetComponent<T>()) return t;
  for (Transform* child : transform_->children())
    if (auto* t = child->gameObject()->GetComponentInChildren<T>()) return t;
  return nullptr;
}

// Destroys a scene object (with its children) or a component; handles test absent afterwards.
void Destroy(Object* obj);
inline void Destroy(const ObjPtr<Object>& obj) {
  Destroy(obj.get());
}

}  // namespace vexa::engine
