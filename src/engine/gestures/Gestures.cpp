/*
 * Recognises taps, long presses, pans, pinches and turns from raw touches. Once per frame the host
 * withholds touches that the interface captures, feeds the rest to its gestures, and then settles
 * those that wait for others to fail. Feed updates the tracked fingers and calls the recogniser's
 * OnUpdate, which moves the state through Begin, Execute, Finish and Fail. Begin and Finish ask
 * the host whether a running gesture excludes this one. Settling must come after the feeding, so
 * that the result does not depend on the order in which gestures were added.
 */
#include "engine/gestures/Gestures.h"

#include <algorithm>
#include <cmath>

#include "engine/Log.h"
#include "engine/Runtime.h"

namespace vexa::engine::gestures {

namespace {

// Keeps the host with the runtime, so a new runtime starts without one.
struct GestureHostState : RuntimeState {
  ObjPtr<GestureHost> host;
};

bool Running(GestureState s) {
  return s == GestureState::Began || s == GestureState::Executing;
}

// The angle from the first touch to the second, in degrees.
float AngleDegrees(glm::vec2 a, glm::vec2 b) {
  return glm::degrees(std::atan2(b.y - a.y, b.x - a.x));
}

// Brings an angle into (-180, 180]. Turning from 179 to -179 degrees gives a raw difference of
// -358, which becomes 2, the short way round.
float WrapDegrees(float d) {
  while (d > 180.0f) d -= 360.0f;
  while (d <= -180.0f) d += 360.0f;
  return d;
}

const GestureSettings kDefaultSettings{};

}  // namespace

const char* GestureStateName(GestureState state) noexcept {
  switch (state) {
    case GestureState::Possible:
      return "Possible";
    case GestureState::Began:
      return "Began";
    case GestureState::Executing:
      return "Executing";
    case GestureState::Ended:
      return "Ended";
    case GestureState::EndPending:
      return "EndPending";
    case GestureState::Failed:
      return "Failed";
  }
  return "Unknown";
}

// ---- Gesture ----

void Gesture::SetState(GestureState state) {
  // Setting the current state again notifies nobody; Execute therefore invokes the callback itself
  // for repeated updates.
  if (state == state_) return;
  state_ = state;
  if (state == GestureState::Possible) {
    delta_ = glm::vec2(0.0f);
    OnRestart();
  }
  StateUpdated.Invoke(weak_from_this().lock());
}

// Fails a gesture in progress. With fingers still down it stays Failed until Feed sees the last
// one lift, so the same touches cannot start it again.
void Gesture::Reset() {
  if (state_ == GestureState::Possible && tracked_.empty()) return;
  if (state_ == GestureState::Failed) return;
  Fail();
  if (tracked_.empty()) SetState(GestureState::Possible);
}

void Gesture::RequireGestureToFail(const GesturePtr& other) {
  if (other && other.get() != this) requiredToFail_.push_back(other);
}

// On false the gesture has already failed, so callers must not go on to Finish.
bool Gesture::Begin() {
  if (host_ && !host_->MayBegin(*this)) {
    Fail();
    return false;
  }
  SetState(GestureState::Began);
  return true;
}

void Gesture::Execute() {
  if (state_ != GestureState::Executing)
    SetState(GestureState::Executing);
  else
    StateUpdated.Invoke(weak_from_this().lock());
}

void Gesture::Finish() {
  // A discrete gesture recognised while a gesture that excludes it runs does not count.
  if (!Running(state_) && host_ && !host_->MayBegin(*this)) {
    Fail();
    return;
  }
  // Waits while a required gesture is undecided or has succeeded. One that has failed, is idle
  // with no fingers, or no longer exists does not hold this one back.
  const bool waiting = std::any_of(requiredToFail_.begin(), requiredToFail_.end(), [](const auto& weak) {
    const GesturePtr g = weak.lock();
    return g && g->State() != GestureState::Failed && !(g->State() == GestureState::Possible && g->tracked_.empty());
  });
  SetState(waiting ? GestureState::EndPending : GestureState::Ended);
}

void Gesture::Fail() {
  delta_ = glm::vec2(0.0f);
  SetState(GestureState::Failed);
}

void Gesture::ResolvePending() {
  if (state_ != GestureState::EndPending) return;
  bool waiting = false;
  for (const auto& weak : requiredToFail_) {
    const GesturePtr g = weak.lock();
    if (!g) continue;
    const GestureState s = g->State();
    if (s == GestureState::Failed || (s == GestureState::Possible && g->tracked_.empty())) continue;
    // Still undecided, but the scan goes on because a later entry may already have succeeded and
    // settle the matter.
    if (s == GestureState::Possible || s == GestureState::EndPending) {
      waiting = true;
      continue;
    }
    // The required gesture succeeded, so this one did not.
    Fail();
    SetState(GestureState::Possible);
    return;
  }
  if (!waiting) SetState(GestureState::Ended);
}

glm::vec2 Gesture::MeanMovement() const {
  glm::vec2 sum(0.0f);
  int32_t n = 0;
  for (const TrackedTouch& t : tracked_) {
    // A finger that has just landed has no movement yet and would dilute the mean: 10 pixels from
    // one finger would become 5 with a second one landing.
    if (t.fresh) continue;
    sum += t.current - t.previous;
    ++n;
  }
  return n ? sum / static_cast<float>(n) : glm::vec2(0.0f);
}

// True for an empty list as well, so recognisers return early when nothing is tracked.
bool Gesture::AllEnded() const {
  return std::all_of(tracked_.begin(), tracked_.end(), [](const TrackedTouch& t) { return t.ended; });
}

float Gesture::Units(float pixels) const {
  return GestureHost::PixelsToUnits(pixels);
}

const GestureSettings& Gesture::Settings() const {
  return host_ ? host_->settings : kDefaultSettings;
}

void Gesture::Feed(const std::vector<ui::Touch>& touches, double now, GestureHost& host) {
  // Ended thus lasts from one update to the next, long enough for other gestures and pollers to
  // see it.
  host_ = &host;
  // A recognised gesture starts over with the next update.
  if (state_ == GestureState::Ended) SetState(GestureState::Possible);
  if (state_ == GestureState::EndPending) return;
  // A failed gesture takes no new fingers. As touches join only in their Began phase, a finger
  // that lands then stays ignored by this gesture until it lifts.
  const bool accepting = state_ == GestureState::Possible || Running(state_);
  bool canceled = false;
  for (TrackedTouch& t : tracked_) {
    auto it = std::find_if(touches.begin(), touches.end(), [&](const ui::Touch& x) { return x.fingerId == t.id; });
    t.fresh = false;
    t.previous = t.current;
    if (it == touches.end()) {
      t.ended = true;  // gone without an end: treat as lifted where it was
      continue;
    }
    t.current = it->position;
    t.ended = it->phase == ui::TouchPhase::Ended || it->phase == ui::TouchPhase::Canceled;
    canceled |= it->phase == ui::TouchPhase::Canceled;
  }
  for (const ui::Touch& touch : touches) {
    if (!accepting || touch.phase != ui::TouchPhase::Began) continue;
    if (static_cast<int32_t>(tracked_.size()) >= MaximumNumberOfTouchesToTrack) continue;
    if (std::any_of(tracked_.begin(), tracked_.end(), [&](const TrackedTouch& t) { return t.id == touch.fingerId; }))
      continue;
    // The clock starts with the first finger; later ones that join it do not restart it.
    if (tracked_.empty()) trackStart_ = now;
    tracked_.push_back({touch.fingerId, touch.position, touch.position, touch.position, true, false});
  }
  if (!tracked_.empty()) {
    glm::vec2 sum(0.0f);
    for (const TrackedTouch& t : tracked_) sum += t.current;
    focus_ = sum / static_cast<float>(tracked_.size());
  }
  if (canceled && state_ != GestureState::Failed) Fail();
  if (state_ != GestureState::Failed) OnUpdate(now);
  // Lifted fingers are dropped only after OnUpdate, which needs their last position and AllEnded
  // to detect the end.
  std::erase_if(tracked_, [](const TrackedTouch& t) { return t.ended; });
  if (state_ == GestureState::Failed && tracked_.empty()) SetState(GestureState::Possible);
}

// ---- recognisers ----

void TapGesture::OnUpdate(double now) {
  if (tracked_.empty()) return;
  const GestureSettings& s = Settings();
  // Movement and time are checked before the lift, so a tap that went too far or lasted too long
  // fails even on its last frame.
  for (const TrackedTouch& t : tracked_)
    if (Units(glm::distance(t.start, t.current)) > s.tapMovementUnits) return Fail();
  if (now - trackStart_ > s.tapMaxSeconds) return Fail();
  if (AllEnded()) Finish();
}

void LongPressGesture::OnUpdate(double now) {
  if (tracked_.empty()) return;
  const GestureSettings& s = Settings();
  if (State() == GestureState::Possible) {
    for (const TrackedTouch& t : tracked_)
      if (Units(glm::distance(t.start, t.current)) > s.longPressMovementUnits) return Fail();
    // Checked before the time: lifting on the very frame the limit is reached still fails. After
    // Begin the finger may move freely, and the movement is reported through delta_.
    if (AllEnded()) return Fail();
    if (now - trackStart_ >= s.longPressSeconds) Begin();
    return;
  }
  delta_ = MeanMovement();
  if (delta_ != glm::vec2(0.0f)) Execute();
  if (AllEnded()) Finish();
}

void PanGesture::OnUpdate(double) {
  if (tracked_.empty()) return;
  delta_ = MeanMovement();
  if (State() == GestureState::Possible) {
    // Sums the mean movement as a vector, so going back undoes travel, and two fingers moving 10
    // pixels in opposite directions add nothing.
    travel_ += delta_;
    if (Units(glm::length(travel_)) >= Settings().panStartUnits) {
      // A quick flick can cross the threshold on the frame it lifts, so it begins and finishes in
      // one update.
      if (Begin() && AllEnded()) Finish();
    } else if (AllEnded()) {
      // The state stays Possible here, so SetState would not restart the gesture; the travel must
      // be cleared by hand or it would count towards the next touch.
      travel_ = glm::vec2(0.0f);
    }
    return;
  }
  if (delta_ != glm::vec2(0.0f)) Execute();
  if (AllEnded()) Finish();
}

void ScaleGesture::OnUpdate(double) {
  multiplier_ = 1.0f;
  if (tracked_.size() < 2) {
    startDistance_.reset();
    return;
  }
  const TrackedTouch& a = tracked_[0];
  const TrackedTouch& b = tracked_[1];
  const float distance = glm::distance(a.current, b.current);
  const float before = glm::distance(a.previous, b.previous);
  // A different pair of fingers has a distance of its own, so measuring starts again.
  if (pair_ != std::pair{a.id, b.id}) {
    pair_ = {a.id, b.id};
    startDistance_.reset();
  }
  const bool ending = a.ended || b.ended;
  if (State() == GestureState::Possible) {
    // If the second finger has just landed, its previous position is no real earlier sample, so
    // the present distance is the base.
    if (!startDistance_) startDistance_ = before > 0 && !b.fresh ? before : distance;
    if (Units(std::fabs(distance - *startDistance_)) >= Settings().scaleStartUnits && !ending) Begin();
    return;
  }
  // Fingers this close carry no usable ratio.
  if (before > 1.0f && distance != before) {
    // The ratio covers this frame alone: from 200 to 220 pixels gives 1.1. Handlers multiply the
    // values up; the movement that crossed the threshold is not included.
    multiplier_ = distance / before;
    Execute();
  }
  if (ending) Finish();
}

void RotateGesture::OnUpdate(double) {
  degrees_ = 0.0f;
  if (tracked_.size() < 2) {
    turned_ = 0.0f;
    return;
  }
  const TrackedTouch& a = tracked_[0];
  const TrackedTouch& b = tracked_[1];
  if (pair_ != std::pair{a.id, b.id}) {
    pair_ = {a.id, b.id};
    turned_ = 0.0f;
  }
  const bool ending = a.ended || b.ended;
  float change = 0.0f;
  // With the fingers within a pixel of each other the angle between them is mostly noise, so such
  // frames count as no turn.
  if (!b.fresh && glm::distance(a.current, b.current) > 1.0f && glm::distance(a.previous, b.previous) > 1.0f)
    change = WrapDegrees(AngleDegrees(a.current, b.current) - AngleDegrees(a.previous, b.previous));
  if (State() == GestureState::Possible) {
    // Adding up signed frame changes lets a turn pass 180 degrees without jumping, and turning
    // back cancels out.
    turned_ += change;
    if (std::fabs(turned_) >= Settings().rotateStartDegrees && !ending) Begin();
    return;
  }
  if (change != 0.0f) {
    degrees_ = change;
    Execute();
  }
  if (ending) Finish();
}

// ---- host ----

GestureHost& GestureHost::Instance() {
  if (auto* s = Runtime::Current().TryState<GestureHostState>(); s && s->host) return *s->host.get();
  auto go = GameObject::Create("GestureHost");
  go->MarkSurviveSceneChanges();
  return *go->AddComponent<GestureHost>();
}

bool GestureHost::Exists() {
  auto* s = Runtime::Current().TryState<GestureHostState>();
  return s && s->host.get() != nullptr;
}

float GestureHost::PixelsToUnits(float pixels) {
  return pixels / ui::Screen::dpi();
}

float GestureHost::UnitsToPixels(float units) {
  return units * ui::Screen::dpi();
}

void GestureHost::Awake() {
  auto& s = Runtime::Current().State<GestureHostState>();
  // The first host to wake is kept; a later one does not replace it.
  if (!s.host) s.host = ObjPtr<GestureHost>(this);
}

void GestureHost::OnDestroy() {
  auto& s = Runtime::Current().State<GestureHostState>();
  if (s.host.get() == this) s.host.reset();
  // Scripts and behaviours may keep their gestures; none keeps a way back to this host.
  for (const GesturePtr& g : std::vector<GesturePtr>(gestures_)) RemoveGesture(g);
}

void GestureHost::AddGesture(const GesturePtr& gesture) {
  if (!gesture || HasGesture(gesture)) return;
  gesture->host_ = this;
  gestures_.push_back(gesture);
}

void GestureHost::RemoveGesture(const GesturePtr& gesture) {
  if (!gesture) return;
  std::erase(gestures_, gesture);
  // The pairs hold raw pointers, so they must go with the gesture; a new one at the same address
  // would otherwise inherit them.
  std::erase_if(simultaneous_, [&](const auto& p) { return p.first == gesture.get() || p.second == gesture.get(); });
  // A gesture since added to another host keeps its state and its link to that host.
  if (gesture->host_ != this) return;
  // A gesture taken out mid-recognition starts over quietly if it is added again.
  gesture->host_ = nullptr;
  gesture->tracked_.clear();
  gesture->delta_ = glm::vec2(0.0f);
  // Written directly instead of through SetState, so StateUpdated does not fire.
  gesture->state_ = GestureState::Possible;
  gesture->OnRestart();
}

bool GestureHost::HasGesture(const GesturePtr& gesture) const {
  return std::find(gestures_.begin(), gestures_.end(), gesture) != gestures_.end();
}

void GestureHost::AllowSimultaneousExecution(const GesturePtr& a, const GesturePtr& b) {
  if (!a || !b || a == b || CanExecuteSimultaneously(a.get(), b.get())) return;
  simultaneous_.emplace_back(a.get(), b.get());
}

void GestureHost::DisallowSimultaneousExecution(const GesturePtr& a, const GesturePtr& b) {
  std::erase_if(simultaneous_, [&](const auto& p) {
    return (p.first == a.get() && p.second == b.get()) || (p.first == b.get() && p.second == a.get());
  });
}

bool GestureHost::CanExecuteSimultaneously(const Gesture* a, const Gesture* b) const {
  return std::any_of(simultaneous_.begin(), simultaneous_.end(),
                     [&](const auto& p) { return (p.first == a && p.second == b) || (p.first == b && p.second == a); });
}

// Only gestures in Began or Executing block, and only those on this host without an allowed pair.
bool GestureHost::MayBegin(const Gesture& gesture) const {
  for (const GesturePtr& other : gestures_)
    if (other.get() != &gesture && Running(other->State()) && !CanExecuteSimultaneously(&gesture, other.get()))
      return false;
  return true;
}

bool GestureHost::Captures(const ui::Touch& touch) {
  ui::EventSystem* events = ui::EventSystem::current();
  // Without an event system no interface object receives touches, so none can hold one.
  if (!events) return false;
  ui::PointerEventData data;
  data.pointerId = touch.fingerId;
  data.position = touch.position;
  events->RaycastAll(data, hits_);
  if (hits_.empty()) return false;
  GameObject* object = hits_.front().gameObject.get();
  std::optional<bool> answer;
  if (CaptureGestureHandler) Log::Guarded([&] { answer = CaptureGestureHandler(object); });
  // With no handler, or none that answered, the setting decides.
  return answer.value_or(settings.interfaceCapturesByDefault);
}

void GestureHost::Process() {
  const int64_t frame = Runtime::Current().time().frameCount;
  // A second call in the same frame would feed the same touches twice.
  if (processedFrame_ == frame) return;
  processedFrame_ = frame;
  const std::vector<ui::Touch> touches = ui::Input::touches();  // handlers may feed input
  passed_.clear();
  for (const ui::Touch& t : touches) {
    const bool held = std::find(captured_.begin(), captured_.end(), t.fingerId) != captured_.end();
    if (t.phase == ui::TouchPhase::Began) {
      // Finger ids are reused, so an old capture must not carry over to a new touch. Capture is
      // decided once, at Began: a finger that starts on a button stays withheld even when dragged
      // off it.
      std::erase(captured_, t.fingerId);
      if (Captures(t)) {
        captured_.push_back(t.fingerId);
        continue;
      }
    } else if (held) {
      continue;
    }
    passed_.push_back(t);
  }
  // A captured finger is released once it lifts (or the input forgets it).
  std::erase_if(captured_, [&](int32_t id) {
    auto it = std::find_if(touches.begin(), touches.end(), [&](const ui::Touch& t) { return t.fingerId == id; });
    return it == touches.end() || it->phase == ui::TouchPhase::Ended || it->phase == ui::TouchPhase::Canceled;
  });
  // Unscaled time keeps tap and press limits the same when game time is slowed or stopped.
  const double now = Runtime::Current().time().unscaledTime;
  const std::vector<GesturePtr> gestures = gestures_;  // handlers may add or remove gestures
  for (const GesturePtr& g : gestures)
    if (HasGesture(g)) g->Feed(passed_, now, *this);
  for (const GesturePtr& g : gestures)
    if (HasGesture(g)) g->ResolvePending();
}

}  // namespace vexa::engine::gestures
