// Particle systems simulated on the CPU once per frame: emission over time from a shape, start
// values as constants or random ranges, lifetime, gravity, and live particles that callers may
// read and write back.
#pragma once

#include <cstdint>
#include <glm/glm.hpp>
#include <span>
#include <vector>

#include "engine/GameObject.h"
#include "engine/Material.h"

namespace vexa::engine {

// A value that is either a constant or drawn uniformly between two constants.
struct MinMaxValue {
  enum class Mode : int32_t { Constant = 0, TwoConstants = 3 };
  Mode mode = Mode::Constant;
  float constant = 0.0f;
  float constantMin = 0.0f;
  float constantMax = 0.0f;

  MinMaxValue() = default;
  MinMaxValue(float c) : constant(c), constantMin(c), constantMax(c) {}  // NOLINT: reads as a number
  MinMaxValue(float lo, float hi) : mode(Mode::TwoConstants), constantMin(lo), constantMax(hi) {}
  // t in [0, 1] picks the point of the range.
  float Evaluate(float t) const {
    return mode == Mode::Constant ? constant : constantMin + (constantMax - constantMin) * t;
  }
};

enum class ParticleSystemShapeType : int32_t { Sphere = 0, Hemisphere = 2, Cone = 4, Box = 5, Circle = 10, Point = 99 };
enum class ParticleSystemSimulationSpace : int32_t { Local = 0, World = 1 };
enum class ParticleSystemStopBehavior : int32_t { StopEmittingAndClear = 0, StopEmitting = 1 };

struct Particle {
  glm::vec3 position{0.0f};  // in the system's simulation space
  glm::vec3 velocity{0.0f};
  float startLifetime = 1.0f;
  float remainingLifetime = 1.0f;  // at or below zero the particle dies at the next update
  float startSize = 1.0f;
  glm::vec4 startColor{1.0f};
  uint32_t randomSeed = 0;
};

class ParticleSystemRenderer : public Renderer {
 public:
  const char* TypeName() const noexcept override { return "ParticleSystemRenderer"; }
  // Drawn size limits as fractions of the view's height.
  float minParticleSize = 0.0f;
  float maxParticleSize = 0.5f;
};

class ParticleSystem : public Behaviour {
 public:
  const char* TypeName() const noexcept override { return "ParticleSystem"; }

  struct MainModule {
    float duration = 5.0f;
    bool loop = true;
    MinMaxValue startDelay{0.0f};
    MinMaxValue startLifetime{5.0f};
    MinMaxValue startSpeed{5.0f};
    MinMaxValue startSize{1.0f};
    glm::vec4 startColor{1.0f};
    float gravityModifier = 0.0f;
    ParticleSystemSimulationSpace simulationSpace = ParticleSystemSimulationSpace::Local;
    bool useUnscaledTime = false;
    bool playOnAwake = true;
    int32_t maxParticles = 1000;
    float simulationSpeed = 1.0f;
  };
  struct EmissionModule {
    bool enabled = true;
    MinMaxValue rateOverTime{10.0f};  // particles per second
  };
  struct ShapeModule {
    bool enabled = true;
    ParticleSystemShapeType shapeType = ParticleSystemShapeType::Cone;
    float radius = 1.0f;
    float angle = 25.0f;  // cone half angle, degrees
    glm::vec3 position{0.0f};
    glm::vec3 rotation{0.0f};  // Euler angles, degrees
    glm::vec3 scale{1.0f};
  };

  MainModule main;
  EmissionModule emission;
  ShapeModule shape;
  // Fixed seed for repeatable runs; 0 draws one from the system's instance id.
  uint32_t randomSeed = 0;

  void Play(bool withChildren = true);
  void Pause(bool withChildren = true);
  void Stop(bool withChildren = true, ParticleSystemStopBehavior behavior = ParticleSystemStopBehavior::StopEmitting);
  void Clear(bool withChildren = true);
  // Emits count particles now, playing or not.
  void Emit(int32_t count);
  // Advances the simulation by t seconds (as if that much time had passed while playing).
  void Simulate(float t, bool withChildren = true, bool restart = false);

  bool isPlaying() const noexcept { return state_ == PlayState::Playing; }
  bool isPaused() const noexcept { return state_ == PlayState::Paused; }
  bool isStopped() const noexcept { return state_ == PlayState::Stopped; }
  bool isEmitting() const;
  // Playing, or stopped with particles still alive.
  bool IsAlive() const { return isPlaying() || !particles_.empty(); }
  float time() const noexcept { return time_; }
  int32_t particleCount() const noexcept { return static_cast<int32_t>(particles_.size()); }

  // Copies up to out.size() live particles (oldest first); returns how many.
  int32_t GetParticles(std::span<Particle> out) const;
  // Replaces the live particles with the first `count` of `in` (at most maxParticles).
  void SetParticles(std::span<const Particle> in, int32_t count);
  const std::vector<Particle>& particles() const noexcept { return particles_; }

  void Start() override;
  void Update() override;

 private:
  enum class PlayState { Stopped, Playing, Paused };
  void ForEachInTree(bool withChildren, void (*fn)(ParticleSystem&));
  void Advance(float dt);
  void EmitOne();
  float Random01();
  glm::vec3 ShapePoint(glm::vec3& direction);

  PlayState state_ = PlayState::Stopped;
  float time_ = 0.0f;
  float delay_ = 0.0f;
  double emitDebt_ = 0.0;
  uint64_t rng_ = 0;
  std::vector<Particle> particles_;
};

}  // namespace vexa::engine
