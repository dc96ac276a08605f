/*
 * Advances playback time for two components and reports what happens on the way. Animation plays
 * one clip at a time; Animator runs one state machine per layer, driven by named parameters. Both
 * pass the time covered in a frame to FireAnimationEvents, which calls the behaviours on the same
 * object. Animator::Play only stores a request, and the next Update carries it out. Callbacks may
 * stop playback or swap the controller, so both Update methods store their progress before calling
 * out and check afterwards what is still current.
 */
#include "engine/Animation.h"

#include <libdeflate.h>

#include <algorithm>
#include <cmath>

#include "engine/Log.h"
#include "engine/Time.h"

namespace vexa::engine {

namespace {
// More cycles than this in one frame are not worth an event each.
constexpr int64_t kMaxCyclesPerAdvance = 1000;
}  // namespace

// Keeps events_ sorted by time, which the firing order relies on. upper_bound puts a new event
// after those with the same time, so ties fire in the order they were added.
void AnimationClip::AddEvent(AnimationEvent e) {
  auto at = std::upper_bound(events_.begin(), events_.end(), e.time,
                             [](float t, const AnimationEvent& x) { return t < x.time; });
  events_.insert(at, std::move(e));
}

// Covers the span after from up to and including to, so an event on the border of two frames fires
// once; includeFrom adds the start itself for a first frame. Looping times are not wrapped: with
// length 1 and an event at 0.25, going from 0.9 to 2.3 fires it at 1.25 and 2.25. A backward span
// fires nothing.
void FireAnimationEvents(GameObject& target, const AnimationClip& clip, double from, double to, bool includeFrom,
                         bool loops) {
  if (clip.events().empty() || to < from) return;
  const double len = clip.length;
  // Collected before anyone is called. The pointers lead into the clip's own list, so the caller
  // must keep the clip alive and callbacks must not change its events.
  std::vector<const AnimationEvent*> due;
  auto consider = [&](double at, const AnimationEvent& e) {
    if ((at > from || (includeFrom && at == from)) && at <= to) due.push_back(&e);
  };
  // This branch also keeps a zero length away from the divisions below.
  if (len <= 0.0 || !loops) {
    for (const AnimationEvent& e : clip.events()) consider(e.time, e);
  } else {
    const int64_t first = static_cast<int64_t>(std::floor(from / len));
    // Bounds the work for a tiny clip or a huge step: length 0.5 from 0 to 1000 would reach cycle
    // 2000 and is cut at 1000.
    const int64_t last = std::min(static_cast<int64_t>(std::floor(to / len)), first + kMaxCyclesPerAdvance);
    for (int64_t k = first; k <= last; ++k)
      for (const AnimationEvent& e : clip.events()) consider(static_cast<double>(k) * len + e.time, e);
  }
  // The behaviours are fetched again for each event and tested just before the call, so one that
  // an earlier event disabled is passed over.
  for (const AnimationEvent* e : due)
    for (Behaviour* b : target.GetComponents<Behaviour>())
      if (b->isActiveAndEnabled()) Log::Guarded([&] { b->OnAnimationEvent(*e); });
}

// ---- Animation ----

void Animation::AddClip(AnimationClipPtr c, const std::string& name) {
  // A null clip is ignored and a known name is replaced. A clip already playing is held by
  // playing_ and carries on.
  if (c) clips_[name] = std::move(c);
}

void Animation::RemoveClip(const std::string& name) {
  clips_.erase(name);
  if (playingName_ == name) Stop();
}

AnimationClipPtr Animation::GetClip(const std::string& name) const {
  auto it = clips_.find(name);
  return it == clips_.end() ? nullptr : it->second;
}

// Plays the default clip under its own name; it need not be in clips_. Playback restarts from zero
// even if the clip is already running.
bool Animation::Play() {
  if (!clip) return false;
  playing_ = clip;
  playingName_ = clip->name();
  time_ = 0.0f;
  // Makes the next Update include the start time; without it an event at 0 would not fire.
  fresh_ = true;
  return true;
}

bool Animation::Play(const std::string& name) {
  AnimationClipPtr c = GetClip(name);
  // An unknown name leaves the current playback untouched.
  if (!c) return false;
  playing_ = c;
  playingName_ = name;
  time_ = 0.0f;
  fresh_ = true;
  return true;
}

void Animation::Stop() {
  playing_.reset();
  playingName_.clear();
  time_ = 0.0f;
}

bool Animation::IsPlaying(const std::string& name) const {
  return playing_ && playingName_ == name;
}

void Animation::OnEnable() {
  if (playAutomatically && clip && !playing_) Play();
}

void Animation::Update() {
  if (!playing_) return;
  AnimationClipPtr c = playing_;  // events may stop or switch the clip
  // The clip's own mode wins, then the component's, and Once if both are Default.
  const WrapMode mode = c->wrapMode != WrapMode::Default ? c->wrapMode
                        : wrapMode != WrapMode::Default  ? wrapMode
                                                         : WrapMode::Once;
  const float len = std::max(0.0f, c->length);
  const float from = time_;
  float to = from + Time::deltaTime() * speed;
  const bool fresh = fresh_;
  fresh_ = false;
  const bool ends = mode == WrapMode::Once || mode == WrapMode::ClampForever;
  // Stops exactly at the end, so an event there still fires: length 1, from 0.9 with a step of 0.3
  // gives 1.0. ClampForever then stays there with an empty span, so nothing fires twice.
  if (ends) to = std::min(to, len);
  // Stored before the events fire, because a callback may call Stop or Play; writing it later
  // would overwrite their reset.
  time_ = to;
  if (mode == WrapMode::Loop || mode == WrapMode::PingPong) {
    // Looping time grows across cycles and is folded back only here: with length 2, a time of 2049
    // becomes 1. The events below use the unfolded from and to, so none are lost.
    if (len > 0.0f && time_ >= len * 1024.0f) time_ = std::fmod(time_, len);  // keep the float precise
  }
  FireAnimationEvents(*gameObject(), *c, from, to, fresh, !ends);
  // The comparison spares a different clip that an event callback has just started.
  if (mode == WrapMode::Once && to >= len && playing_ == c) Stop();
}

// ---- Animator ----

int32_t Animator::StringToHash(const std::string& name) {
  // The CRC-32 of the name's bytes, kept as a signed number; upper and lower case differ.
  return static_cast<int32_t>(libdeflate_crc32(0, name.data(), name.size()));
}

// Accepts both forms: for state "Run" in layer "Base", either "Base.Run" or "Run".
bool AnimatorStateInfo::IsName(const std::string& name) const {
  const int32_t h = Animator::StringToHash(name);
  return h == fullPathHash || h == shortNameHash;
}

void Animator::set_runtimeAnimatorController(AnimatorControllerPtr controller) {
  // The exit hooks run while the old controller and layers are still in place, since Exit reads
  // both.
  for (int32_t l = 0; l < layerCount(); ++l) Exit(l);
  controller_ = std::move(controller);
  params_.clear();
  layers_.clear();
  // Parameters return to their defaults, and no state is entered here; that is left to Update.
  if (!controller_) return;
  for (const AnimatorParameterDef& p : controller_->parameters) params_[p.name] = Param{p.type, p.defaultValue};
  for (const AnimatorLayerDef& layer : controller_->layers) {
    LayerRun run;
    for (const AnimatorStateDef& s : layer.states) {
      StateRun sr;
      for (const auto& make : s.behaviours)
        if (auto hook = make ? make() : nullptr) sr.hooks.push_back(std::move(hook));
      // Added even without hooks, because run.states must share its indices with layer.states.
      run.states.push_back(std::move(sr));
    }
    layers_.push_back(std::move(run));
  }
}

// A parameter of another type counts as missing. This version, used by the setters, warns; the
// const one used by the getters stays silent.
Animator::Param* Animator::FindParam(const std::string& name, AnimatorControllerParameterType type) {
  auto it = params_.find(name);
  if (it == params_.end() || it->second.type != type) {
    Log::Warning("Parameter '" + name + "' does not exist.");
    return nullptr;
  }
  return &it->second;
}

const Animator::Param* Animator::FindParam(const std::string& name, AnimatorControllerParameterType type) const {
  auto it = params_.find(name);
  return it == params_.end() || it->second.type != type ? nullptr : &it->second;
}

void Animator::SetTrigger(const std::string& name) {
  // Stays set until a transition uses it up or ResetTrigger clears it.
  if (Param* p = FindParam(name, AnimatorControllerParameterType::Trigger)) p->value = 1.0f;
}
void Animator::ResetTrigger(const std::string& name) {
  if (Param* p = FindParam(name, AnimatorControllerParameterType::Trigger)) p->value = 0.0f;
}
void Animator::SetBool(const std::string& name, bool value) {
  if (Param* p = FindParam(name, AnimatorControllerParameterType::Bool)) p->value = value ? 1.0f : 0.0f;
}
bool Animator::GetBool(const std::string& name) const {
  const Param* p = FindParam(name, AnimatorControllerParameterType::Bool);
  return p && p->value != 0.0f;
}
void Animator::SetFloat(const std::string& name, float value) {
  if (Param* p = FindParam(name, AnimatorControllerParameterType::Float)) p->value = value;
}
float Animator::GetFloat(const std::string& name) const {
  const Param* p = FindParam(name, AnimatorControllerParameterType::Float);
  return p ? p->value : 0.0f;
}
void Animator::SetInteger(const std::string& name, int32_t value) {
  // All parameter types share one float, which holds whole numbers exactly up to 16777216.
  if (Param* p = FindParam(name, AnimatorControllerParameterType::Int)) p->value = static_cast<float>(value);
}
int32_t Animator::GetInteger(const std::string& name) const {
  const Param* p = FindParam(name, AnimatorControllerParameterType::Int);
  return p ? static_cast<int32_t>(p->value) : 0;
}

// Needs a controller and a valid layer; callers check both. The first state with the name wins,
// and -1 means none.
int32_t Animator::StateIndex(int32_t layer, const std::string& name) const {
  const auto& states = controller_->layers[static_cast<size_t>(layer)].states;
  for (size_t i = 0; i < states.size(); ++i)
    if (states[i].name == name) return static_cast<int32_t>(i);
  return -1;
}

// Only stores the request, so a second call before the next Update replaces the first. A negative
// layer means layer 0.
void Animator::Play(const std::string& stateName, int32_t layer, float normalizedTime) {
  if (layer < 0) layer = 0;
  if (!controller_ || layer >= layerCount()) return;
  const int32_t s = StateIndex(layer, stateName);
  if (s < 0) {
    Log::Warning("Animator.Play: State could not be found: " + stateName);
    return;
  }
  LayerRun& run = layers_[static_cast<size_t>(layer)];
  run.pending = s;
  run.pendingTime = normalizedTime;
}

AnimatorStateInfo Animator::Info(int32_t layer, int32_t state, float time) const {
  AnimatorStateInfo info;
  if (!controller_ || state < 0) return info;
  const AnimatorLayerDef& l = controller_->layers[static_cast<size_t>(layer)];
  const AnimatorStateDef& s = l.states[static_cast<size_t>(state)];
  info.fullPathHash = StringToHash(l.name + "." + s.name);
  info.shortNameHash = StringToHash(s.name);
  // A state without motion counts as one second long, so its normalized time equals its seconds.
  info.length = s.motion ? s.motion->length : 1.0f;
  info.speed = s.speed;
  info.loop = s.motion && s.motion->wrapMode == WrapMode::Loop;
  // Not wrapped: 5 seconds into a 2-second loop gives 2.5. A zero length counts as finished.
  info.normalizedTime = info.length > 0.0f ? time / info.length : 1.0f;
  return info;
}

std::string Animator::GetLayerName(int32_t layer) const {
  if (!controller_ || layer < 0 || layer >= layerCount()) return {};
  return controller_->layers[static_cast<size_t>(layer)].name;
}

AnimatorStateInfo Animator::GetCurrentAnimatorStateInfo(int32_t layer) const {
  if (layer < 0 || layer >= layerCount()) return {};
  const LayerRun& run = layers_[static_cast<size_t>(layer)];
  return Info(layer, run.state, run.time);
}

std::vector<std::shared_ptr<AnimatorStateBehaviour>> Animator::GetBehaviours() const {
  std::vector<std::shared_ptr<AnimatorStateBehaviour>> out;
  for (const LayerRun& run : layers_)
    for (const StateRun& s : run.states) out.insert(out.end(), s.hooks.begin(), s.hooks.end());
  return out;
}

std::vector<std::shared_ptr<AnimatorStateBehaviour>> Animator::GetBehaviours(int32_t fullPathHash,
                                                                             int32_t layer) const {
  if (!controller_ || layer < 0 || layer >= layerCount()) return {};
  const LayerRun& run = layers_[static_cast<size_t>(layer)];
  for (size_t i = 0; i < run.states.size(); ++i)
    if (Info(layer, static_cast<int32_t>(i), 0.0f).fullPathHash == fullPathHash) return run.states[i].hooks;
  return {};
}

// Every condition must hold, and a parameter that does not exist fails the transition. Since
// normalized time is not wrapped, an exit time of 0.9 keeps holding in later loops.
bool Animator::Holds(const AnimatorTransition& t, const LayerRun& run, float normalized) const {
  if (t.hasExitTime && normalized < t.exitTime) return false;
  if (!t.hasExitTime && t.conditions.empty()) return false;  // would fire every frame
  for (const AnimatorCondition& c : t.conditions) {
    auto it = params_.find(c.parameter);
    if (it == params_.end()) return false;
    const float v = it->second.value;
    switch (c.mode) {
      case AnimatorConditionMode::If:
        if (v == 0.0f) return false;
        break;
      case AnimatorConditionMode::IfNot:
        if (v != 0.0f) return false;
        break;
      case AnimatorConditionMode::Greater:
        if (!(v > c.threshold)) return false;
        break;
      case AnimatorConditionMode::Less:
        if (!(v < c.threshold)) return false;
        break;
      case AnimatorConditionMode::Equals:
        if (v != c.threshold) return false;
        break;
      case AnimatorConditionMode::NotEqual:
        if (v == c.threshold) return false;
        break;
    }
  }
  return true;
}

void Animator::Exit(int32_t layer) {
  LayerRun& run = layers_[static_cast<size_t>(layer)];
  if (run.state < 0) return;
  const AnimatorStateInfo info = Info(layer, run.state, run.time);
  // A copy, because a hook may swap the controller and so destroy run.
  const auto hooks = run.states[static_cast<size_t>(run.state)].hooks;
  // Cleared before the hooks run: if one swaps the controller, the nested Exit returns at once
  // instead of calling them again.
  run.state = -1;
  for (const auto& h : hooks) Log::Guarded([&] { h->OnStateExit(*this, info, layer); });
}

void Animator::Enter(int32_t layer, int32_t state, float time) {
  LayerRun& run = layers_[static_cast<size_t>(layer)];
  // Set before the hooks, so a hook that asks for the current state gets the new one.
  run.state = state;
  run.time = time;
  const AnimatorStateInfo info = Info(layer, state, time);
  const auto hooks = run.states[static_cast<size_t>(state)].hooks;
  for (const auto& h : hooks) Log::Guarded([&] { h->OnStateEnter(*this, info, layer); });
}

void Animator::Update() {
  if (!controller_) return;
  // Hooks and events may swap the controller (which rebuilds the layers): hold this one alive
  // and stop as soon as it is no longer ours.
  const AnimatorControllerPtr held = controller_;
  auto swapped = [&] { return controller_ != held; };
  const float dt =
      (updateMode == AnimatorUpdateMode::UnscaledTime ? Time::unscaledDeltaTime() : Time::deltaTime()) * speed;
  for (int32_t l = 0; l < layerCount(); ++l) {
    const AnimatorLayerDef& def = held->layers[static_cast<size_t>(l)];
    if (def.states.empty()) continue;
    LayerRun& run = layers_[static_cast<size_t>(l)];
    // A request from Play comes before the first entry and before transitions, and time does not
    // advance in the frame that enters a state.
    if (run.pending >= 0) {
      const int32_t s = run.pending;
      const float len = Info(l, s, 0.0f).length;
      // Turns the fraction into seconds: 0.5 of a 2-second state starts at 1.0.
      const float at = run.pendingTime * len;
      // Cleared before the hooks, so a Play called from one of them is kept for the next Update.
      run.pending = -1;
      Exit(l);
      if (swapped()) return;
      Enter(l, s, at);
      if (swapped()) return;
    } else if (run.state < 0) {
      // The first state in the list is where a layer starts.
      Enter(l, 0, 0.0f);
      if (swapped()) return;
    } else {
      const AnimatorStateDef& s = def.states[static_cast<size_t>(run.state)];
      const float from = run.time;
      run.time += dt * s.speed;
      if (s.motion)
        FireAnimationEvents(*gameObject(), *s.motion, from, run.time, from == 0.0f,
                            s.motion->wrapMode == WrapMode::Loop || s.motion->wrapMode == WrapMode::PingPong);
      // Must come before run is used again, since a swap rebuilds layers_ and leaves the reference
      // dangling.
      if (swapped()) return;
      if (run.state < 0) continue;
      const float normalized = Info(l, run.state, run.time).normalizedTime;
      // Transitions from any state come first, then the state's own, each in the order given.
      const AnimatorTransition* chosen = nullptr;
      for (int pass = 0; pass < 2 && !chosen; ++pass)
        for (const AnimatorTransition& t : def.transitions) {
          const bool any = t.from.empty();
          if ((pass == 0) != any) continue;
          if (!any && t.from != s.name) continue;
          // Without this, a transition from any state would restart its own target for as long as
          // its conditions hold.
          if (any && t.to == s.name) continue;
          if (Holds(t, run, normalized)) {
            chosen = &t;
            break;
          }
        }
      if (chosen) {
        // Yields -1 when the target name is unknown: the layer then stays in its state, though the
        // triggers are still cleared.
        const int32_t target = StateIndex(l, chosen->to);
        // Triggers are used up by the transition that read them.
        for (const AnimatorCondition& c : chosen->conditions)
          if (auto it = params_.find(c.parameter);
              it != params_.end() && it->second.type == AnimatorControllerParameterType::Trigger)
            it->second.value = 0.0f;
        if (target >= 0) {
          Exit(l);
          if (swapped()) return;
          Enter(l, target, 0.0f);
          if (swapped()) return;
        }
      }
    }
    if (run.state < 0) continue;
    // Also reached in the frame a state is entered, so its hooks get OnStateEnter and then
    // OnStateUpdate. All of them see this one snapshot.
    const AnimatorStateInfo info = Info(l, run.state, run.time);
    const auto hooks = run.states[static_cast<size_t>(run.state)].hooks;
    for (const auto& h : hooks) {
      Log::Guarded([&] { h->OnStateUpdate(*this, info, l); });
      if (swapped()) return;
    }
  }
}

}  // namespace vexa::engine
