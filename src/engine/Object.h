// Base of every engine object, and the weak handle that turns absent when its object is destroyed.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

namespace vexa::engine {

class Object : public std::enable_shared_from_this<Object> {
 public:
  Object(const Object&) = delete;
  Object& operator=(const Object&) = delete;
  virtual ~Object() = default;

  int32_t GetInstanceID() const noexcept { return instanceId_; }
  const std::string& name() const noexcept { return name_; }
  void set_name(std::string name) { name_ = std::move(name); }
  bool IsDestroyed() const noexcept { return destroyed_.load(std::memory_order_acquire); }
  // The type name scripts and logs see ("GameObject", "TextAsset", ...).
  virtual const char* TypeName() const noexcept { return "Object"; }
  // Text form for logs and scripts: "name (Type)".
  virtual std::string ToString() const { return name_ + " (" + TypeName() + ")"; }

  // Marks the object destroyed; subclasses release what they hold in OnDestroyObject.
  static void Destroy(Object* obj);

 protected:
  explicit Object(std::string name = {});
  virtual void OnDestroyObject() {}
  void MarkDestroyed() noexcept { destroyed_.store(true, std::memory_order_release); }

 private:
  int32_t instanceId_;
  std::string name_;
  std::atomic<bool> destroyed_{false};
};

// True when the object exists and is not destroyed; a destroyed object counts as missing.
inline bool IsAlive(const Object* obj) noexcept {
  return obj != nullptr && !obj->IsDestroyed();
}

// A weak, destruction-aware handle. It never keeps its object alive; once the object is
// destroyed (or freed) every copy tests as absent.
template <class T>
class ObjPtr {
 public:
  ObjPtr() = default;
  ObjPtr(std::nullptr_t) {}
  ObjPtr(const std::shared_ptr<T>& p) : ptr_(p) {}
  template <class U, class = std::enable_if_t<std::is_convertible_v<U*, T*>>>
  ObjPtr(const ObjPtr<U>& other) : ptr_(other.Weak()) {}
  explicit ObjPtr(T* raw) {
    if (raw) ptr_ = std::static_pointer_cast<T>(raw->shared_from_this());
  }

  // The object, or nullptr when absent. Valid on the main thread until the end of the frame.
  T* get() const noexcept {
    auto p = ptr_.lock();
    return (p && !p->IsDestroyed()) ? p.get() : nullptr;
  }
  std::shared_ptr<T> Lock() const noexcept {
    auto p = ptr_.lock();
    return (p && !p->IsDestroyed()) ? p : nullptr;
  }
  T* operator->() const noexcept { return get(); }
  T& operator*() const noexcept { return *get(); }
  explicit operator bool() const noexcept { return get() != nullptr; }
  const std::weak_ptr<T>& Weak() const noexcept { return ptr_; }
  void reset() noexcept { ptr_.reset(); }

  template <class U>
  bool operator==(const ObjPtr<U>& other) const noexcept {
    return static_cast<const Object*>(get()) == static_cast<const Object*>(other.get());
  }
  bool operator==(std::nullptr_t) const noexcept { return get() == nullptr; }

 private:
  std::weak_ptr<T> ptr_;
};

template <class T, class U>
ObjPtr<T> ObjCast(const ObjPtr<U>& p) {
  return ObjPtr<T>(std::dynamic_pointer_cast<T>(p.Lock()));
}

}  // namespace vexa::engine
