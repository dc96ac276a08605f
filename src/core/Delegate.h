// Callbacks with an identity: two delegates are equal when they call the same method on the
// same target, as the dispatcher's duplicate check needs. A plain std::function has no such test.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <functional>
#include <utility>

namespace vexa::core {

template <class Signature>
class Delegate;

// Delegate<R(Args...)>: R is void for events and listeners, bool where the callee answers back
// (a download party saying it wants no more reports).
template <class R, class... Args>
class Delegate<R(Args...)> {
 public:
  using Fn = std::function<R(Args...)>;

  Delegate() = default;

  // obj->method(args...), identified by (obj, method).
  template <class C>
  static Delegate Bind(C* target, R (C::*method)(Args...)) {
    Delegate d;
    d.fn_ = [target, method](Args... args) -> R { return (target->*method)(std::forward<Args>(args)...); };
    d.target_ = target;
    static_assert(sizeof(method) <= sizeof(d.method_));
    std::memcpy(d.method_.data(), &method, sizeof(method));
    return d;
  }
  // A free function, identified by its address.
  static Delegate Static(R (*fn)(Args...)) {
    Delegate d;
    d.fn_ = fn;
    d.target_ = nullptr;
    std::memcpy(d.method_.data(), &fn, sizeof(fn));
    return d;
  }
  // Any callable with an explicit identity (for example a script function's registry slot).
  static Delegate Make(Fn fn, const void* target, uintptr_t key) {
    Delegate d;
    d.fn_ = std::move(fn);
    d.target_ = target;
    std::memcpy(d.method_.data(), &key, sizeof(key));
    return d;
  }
  // A callable that equals only its own copies.
  static Delegate Unique(Fn fn) {
    static std::atomic<uintptr_t> next{1};
    return Make(std::move(fn), &next, next.fetch_add(1));
  }

  R operator()(Args... args) const { return fn_(std::forward<Args>(args)...); }
  explicit operator bool() const noexcept { return static_cast<bool>(fn_); }
  bool operator==(const Delegate& o) const noexcept { return target_ == o.target_ && method_ == o.method_; }
  const void* Target() const noexcept { return target_; }

 private:
  Fn fn_;
  const void* target_ = nullptr;
  std::array<unsigned char, 16> method_{};
};

using Action = Delegate<void()>;
using ActionBool = Delegate<void(bool)>;

}  // namespace vexa::core
