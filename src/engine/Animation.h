// Animation without drawing: clips with a length, a wrap mode and events; the Animation
// component that plays clips by name; and the Animator, a state machine of clips moved by
// parameters and triggers, with hooks that behaviours attach to its states. Events reach the
// object's behaviours through Behaviour::OnAnimationEvent.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "engine/GameObject.h"

namespace vexa::engine {

enum class WrapMode : int32_t { Default = 0, Once = 1, Loop = 2, PingPong = 4, ClampForever = 8 };

struct AnimationEvent {
  float time = 0.0f;  // seconds into the clip
  std::string functionName;
  std::string stringParameter;
  float floatParameter = 0.0f;
  int32_t intParameter = 0;
};

class AnimationClip : public Object {
 public:
  explicit AnimationClip(std::string name = {}, float length = 1.0f) : Object(std::move(name)), length(length) {}
  const char* TypeName() const noexcept override { return "AnimationClip"; }
  float length;
  float frameRate = 30.0f;
  WrapMode wrapMode = WrapMode::Once;
  // Keeps the events in time order.
  void AddEvent(AnimationEvent e);
  const std::vector<AnimationEvent>& events() const noexcept { return events_; }

 private:
  std::vector<AnimationEvent> events_;
};

using AnimationClipPtr = std::shared_ptr<AnimationClip>;

// Plays one clip at a time, chosen by name.
class Animation : public Behaviour {
 public:
  const char* TypeName() const noexcept override { return "Animation"; }
  // The clip played by Play() without a name, and on enable when playAutomatically is set.
  AnimationClipPtr clip;
  bool playAutomatically = true;
  // Used for clips whose own wrap mode is Default.
  WrapMode wrapMode = WrapMode::Default;
  float speed = 1.0f;

  void AddClip(AnimationClipPtr clip, const std::string& name);
  void RemoveClip(const std::string& name);
  int32_t GetClipCount() const { return static_cast<int32_t>(clips_.size()); }
  AnimationClipPtr GetClip(const std::string& name) const;
  // Starts the clip from its beginning; false when there is no such clip.
  bool Play();
  bool Play(const std::string& name);
  void Stop();
  bool isPlaying() const noexcept { return playing_ != nullptr; }
  bool IsPlaying(const std::string& name) const;
  // Seconds into the playing clip.
  float time() const noexcept { return time_; }
  void set_time(float t) { time_ = t; }

  void OnEnable() override;
  void Update() override;

 private:
  std::map<std::string, AnimationClipPtr> clips_;
  AnimationClipPtr playing_;
  std::string playingName_;
  float time_ = 0.0f;
  bool fresh_ = false;  // started since the last update
};

// Fires, to the behaviours on `target`, the events of a clip met while its time went from
// `from` to `to` (seconds, not wrapped): those in (from, to], and one at `from` itself when
// includeFrom is set (the first advance after a start). A looping clip meets its events again
// in every round; another clip plays one round.
void FireAnimationEvents(GameObject& target, const AnimationClip& clip, double from, double to, bool includeFrom,
                         bool loops);

enum class AnimatorControllerParameterType : int32_t { Float = 1, Int = 3, Bool = 4, Trigger = 9 };
enum class AnimatorConditionMode : int32_t { If = 1, IfNot = 2, Greater = 3, Less = 4, Equals = 6, NotEqual = 7 };
enum class AnimatorUpdateMode : int32_t { Normal = 0, UnscaledTime = 2 };

struct AnimatorStateInfo {
  int32_t fullPathHash = 0;     // of "<layer>.<state>"
  int32_t shortNameHash = 0;    // of the state's name
  float normalizedTime = 0.0f;  // whole cycles played, with the fraction of the current one
  float length = 0.0f;
  float speed = 1.0f;
  bool loop = false;
  bool IsName(const std::string& name) const;
};

class Animator;

// Hooks on an animator state; each animator gets its own instances.
class AnimatorStateBehaviour {
 public:
  virtual ~AnimatorStateBehaviour() = default;
  virtual void OnStateEnter(Animator& animator, const AnimatorStateInfo& state, int32_t layerIndex) {}
  virtual void OnStateUpdate(Animator& animator, const AnimatorStateInfo& state, int32_t layerIndex) {}
  virtual void OnStateExit(Animator& animator, const AnimatorStateInfo& state, int32_t layerIndex) {}
};

struct AnimatorCondition {
  AnimatorConditionMode mode = AnimatorConditionMode::If;
  std::string parameter;
  float threshold = 0.0f;
};

struct AnimatorTransition {
  std::string from;  // empty: from any state
  std::string to;
  std::vector<AnimatorCondition> conditions;
  bool hasExitTime = false;
  float exitTime = 1.0f;  // normalized time at which the transition may go
};

struct AnimatorStateDef {
  std::string name;
  AnimationClipPtr motion;  // its length and events; none: a state of length 1
  float speed = 1.0f;
  std::vector<std::function<std::shared_ptr<AnimatorStateBehaviour>()>> behaviours;
};

struct AnimatorLayerDef {
  std::string name = "Base Layer";
  std::vector<AnimatorStateDef> states;  // the first is the default state
  std::vector<AnimatorTransition> transitions;
};

struct AnimatorParameterDef {
  std::string name;
  AnimatorControllerParameterType type = AnimatorControllerParameterType::Float;
  float defaultValue = 0.0f;  // bools and triggers: non-zero is set
};

// The shared description an animator runs: parameters and layers of states and transitions.
class AnimatorController : public Object {
 public:
  explicit AnimatorController(std::string name = {}) : Object(std::move(name)) {}
  const char* TypeName() const noexcept override { return "AnimatorController"; }
  std::vector<AnimatorParameterDef> parameters;
  std::vector<AnimatorLayerDef> layers;
};

using AnimatorControllerPtr = std::shared_ptr<AnimatorController>;

class Animator : public Behaviour {
 public:
  const char* TypeName() const noexcept override { return "Animator"; }
  // The engine's name hash (CRC-32 of the UTF-8 text, as a signed number).
  static int32_t StringToHash(const std::string& name);

  AnimatorControllerPtr runtimeAnimatorController() const { return controller_; }
  void set_runtimeAnimatorController(AnimatorControllerPtr controller);
  float speed = 1.0f;
  AnimatorUpdateMode updateMode = AnimatorUpdateMode::Normal;

  void SetTrigger(const std::string& name);
  void ResetTrigger(const std::string& name);
  void SetBool(const std::string& name, bool value);
  bool GetBool(const std::string& name) const;
  void SetFloat(const std::string& name, float value);
  float GetFloat(const std::string& name) const;
  void SetInteger(const std::string& name, int32_t value);
  int32_t GetInteger(const std::string& name) const;
  // Switches the layer (-1: the first) to the state at the next update.
  void Play(const std::string& stateName, int32_t layer = -1, float normalizedTime = 0.0f);

  int32_t layerCount() const { return static_cast<int32_t>(layers_.size()); }
  // The layer's name, or "" for a layer the controller does not have.
  std::string GetLayerName(int32_t layer) const;
  AnimatorStateInfo GetCurrentAnimatorStateInfo(int32_t layer) const;
  // The hooks of every state, or of the state with this full-path hash, on a layer.
  std::vector<std::shared_ptr<AnimatorStateBehaviour>> GetBehaviours() const;
  std::vector<std::shared_ptr<AnimatorStateBehaviour>> GetBehaviours(int32_t fullPathHash, int32_t layer) const;
  template <class T>
  std::vector<std::shared_ptr<T>> GetBehaviours() const {
    std::vector<std::shared_ptr<T>> out;
    for (auto& b : GetBehaviours())
      if (auto t = std::dynamic_pointer_cast<T>(b)) out.push_back(t);
    return out;
  }

  void Update() override;

 private:
  struct StateRun {
    std::vector<std::shared_ptr<AnimatorStateBehaviour>> hooks;
  };
  struct LayerRun {
    int32_t state = -1;
    float time = 0.0f;  // seconds in the state, speed applied
    int32_t pending = -1;
    float pendingTime = 0.0f;
    std::vector<StateRun> states;
  };
  struct Param {
    AnimatorControllerParameterType type;
    float value;
  };
  Param* FindParam(const std::string& name, AnimatorControllerParameterType type);
  const Param* FindParam(const std::string& name, AnimatorControllerParameterType type) const;
  AnimatorStateInfo Info(int32_t layer, int32_t state, float time) const;
  bool Holds(const AnimatorTransition& t, const LayerRun& run, float normalized) const;
  void Enter(int32_t layer, int32_t state, float time);
  void Exit(int32_t layer);
  int32_t StateIndex(int32_t layer, const std::string& name) const;

  AnimatorControllerPtr controller_;
  std::map<std::string, Param, std::less<>> params_;
  std::vector<LayerRun> layers_;
};

}  // namespace vexa::engine
