/*
 * Advances a playback clock by the frame's delta time while playing and raises an event when it
 * starts, pauses or stops. Update() applies the wrap mode once the clock reaches the duration.
 */
#include "engine/Director.h"

#include <algorithm>
#include <cmath>

#include "engine/Time.h"

namespace vexa::engine {

void PlayableDirector::set_time(double t) {
  time_ = std::clamp(t, 0.0, std::max(0.0, duration));
}

void PlayableDirector::Play() {
  if (playing_) return;
  playing_ = true;
  started_ = true;
  played.Invoke();
}

void PlayableDirector::Pause() {
  if (!playing_) return;
  playing_ = false;
  paused.Invoke();
}

void PlayableDirector::Stop() {
  const bool wasStarted = started_;
  playing_ = false;
  started_ = false;
  time_ = 0.0;
  if (wasStarted) stopped.Invoke();
}

void PlayableDirector::Start() {
  if (playOnAwake) Play();
}

void PlayableDirector::Update() {
  if (!playing_) return;
  time_ += Time::deltaTime();
  if (time_ < duration) return;
  switch (extrapolationMode) {
    case DirectorWrapMode::Hold:
      time_ = duration;
      break;
    case DirectorWrapMode::Loop:
      // With a duration of 10, a time of 10.5 wraps to 0.5; fmod by zero would give NaN.
      time_ = duration > 0.0 ? std::fmod(time_, duration) : 0.0;
      break;
    case DirectorWrapMode::None:
      Stop();
      break;
  }
}

}  // namespace vexa::engine
