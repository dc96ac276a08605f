// Timeline playback. A director plays a timeline asset of known length on the game clock;
// headless there are no tracks to drive (no animation, audio or activation of their own), so
// what runs is the director's clock, its wrap mode and its played, paused and stopped
// notifications, which is what scripts wait on.
#pragma once

#include <cstdint>
#include <string>

#include "engine/GameObject.h"
#include "engine/ui/UIEvent.h"

namespace vexa::engine {

enum class PlayState : int32_t { Paused = 0, Playing = 1 };
// At the end: hold the last frame and keep playing, start again, or stop (back to the start).
enum class DirectorWrapMode : int32_t { Hold = 0, Loop = 1, None = 2 };

class PlayableDirector : public Behaviour {
 public:
  const char* TypeName() const noexcept override { return "PlayableDirector"; }

  std::string playableAsset;  // the timeline's name
  double duration = 0.0;      // seconds, the timeline's length
  DirectorWrapMode extrapolationMode = DirectorWrapMode::None;
  bool playOnAwake = true;
  ui::UIEvent<> played, paused, stopped;

  double time() const noexcept { return time_; }
  void set_time(double t);
  PlayState state() const noexcept { return playing_ ? PlayState::Playing : PlayState::Paused; }

  void Play();
  void Pause();
  void Resume() { Play(); }
  // Back to the start, not playing; tells stopped when it was playing or paused mid-way.
  void Stop();

  void Start() override;
  void Update() override;

 private:
  double time_ = 0.0;
  bool playing_ = false;
  bool started_ = false;  // played since the last stop
};

}  // namespace vexa::engine
