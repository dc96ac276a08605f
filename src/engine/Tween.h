// Tweens: values moved from where they are to a goal over a duration, shaped by an easing, with
// delays, loops, sequences, kill and callbacks. The frame loop advances every running tween
// once per frame after the per-frame hooks, in game time or unscaled time; a tween starts
// advancing in the frame after it was made.
#pragma once

#include <cstdint>
#include <functional>
#include <glm/glm.hpp>
#include <glm/gtc/quaternion.hpp>
#include <memory>
#include <vector>

#include "engine/Object.h"

namespace vexa::engine {

class Transform;
class Material;

enum class Ease : int32_t {
  Linear,
  InSine,
  OutSine,
  InOutSine,
  InQuad,
  OutQuad,
  InOutQuad,
  InCubic,
  OutCubic,
  InOutCubic,
  InQuart,
  OutQuart,
  InOutQuart,
  InQuint,
  OutQuint,
  InOutQuint,
  InExpo,
  OutExpo,
  InOutExpo,
  InCirc,
  OutCirc,
  InOutCirc,
  InBack,
  OutBack,
  InOutBack,
  InElastic,
  OutElastic,
  InOutElastic,
  InBounce,
  OutBounce,
  InOutBounce,
};
// The eased fraction for t in [0, 1]; 0 and 1 map to themselves.
float Evaluate(Ease ease, float t);

// How a tween with several loops goes round: from the start again, back and forth, or on from
// where the previous loop ended.
enum class LoopType : int32_t { Restart = 0, Yoyo = 1, Incremental = 2 };

class Tween : public std::enable_shared_from_this<Tween> {
 public:
  using Callback = std::function<void()>;
  virtual ~Tween() = default;

  Tween& SetEase(Ease e) {
    ease_ = e;
    return *this;
  }
  Tween& SetDelay(float seconds) {
    delay_ = std::max(0.0f, seconds);
    return *this;
  }
  // loops < 0 runs for ever.
  Tween& SetLoops(int32_t loops, LoopType type = LoopType::Restart) {
    loops_ = loops == 0 ? 1 : loops;
    loopType_ = type;
    return *this;
  }
  Tween& SetUnscaledTime(bool unscaled) {
    unscaled_ = unscaled;
    return *this;
  }
  // The goal is an offset from the start value.
  Tween& SetRelative(bool relative = true) {
    relative_ = relative;
    return *this;
  }
  // The tween dies quietly (no completion) when this object is destroyed.
  Tween& SetTarget(const ObjPtr<Object>& target) {
    target_ = target;
    hasTarget_ = true;
    return *this;
  }
  Tween& OnStart(Callback fn) {
    onStart_ = std::move(fn);
    return *this;
  }
  Tween& OnUpdate(Callback fn) {
    onUpdate_ = std::move(fn);
    return *this;
  }
  Tween& OnStepComplete(Callback fn) {
    onStepComplete_ = std::move(fn);
    return *this;
  }
  Tween& OnComplete(Callback fn) {
    onComplete_ = std::move(fn);
    return *this;
  }
  Tween& OnKill(Callback fn) {
    onKill_ = std::move(fn);
    return *this;
  }

  void Pause() { paused_ = true; }
  void Play() { paused_ = false; }
  // Jumps to the end (of the current loop when it loops for ever) and completes.
  void Complete();
  // Stops the tween; with complete it first jumps to the end and completes.
  void Kill(bool complete = false);

  bool IsActive() const noexcept { return !killed_; }
  bool IsPlaying() const noexcept { return !killed_ && !paused_ && !complete_; }
  bool IsComplete() const noexcept { return complete_; }
  float duration() const noexcept { return duration_; }
  float delay() const noexcept { return delay_; }
  // Seconds since the start, delay included.
  float position() const noexcept { return position_; }
  int32_t CompletedLoops() const noexcept { return completedLoops_; }
  bool unscaledTime() const noexcept { return unscaled_; }

  // Moves the tween to `position` seconds from its start; the manager calls it with each frame's
  // time, a sequence with its own.
  void Goto(float position);

 protected:
  explicit Tween(float duration) : duration_(std::max(0.0f, duration)) {}
  // Reads the start values; runs once, when the delay is over.
  virtual void Begin() {}
  // Shows progress `eased` (0 start, 1 goal) of loop `loop`.
  virtual void Apply(float eased, int32_t loop) = 0;
  // Sequences see the raw time in the loop instead of an eased fraction.
  virtual bool wantsRawTime() const { return false; }
  bool relative_ = false;
  LoopType loopType_ = LoopType::Restart;

 private:
  friend class Tweens;
  friend class TweenSequence;
  static void Call(const Callback& fn);
  void Finish();

  float duration_;
  float delay_ = 0.0f;
  float position_ = 0.0f;
  int32_t loops_ = 1;
  int32_t completedLoops_ = 0;
  Ease ease_ = Ease::OutQuad;
  bool unscaled_ = false;
  bool paused_ = false;
  bool started_ = false;
  bool complete_ = false;
  bool killed_ = false;
  bool hasTarget_ = false;
  bool inSequence_ = false;
  int64_t madeInFrame_ = -1;
  ObjPtr<Object> target_;
  Callback onStart_, onUpdate_, onStepComplete_, onComplete_, onKill_;
};

using TweenPtr = std::shared_ptr<Tween>;

// A value of type T moved between a start (read when the tween begins, unless given) and a goal.
template <class T>
class ValueTween : public Tween {
 public:
  using Getter = std::function<T()>;
  using Setter = std::function<void(const T&)>;
  ValueTween(Getter get, Setter set, T goal, float duration)
      : Tween(duration), get_(std::move(get)), set_(std::move(set)), goal_(goal) {}
  // Starts from this value instead of the current one.
  ValueTween& From(T start) {
    start_ = start;
    hasStart_ = true;
    return *this;
  }

 protected:
  void Begin() override {
    if (!hasStart_) start_ = get_();
    end_ = relative_ ? start_ + goal_ : goal_;
  }
  void Apply(float eased, int32_t loop) override {
    const T span = end_ - start_;
    const float steps = loopType_ == LoopType::Incremental ? static_cast<float>(loop) : 0.0f;
    set_(start_ + span * (eased + steps));
  }

 private:
  Getter get_;
  Setter set_;
  T goal_, start_{}, end_{};
  bool hasStart_ = false;
};

// Tweens played one after another (Append) or together (Join, Insert), with gaps and calls.
class TweenSequence : public Tween {
 public:
  TweenSequence() : Tween(0.0f) { SetEase(Ease::Linear); }
  TweenSequence& Append(const TweenPtr& tween);
  // Starts with the tween appended or inserted last.
  TweenSequence& Join(const TweenPtr& tween);
  TweenSequence& Insert(float at, const TweenPtr& tween);
  // The same for a tween being configured in place (what the setters return).
  TweenSequence& Append(Tween& tween) { return Append(tween.shared_from_this()); }
  TweenSequence& Join(Tween& tween) { return Join(tween.shared_from_this()); }
  TweenSequence& Insert(float at, Tween& tween) { return Insert(at, tween.shared_from_this()); }
  TweenSequence& AppendInterval(float seconds);
  TweenSequence& AppendCallback(Callback fn);
  TweenSequence& InsertCallback(float at, Callback fn);

 protected:
  void Apply(float eased, int32_t loop) override;
  bool wantsRawTime() const override { return true; }

 private:
  struct Item {
    float at;
    TweenPtr tween;
    Callback call;
  };
  void Adopt(const TweenPtr& tween);
  std::vector<Item> items_;
  float lastStart_ = 0.0f;
  float lastTime_ = -1.0f;
  int32_t lastLoop_ = 0;
};

using SequencePtr = std::shared_ptr<TweenSequence>;

// Makes tweens and runs them in the current runtime.
class Tweens {
 public:
  template <class T>
  static std::shared_ptr<ValueTween<T>> To(typename ValueTween<T>::Getter get, typename ValueTween<T>::Setter set,
                                           T goal, float duration) {
    auto t = std::make_shared<ValueTween<T>>(std::move(get), std::move(set), goal, duration);
    Start(t);
    return t;
  }
  static TweenPtr Move(Transform* t, const glm::vec3& to, float duration);
  static TweenPtr MoveLocal(Transform* t, const glm::vec3& to, float duration);
  // One axis of the local position: 0 x, 1 y, 2 z.
  static TweenPtr MoveLocalAxis(Transform* t, int axis, float to, float duration);
  static TweenPtr Scale(Transform* t, const glm::vec3& to, float duration);
  // To a local rotation given as Euler angles in degrees, the short way round.
  static TweenPtr Rotate(Transform* t, const glm::vec3& eulerTo, float duration);
  // The alpha, or the whole colour, of a material's "_Color".
  static TweenPtr Fade(Material* m, float alpha, float duration);
  static TweenPtr Colour(Material* m, const glm::vec4& to, float duration);
  static TweenPtr Value(float from, float to, float duration, std::function<void(float)> onValue);
  static SequencePtr Sequence();

  // Kills every running tween whose target is obj; returns how many.
  static int32_t Kill(const Object* target, bool complete = false);
  static int32_t KillAll(bool complete = false);
  static int32_t PlayingCount();
  // One frame of every running tween; the frame loop calls it.
  static void Step();

 private:
  static void Start(const TweenPtr& tween);
};

}  // namespace vexa::engine
