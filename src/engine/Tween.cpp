/*
 * Runs timed animations for the current runtime. Tweens::Start puts a tween in the running list,
 * Step moves it forward each frame through Goto, and Goto turns the position into a loop number
 * and an eased value for Apply. A sequence is itself a tween whose Apply drives its parts through
 * their own Goto, so adopted parts leave the running list. Killing just sets a flag; Step drops
 * flagged tweens at the end of its pass.
 */
#include "engine/Tween.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>

#include "base/Exceptions.h"
#include "engine/GameObject.h"
#include "engine/Log.h"
#include "engine/Material.h"
#include "engine/Runtime.h"

namespace vexa::engine {

namespace {

constexpr float kPi = std::numbers::pi_v<float>;

// Four parabolas, each shifted so its low point sits at the middle of its arc. Since 7.5625 is
// 2.75 squared, the first one reaches 1 at t = 1/2.75. For t = 0.5 the second applies: t becomes
// about -0.045, giving 0.015625 + 0.75 = 0.765625.
float BounceOut(float t) {
  constexpr float n = 7.5625f, d = 2.75f;
  if (t < 1.0f / d) return n * t * t;
  if (t < 2.0f / d) {
    t -= 1.5f / d;
    return n * t * t + 0.75f;
  }
  if (t < 2.5f / d) {
    t -= 2.25f / d;
    return n * t * t + 0.9375f;
  }
  t -= 2.625f / d;
  return n * t * t + 0.984375f;
}

struct TweenState : RuntimeState {
  std::vector<TweenPtr> running;
};

int64_t Frame() {
  return Runtime::Current().time().frameCount;
}

}  // namespace

float Evaluate(Ease ease, float t) {
  t = std::clamp(t, 0.0f, 1.0f);
  // The ends are returned exactly because some curves miss them: InExpo at 0 would give 2^-10,
  // about 0.001. In between, the back and elastic curves may leave 0..1; OutBack at 0.5 is about
  // 1.088.
  if (t == 0.0f || t == 1.0f) return t;
  // c3 is c1 + 1 so that InBack, c3 - c1 at t = 1, ends at 1. Change them together.
  constexpr float c1 = 1.70158f, c2 = c1 * 1.525f, c3 = c1 + 1.0f;
  constexpr float c4 = 2.0f * kPi / 3.0f, c5 = 2.0f * kPi / 4.5f;
  switch (ease) {
    case Ease::Linear:
      return t;
    case Ease::InSine:
      return 1.0f - std::cos(t * kPi / 2.0f);
    case Ease::OutSine:
      return std::sin(t * kPi / 2.0f);
    case Ease::InOutSine:
      return -(std::cos(kPi * t) - 1.0f) / 2.0f;
    case Ease::InQuad:
      return t * t;
    case Ease::OutQuad:
      return 1.0f - (1.0f - t) * (1.0f - t);
    case Ease::InOutQuad:
      return t < 0.5f ? 2.0f * t * t : 1.0f - std::pow(-2.0f * t + 2.0f, 2.0f) / 2.0f;
    case Ease::InCubic:
      return t * t * t;
    case Ease::OutCubic:
      return 1.0f - std::pow(1.0f - t, 3.0f);
    case Ease::InOutCubic:
      return t < 0.5f ? 4.0f * t * t * t : 1.0f - std::pow(-2.0f * t + 2.0f, 3.0f) / 2.0f;
    case Ease::InQuart:
      return t * t * t * t;
    case Ease::OutQuart:
      return 1.0f - std::pow(1.0f - t, 4.0f);
    case Ease::InOutQuart:
      return t < 0.5f ? 8.0f * t * t * t * t : 1.0f - std::pow(-2.0f * t + 2.0f, 4.0f) / 2.0f;
    case Ease::InQuint:
      return t * t * t * t * t;
    case Ease::OutQuint:
      return 1.0f - std::pow(1.0f - t, 5.0f);
    case Ease::InOutQuint:
      return t < 0.5f ? 16.0f * std::pow(t, 5.0f) : 1.0f - std::pow(-2.0f * t + 2.0f, 5.0f) / 2.0f;
    case Ease::InExpo:
      return std::pow(2.0f, 10.0f * t - 10.0f);
    case Ease::OutExpo:
      return 1.0f - std::pow(2.0f, -10.0f * t);
    case Ease::InOutExpo:
      return t < 0.5f ? std::pow(2.0f, 20.0f * t - 10.0f) / 2.0f : (2.0f - std::pow(2.0f, -20.0f * t + 10.0f)) / 2.0f;
    case Ease::InCirc:
      return 1.0f - std::sqrt(1.0f - t * t);
    case Ease::OutCirc:
      return std::sqrt(1.0f - (t - 1.0f) * (t - 1.0f));
    case Ease::InOutCirc:
      return t < 0.5f ? (1.0f - std::sqrt(1.0f - 4.0f * t * t)) / 2.0f
                      : (std::sqrt(1.0f - std::pow(-2.0f * t + 2.0f, 2.0f)) + 1.0f) / 2.0f;
    case Ease::InBack:
      return c3 * t * t * t - c1 * t * t;
    case Ease::OutBack:
      return 1.0f + c3 * std::pow(t - 1.0f, 3.0f) + c1 * std::pow(t - 1.0f, 2.0f);
    case Ease::InOutBack:
      return t < 0.5f ? (std::pow(2.0f * t, 2.0f) * ((c2 + 1.0f) * 2.0f * t - c2)) / 2.0f
                      : (std::pow(2.0f * t - 2.0f, 2.0f) * ((c2 + 1.0f) * (t * 2.0f - 2.0f) + c2) + 2.0f) / 2.0f;
    case Ease::InElastic:
      return -std::pow(2.0f, 10.0f * t - 10.0f) * std::sin((t * 10.0f - 10.75f) * c4);
    case Ease::OutElastic:
      return std::pow(2.0f, -10.0f * t) * std::sin((t * 10.0f - 0.75f) * c4) + 1.0f;
    case Ease::InOutElastic:
      return t < 0.5f ? -(std::pow(2.0f, 20.0f * t - 10.0f) * std::sin((20.0f * t - 11.125f) * c5)) / 2.0f
                      : (std::pow(2.0f, -20.0f * t + 10.0f) * std::sin((20.0f * t - 11.125f) * c5)) / 2.0f + 1.0f;
    case Ease::InBounce:
      return 1.0f - BounceOut(1.0f - t);
    case Ease::OutBounce:
      return BounceOut(t);
    case Ease::InOutBounce:
      return t < 0.5f ? (1.0f - BounceOut(1.0f - 2.0f * t)) / 2.0f : (1.0f + BounceOut(2.0f * t - 1.0f)) / 2.0f;
  }
  // Reached for an Ease value outside the listed cases, which then acts as linear.
  return t;
}

// ---- Tween ----

void Tween::Call(const Callback& fn) {
  if (fn) Log::Guarded(fn);
}

void Tween::Goto(float position) {
  if (killed_) return;
  if (hasTarget_ && !target_) {  // the target is gone: nothing left to move
    // Sets the flag directly, so onKill_ is not called here as it is in Finish.
    killed_ = true;
    return;
  }
  position_ = std::max(0.0f, position);
  float t = position_ - delay_;
  // position_ includes the delay, so until the delay has passed nothing starts and no callback
  // runs.
  if (t < 0.0f) return;
  if (!started_) {
    started_ = true;
    // Runs once, after the delay, so a tween that reads its start value in Begin takes it at that
    // moment and not at creation.
    Begin();
    Call(onStart_);
  }
  const bool forever = loops_ < 0;
  const float total = forever ? std::numeric_limits<float>::infinity() : duration_ * static_cast<float>(loops_);
  int32_t loop = 0;
  float local = 1.0f;
  int32_t done = 0;
  // Without a duration there is nothing to divide by. A finite tween jumps to its last loop and
  // completes; an endless one counts one loop per call.
  if (duration_ <= 0.0f) {
    loop = forever ? completedLoops_ : loops_ - 1;
    done = forever ? completedLoops_ + 1 : loops_;
  } else {
    const float clamped = std::min(t, total);
    loop = static_cast<int32_t>(std::floor(clamped / duration_));
    // Keeps the exact end in the last loop. With duration 2 and 3 loops, t = 5 gives loop 2 and
    // local 0.5, while t = 6 would give loop 3 but is held at loop 2 with local 1, and done
    // becomes 3.
    if (!forever) loop = std::min(loop, loops_ - 1);
    local = std::clamp((clamped - static_cast<float>(loop) * duration_) / duration_, 0.0f, 1.0f);
    done = !forever && t >= total ? loops_ : loop;
  }
  // Odd loops run backwards in Yoyo mode: with duration 2, t = 2.5 is loop 1 at local 0.25 and
  // shows 0.75.
  const float shown = loopType_ == LoopType::Yoyo && loop % 2 == 1 ? 1.0f - local : local;
  Apply(wantsRawTime() ? shown * duration_ : Evaluate(ease_, shown), loop);
  if (killed_) return;  // a callback inside Apply may kill it
  Call(onUpdate_);
  // A large step may cross several loops, and the callback then runs once for each. It may also
  // kill the tween, which ends the run.
  while (completedLoops_ < done && !killed_) {
    ++completedLoops_;
    Call(onStepComplete_);
  }
  // The complete_ test keeps onComplete_ from running again if Goto is called past the end once
  // more.
  if (!forever && t >= total && !complete_ && !killed_) {
    complete_ = true;
    Call(onComplete_);
  }
}

void Tween::Complete() {
  if (killed_ || complete_) return;
  // Goto does not mark an endless tween complete, so it is done here after moving to the next loop
  // boundary.
  if (loops_ < 0) {
    Goto(delay_ + static_cast<float>(completedLoops_ + 1) * duration_);
    if (!killed_ && !complete_) {
      complete_ = true;
      Call(onComplete_);
    }
    return;
  }
  Goto(delay_ + duration_ * static_cast<float>(loops_));
}

void Tween::Kill(bool complete) {
  if (killed_) return;
  if (complete) Complete();
  // Callbacks run by Complete may already have killed the tween; Finish checks the flag, so
  // onKill_ is not called twice.
  Finish();
}

void Tween::Finish() {
  if (killed_) return;
  killed_ = true;
  Call(onKill_);
}

// ---- TweenSequence ----

void TweenSequence::Adopt(const TweenPtr& tween) {
  if (!tween) throw ArgumentNullException("tween");
  // From here on Step skips the tween and removes it from the running list; the sequence's item
  // keeps it alive.
  tween->inSequence_ = true;
}

TweenSequence& TweenSequence::Append(const TweenPtr& tween) {
  return Insert(duration_, tween);
}

TweenSequence& TweenSequence::Join(const TweenPtr& tween) {
  // Starts together with the tween inserted last. Intervals and callbacks do not move lastStart_.
  return Insert(lastStart_, tween);
}

TweenSequence& TweenSequence::Insert(float at, const TweenPtr& tween) {
  Adopt(tween);
  at = std::max(0.0f, at);
  // An endless part counts as one loop, to keep the length finite. A part at 1 with delay 0.5,
  // duration 2 and 3 loops stretches the sequence to 7.5. The sum is taken now, so set the part's
  // delay and loops before adding it.
  const float loops = tween->loops_ < 0 ? 1.0f : static_cast<float>(tween->loops_);
  duration_ = std::max(duration_, at + tween->delay_ + tween->duration_ * loops);
  lastStart_ = at;
  items_.push_back({at, tween, {}});
  return *this;
}

TweenSequence& TweenSequence::AppendInterval(float seconds) {
  duration_ += std::max(0.0f, seconds);
  return *this;
}

TweenSequence& TweenSequence::AppendCallback(Callback fn) {
  return InsertCallback(duration_, std::move(fn));
}

TweenSequence& TweenSequence::InsertCallback(float at, Callback fn) {
  items_.push_back({std::max(0.0f, at), nullptr, std::move(fn)});
  duration_ = std::max(duration_, at);
  return *this;
}

void TweenSequence::Apply(float time, int32_t loop) {
  if (loop != lastLoop_) {
    // A new round: the parts play again from their starts.
    lastLoop_ = loop;
    // Lies before time 0, so a callback placed at 0 passes the `lastTime_ < item.at` test in the
    // new round. started_ is not cleared, so parts keep the start values from their first round.
    lastTime_ = -1.0f;
    for (Item& item : items_)
      if (item.tween) {
        item.tween->complete_ = false;
        item.tween->completedLoops_ = 0;
      }
  }
  // Items in the order they were added, so parts that end together complete in that order.
  for (Item& item : items_) {
    if (item.tween) {
      const float local = time - item.at;
      // A part whose start has not come yet is left untouched, so it does not read its start value
      // early. One that has started is held at 0 when time moves back before it.
      if (local >= 0.0f || item.tween->started_) item.tween->Goto(std::max(0.0f, local));
    } else if (item.call && lastTime_ < item.at && time >= item.at) {
      Call(item.call);
    }
  }
  lastTime_ = time;
}

// ---- Tweens ----

void Tweens::Start(const TweenPtr& tween) {
  // Step skips a tween in the frame it was made, so the caller can finish setting it up before it
  // first moves.
  tween->madeInFrame_ = Frame();
  Runtime::Current().State<TweenState>().running.push_back(tween);
}

TweenPtr Tweens::Move(Transform* t, const glm::vec3& to, float duration) {
  auto tw = To<glm::vec3>([t] { return t->position(); }, [t](const glm::vec3& v) { t->set_position(v); }, to, duration);
  // The lambdas hold a raw pointer; the target lets Goto stop before they are used once the object
  // is gone.
  tw->SetTarget(ObjPtr<Object>(t));
  return tw;
}

TweenPtr Tweens::MoveLocal(Transform* t, const glm::vec3& to, float duration) {
  auto tw =
      To<glm::vec3>([t] { return t->localPosition; }, [t](const glm::vec3& v) { t->localPosition = v; }, to, duration);
  tw->SetTarget(ObjPtr<Object>(t));
  return tw;
}

TweenPtr Tweens::MoveLocalAxis(Transform* t, int axis, float to, float duration) {
  // 0, 1 and 2 are x, y and z, and other numbers go to the nearest of them. Just that component is
  // written, so tweens on different axes can run together.
  axis = std::clamp(axis, 0, 2);
  auto tw = To<float>([t, axis] { return t->localPosition[axis]; },
                      [t, axis](const float& v) { t->localPosition[axis] = v; }, to, duration);
  tw->SetTarget(ObjPtr<Object>(t));
  return tw;
}

TweenPtr Tweens::Scale(Transform* t, const glm::vec3& to, float duration) {
  auto tw = To<glm::vec3>([t] { return t->localScale; }, [t](const glm::vec3& v) { t->localScale = v; }, to, duration);
  tw->SetTarget(ObjPtr<Object>(t));
  return tw;
}

namespace {
class RotateTween : public Tween {
 public:
  RotateTween(Transform* t, const glm::vec3& euler, float duration)
      : Tween(duration), t_(t), goal_(glm::radians(euler)) {}

 protected:
  void Begin() override {
    start_ = t_->localRotation;
    // A relative turn is applied on top of the rotation found at the start, about the object's own
    // axes.
    end_ = relative_ ? start_ * goal_ : goal_;
  }
  // slerp takes the shorter way round, so a 270 degree turn about one axis runs as 90 degrees the
  // other way, and a full relative turn shows no movement.
  void Apply(float eased, int32_t) override { t_->localRotation = glm::slerp(start_, end_, eased); }

 private:
  Transform* t_;
  glm::quat goal_, start_{1, 0, 0, 0}, end_{1, 0, 0, 0};
};
}  // namespace

TweenPtr Tweens::Rotate(Transform* t, const glm::vec3& eulerTo, float duration) {
  auto tw = std::make_shared<RotateTween>(t, eulerTo, duration);
  tw->SetTarget(ObjPtr<Object>(t));
  Start(tw);
  return tw;
}

TweenPtr Tweens::Fade(Material* m, float alpha, float duration) {
  auto tw = To<float>([m] { return m->GetColor("_Color").a; },
                      [m](const float& a) {
                        // The colour is read again at each step, so changes made elsewhere to red,
                        // green and blue are kept.
                        glm::vec4 c = m->GetColor("_Color");
                        c.a = a;
                        m->SetColor("_Color", c);
                      },
                      alpha, duration);
  tw->SetTarget(ObjPtr<Object>(m));
  return tw;
}

TweenPtr Tweens::Colour(Material* m, const glm::vec4& to, float duration) {
  auto tw = To<glm::vec4>([m] { return m->GetColor("_Color"); }, [m](const glm::vec4& c) { m->SetColor("_Color", c); },
                          to, duration);
  tw->SetTarget(ObjPtr<Object>(m));
  return tw;
}

TweenPtr Tweens::Value(float from, float to, float duration, std::function<void(float)> onValue) {
  // No target is set, so Tweens::Kill by target does not find this tween. onValue must not be
  // empty, as calling an empty std::function throws.
  auto tw = To<float>([from] { return from; }, [fn = std::move(onValue)](const float& v) { fn(v); }, to, duration);
  return tw;
}

SequencePtr Tweens::Sequence() {
  auto s = std::make_shared<TweenSequence>();
  // The sequence is running before it has parts; add them in the same frame, ahead of its first
  // step.
  Start(s);
  return s;
}

int32_t Tweens::Kill(const Object* target, bool complete) {
  auto* st = Runtime::Current().TryState<TweenState>();
  if (!st || !target) return 0;
  int32_t n = 0;
  // Works on a copy because kill and completion callbacks may start tweens, which could reallocate
  // the list during the loop.
  auto running = st->running;
  for (const TweenPtr& t : running)
    if (!t->killed_ && t->hasTarget_ && t->target_.get() == target) {
      t->Kill(complete);
      ++n;
    }
  return n;
}

int32_t Tweens::KillAll(bool complete) {
  auto* st = Runtime::Current().TryState<TweenState>();
  if (!st) return 0;
  int32_t n = 0;
  auto running = st->running;
  for (const TweenPtr& t : running)
    if (!t->killed_ && !t->inSequence_) {
      t->Kill(complete);
      ++n;
    }
  return n;
}

int32_t Tweens::PlayingCount() {
  auto* st = Runtime::Current().TryState<TweenState>();
  if (!st) return 0;
  // Adopted parts can stay in the list until the next Step, so they are filtered out here.
  return static_cast<int32_t>(std::count_if(st->running.begin(), st->running.end(),
                                            [](const TweenPtr& t) { return t->IsPlaying() && !t->inSequence_; }));
}

void Tweens::Step() {
  Runtime* rt = Runtime::TryCurrent();
  auto* st = rt ? rt->TryState<TweenState>() : nullptr;
  if (!st) return;
  const int64_t frame = rt->time().frameCount;
  const float dt = static_cast<float>(rt->time().deltaTime), udt = static_cast<float>(rt->time().unscaledDeltaTime);
  // Tweens made by callbacks during the pass join the list and wait for the next frame.
  for (size_t i = 0; i < st->running.size(); ++i) {
    // The copied pointer and the index loop stay valid when a callback adds a tween and the vector
    // reallocates.
    TweenPtr t = st->running[i];
    if (t->killed_ || t->inSequence_ || t->paused_ || t->madeInFrame_ == frame) continue;
    t->Goto(t->position_ + (t->unscaled_ ? udt : dt));
    // Completion also ends the tween, so onKill_ follows onComplete_ in the same step.
    if (t->complete_) t->Finish();
  }
  std::erase_if(st->running, [](const TweenPtr& t) { return t->killed_ || t->inSequence_; });
}

}  // namespace vexa::engine
