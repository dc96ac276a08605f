#include "engine/Audio.h"

#include <algorithm>
#include <cmath>

#include "engine/Time.h"

namespace vexa::engine {

void AudioSource::set_volume(float v) {
  volume_ = std::clamp(std::isfinite(v) ? v : 0.0f, 0.0f, 1.0f);
}

void AudioSource::Play() {
  if (!clip) return;
  playing_ = true;
  paused_ = false;
  time_ = 0.0f;
}

void AudioSource::Stop() {
  playing_ = false;
  paused_ = false;
  time_ = 0.0f;
  oneShots_.clear();
}

void AudioSource::Pause() {
  if (playing_) paused_ = true;
}

void AudioSource::UnPause() {
  paused_ = false;
}

void AudioSource::PlayOneShot(const AudioClipPtr& oneShot, float volumeScale) {
  if (!oneShot || oneShot->length <= 0.0f) return;
  oneShots_.push_back(oneShot->length);
}

void AudioSource::set_time(float t) {
  const float len = clip ? clip->length : 0.0f;
  time_ = std::clamp(t, 0.0f, std::max(0.0f, len));
}

void AudioSource::Start() {
  // At the first frame, so a source configured after AddComponent starts with its clip.
  if (playOnAwake && !playing_) Play();
}

void AudioSource::OnDisable() {
  // A source on a disabled object falls silent, as on a device.
  Stop();
}

void AudioSource::Update() {
  if (paused_) return;
  // Sound runs in real time, whatever the game's time scale.
  const float dt = Time::unscaledDeltaTime() * std::abs(pitch);
  for (float& left : oneShots_) left -= dt;
  std::erase_if(oneShots_, [](float left) { return left <= 0.0f; });
  if (!playing_ || !clip) return;
  time_ += dt;
  const float len = clip->length;
  if (len <= 0.0f) {
    playing_ = false;
    time_ = 0.0f;
  } else if (time_ >= len) {
    if (loop) {
      time_ = std::fmod(time_, len);
    } else {
      playing_ = false;
      time_ = 0.0f;
    }
  }
}

}  // namespace vexa::engine
