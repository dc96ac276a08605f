/*
 * Drives animators, clip playback and audio sources by ticking the runtime in quarter-second steps
 * and checking what each step caused. State hooks and clip events append strings to one list in
 * the fixture, which the tests clear between steps, so both the calls and their order are
 * compared. The step length matters: clips last 0.5 or 1 second, so events and ends fall exactly
 * on a tick. Audio is checked through the source's own time and playing state instead.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "engine/Animation.h"
#include "engine/Audio.h"
#include "support/RuntimeFixture.h"

namespace vexa::engine {
namespace {

using test::RuntimeFixture;

// Appends the name of each clip event to a list it doesn't own; the list must outlive the
// component.
class EventLog : public Behaviour {
 public:
  explicit EventLog(std::vector<std::string>* out) : out_(out) {}
  void OnAnimationEvent(const AnimationEvent& e) override { out_->push_back(e.functionName); }

 private:
  std::vector<std::string>* out_;
};

// Records the hooks of one animator state.
class StateLog : public AnimatorStateBehaviour {
 public:
  StateLog(std::vector<std::string>* out, std::string name) : out_(out), name_(std::move(name)) {}
  // The state passed in is checked against the name given at construction, so a hook called for
  // another state shows up as a mismatch in the log.
  void OnStateEnter(Animator&, const AnimatorStateInfo& s, int32_t layer) override {
    out_->push_back("enter " + name_ + (s.IsName(name_) ? "" : " (wrong state)"));
  }
  void OnStateExit(Animator&, const AnimatorStateInfo&, int32_t) override { out_->push_back("exit " + name_); }

 private:
  std::vector<std::string>* out_;
  std::string name_;
};

class AnimationPlayback : public RuntimeFixture {
 protected:
  std::vector<std::string> seen;

  // Builds a fresh controller on every call. Its hook factories capture the fixture, so it must
  // not create hooks after the test ends.
  AnimatorControllerPtr Controller() {
    auto c = std::make_shared<AnimatorController>("town");
    c->parameters = {{"run", AnimatorControllerParameterType::Bool, 0},
                     {"jump", AnimatorControllerParameterType::Trigger, 0},
                     {"speed", AnimatorControllerParameterType::Float, 0}};
    AnimatorLayerDef layer;
    for (const char* name : {"Idle", "Run", "Jump"}) {
      AnimatorStateDef s;
      s.name = name;
      s.motion = std::make_shared<AnimationClip>(name, 0.5f);
      // This is a factory, not an instance: every call makes a new StateLog, which lets two
      // animators share the controller without sharing hooks. The name is copied into the closure.
      s.behaviours.push_back([this, n = std::string(name)] { return std::make_shared<StateLog>(&seen, n); });
      layer.states.push_back(std::move(s));
    }
    using M = AnimatorConditionMode;
    // An empty source name lets "jump" fire without naming the state it leaves. Jump to Idle has
    // no condition and waits for exit time 1, one full pass of the 0.5 s clip. Idle to Run has two
    // rows, so either "run" or a speed strictly above 2 is enough.
    layer.transitions = {
        {"Idle", "Run", {{M::If, "run", 0}}, false, 1},        {"Run", "Idle", {{M::IfNot, "run", 0}}, false, 1},
        {"", "Jump", {{M::If, "jump", 0}}, false, 1},          {"Jump", "Idle", {}, true, 1},
        {"Idle", "Run", {{M::Greater, "speed", 2}}, false, 1},
    };
    c->layers.push_back(std::move(layer));
    return c;
  }
};

TEST_F(AnimationPlayback, AnimatorTriggersParametersAndStateHooks) {
  auto* animator = GameObject::Create("hero")->AddComponent<Animator>();
  animator->set_runtimeAnimatorController(Controller());
  struct Step {
    std::function<void()> act;
    std::vector<std::string> want;
    const char* state;
  };
  // The steps build on each other, so their order matters. In the speed 2.5 step "run" is already
  // false, which satisfies Run to Idle, yet the tick must end in Run: one transition per tick
  // here.
  const Step steps[] = {
      {[] {}, {"enter Idle"}, "Idle"},
      {[&] { animator->SetTrigger("jump"); }, {"exit Idle", "enter Jump"}, "Jump"},
      {[] {}, {}, "Jump"},                           // the trigger was used up
      {[] {}, {"exit Jump", "enter Idle"}, "Idle"},  // exit time: the clip's half second is over
      {[&] { animator->SetBool("run", true); }, {"exit Idle", "enter Run"}, "Run"},
      {[&] { animator->SetBool("run", false); }, {"exit Run", "enter Idle"}, "Idle"},
      {[&] { animator->SetFloat("speed", 2.0f); }, {}, "Idle"},
      {[&] { animator->SetFloat("speed", 2.5f); }, {"exit Idle", "enter Run"}, "Run"},
      {[&] { animator->Play("Jump"); }, {"exit Run", "enter Jump"}, "Jump"},
  };
  for (const Step& s : steps) {
    seen.clear();
    s.act();
    Tick(1, 0.25);
    EXPECT_EQ(seen, s.want);
    EXPECT_TRUE(animator->GetCurrentAnimatorStateInfo(0).IsName(s.state)) << s.state;
  }
  const AnimatorStateInfo info = animator->GetCurrentAnimatorStateInfo(0);
  // Controller() sets no layer name, and the full path still begins with "Base Layer".
  EXPECT_EQ(info.fullPathHash, Animator::StringToHash("Base Layer.Jump"));
  EXPECT_EQ(animator->GetBehaviours(info.fullPathHash, 0).size(), 1u);
  EXPECT_EQ(animator->GetBehaviours<StateLog>().size(), 3u);
  // The engine's name hash is CRC-32.
  EXPECT_EQ(Animator::StringToHash("123456789"), static_cast<int32_t>(0xCBF43926u));
  animator->SetTrigger("missing");
  EXPECT_TRUE(log().Contains(LogLevel::Warning, "Parameter 'missing' does not exist."));
  // Each animator has hooks of its own.
  auto* other = GameObject::Create("twin")->AddComponent<Animator>();
  other->set_runtimeAnimatorController(animator->runtimeAnimatorController());
  EXPECT_NE(other->GetBehaviours()[0], animator->GetBehaviours()[0]);
}

TEST_F(AnimationPlayback, AHookMaySwapTheController) {
  struct Swapper : AnimatorStateBehaviour {
    explicit Swapper(AnimatorControllerPtr n) : next(std::move(n)) {}
    void OnStateEnter(Animator& a, const AnimatorStateInfo&, int32_t) override {
      a.set_runtimeAnimatorController(next);
    }
    AnimatorControllerPtr next;
  };
  auto first = std::make_shared<AnimatorController>("intro");
  first->layers.resize(2);  // a second layer the swap must not touch afterwards
  for (auto& layer : first->layers) {
    AnimatorStateDef s;
    s.name = "Intro";
    // Runs once per layer, so each layer's hook would install a different controller.
    s.behaviours.push_back([next = Controller()] { return std::make_shared<Swapper>(next); });
    layer.states.push_back(std::move(s));
  }
  auto* animator = GameObject::Create("hero")->AddComponent<Animator>();
  animator->set_runtimeAnimatorController(first);
  // Gives up the test's own reference, so the swap inside the hook may release the controller that
  // is being entered.
  first.reset();
  Tick(1, 0.25);
  // The tick that swaps logs nothing; the new controller enters Idle on the following tick, and
  // only once.
  EXPECT_TRUE(seen.empty());
  Tick(1, 0.25);
  EXPECT_EQ(seen, (std::vector<std::string>{"enter Idle"}));
}

TEST_F(AnimationPlayback, ClipEventsByWrapMode) {
  auto go = GameObject::Create("scaffold");
  go->AddComponent<EventLog>(&seen);
  auto* anim = go->AddComponent<Animation>();
  auto clip = std::make_shared<AnimationClip>("build", 1.0f);
  // Added out of time order on purpose; the expected events below come in order of time.
  for (auto [at, name] : {std::pair{1.0f, "End"}, {0.0f, "Begin"}, {0.5f, "Half"}}) {
    AnimationEvent e;
    e.time = at;
    e.functionName = name;
    clip->AddEvent(e);
  }
  anim->AddClip(clip, "build");
  ASSERT_TRUE(anim->Play("build"));
  std::vector<std::string> perFrame;
  for (int i = 0; i < 5; ++i) {
    seen.clear();
    Tick(1, 0.25);
    std::string joined;
    for (auto& s : seen) joined += s + ";";
    perFrame.push_back(joined);
  }
  // The ticks end at 0.25, 0.5, 0.75 and 1.0 s: the event at 0 fires in the first, the one at the
  // very end in the fourth, and the fifth finds playback over.
  EXPECT_EQ(perFrame, (std::vector<std::string>{"Begin;", "Half;", "", "End;", ""}));
  EXPECT_FALSE(anim->isPlaying());

  clip->wrapMode = WrapMode::Loop;
  anim->Play("build");
  seen.clear();
  Tick(9, 0.25);  // two and a quarter rounds
  // At 1.0 and 2.0 s the round's End comes before the next round's Begin, so the last quarter
  // round adds just a Begin.
  EXPECT_EQ(seen, (std::vector<std::string>{"Begin", "Half", "End", "Begin", "Half", "End", "Begin"}));
  EXPECT_TRUE(anim->IsPlaying("build"));
  EXPECT_FALSE(anim->Play("missing"));
}

TEST_F(AnimationPlayback, AudioSourcesKeepPlaybackState) {
  auto* src = GameObject::Create("sfx")->AddComponent<AudioSource>();
  EXPECT_FALSE(src->isPlaying());  // nothing to play on awake without a clip
  src->clip = std::make_shared<AudioClip>("ding", 0.5f);
  // Out-of-range volume is clamped: 3 becomes 1.
  src->set_volume(3);
  EXPECT_EQ(src->volume(), 1.0f);
  src->Play();
  Time::set_timeScale(0);  // sound ignores the game's time scale
  Tick(1, 0.25);
  EXPECT_FLOAT_EQ(src->time(), 0.25f);
  src->Pause();
  Tick(1, 0.25);
  EXPECT_FLOAT_EQ(src->time(), 0.25f);
  src->UnPause();
  Tick(1, 0.25);
  EXPECT_FALSE(src->isPlaying());  // reached the end
  src->loop = true;
  src->Play();
  // 0.75 s into a 0.5 s looping clip wraps to 0.25.
  Tick(3, 0.25);
  EXPECT_TRUE(src->isPlaying());
  EXPECT_FLOAT_EQ(src->time(), 0.25f);
  src->PlayOneShot(std::make_shared<AudioClip>("pop", 0.3f));
  EXPECT_EQ(src->playingOneShots(), 1);
  // 0.3 s outlasts one tick of 0.25 but not two.
  Tick(2, 0.25);
  EXPECT_EQ(src->playingOneShots(), 0);
  // The looping clip would never end by itself, so only the deactivation can have stopped it.
  src->gameObject()->SetActive(false);
  EXPECT_FALSE(src->isPlaying());
}

}  // namespace
}  // namespace vexa::engine
