// Audio as state only: a headless runner plays no sound, but scripts and tests see sources
// start, advance in real time, loop and stop as a device would make them.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "engine/GameObject.h"

namespace vexa::engine {

class AudioClip : public Object {
 public:
  explicit AudioClip(std::string name = {}, float length = 0.0f, int32_t frequency = 44100, int32_t channels = 2)
      : Object(std::move(name)), length(length), frequency(frequency), channels(channels) {}
  const char* TypeName() const noexcept override { return "AudioClip"; }
  float length;  // seconds
  int32_t frequency;
  int32_t channels;
};

using AudioClipPtr = std::shared_ptr<AudioClip>;

class AudioSource : public Behaviour {
 public:
  const char* TypeName() const noexcept override { return "AudioSource"; }
  AudioClipPtr clip;
  bool loop = false;
  bool mute = false;
  bool playOnAwake = true;
  float pitch = 1.0f;
  float volume() const noexcept { return volume_; }
  void set_volume(float v);  // clamped to [0, 1]

  void Play();
  void Stop();
  void Pause();
  void UnPause();
  // Plays the clip once beside the main clip; it ends on its own.
  void PlayOneShot(const AudioClipPtr& oneShot, float volumeScale = 1.0f);

  bool isPlaying() const noexcept { return playing_ && !paused_; }
  // Seconds into the clip.
  float time() const noexcept { return time_; }
  void set_time(float t);
  int32_t playingOneShots() const noexcept { return static_cast<int32_t>(oneShots_.size()); }

  void Start() override;
  void OnDisable() override;
  void Update() override;

 private:
  float volume_ = 1.0f;
  float time_ = 0.0f;
  bool playing_ = false;
  bool paused_ = false;
  std::vector<float> oneShots_;  // seconds left of each
};

}  // namespace vexa::engine
