/*
 * Runs particle systems as a small state machine around Advance, which ages and moves the living
 * particles and then emits new ones while playing. Update feeds it frame time and Simulate feeds
 * it a given time. A stopped system still advances, so its last particles live out their time,
 * while a paused one stands still. Random values come from one generator per system, so the order
 * of the draws is part of a repeatable run.
 */
#include "engine/ParticleSystem.h"

#include <algorithm>
#include <cmath>
#include <glm/gtc/quaternion.hpp>

#include "engine/Time.h"

namespace vexa::engine {

namespace {
constexpr glm::vec3 kGravity{0.0f, -9.81f, 0.0f};
constexpr float kMinLifetime = 1e-4f;

// Gathers the whole tree before anything is called, parents ahead of their children.
void CollectSystems(Transform* t, std::vector<ParticleSystem*>& out) {
  for (ParticleSystem* ps : t->gameObject()->GetComponents<ParticleSystem>()) out.push_back(ps);
  for (Transform* child : t->children()) CollectSystems(child, out);
}
}  // namespace

void ParticleSystem::ForEachInTree(bool withChildren, void (*fn)(ParticleSystem&)) {
  std::vector<ParticleSystem*> systems;
  if (withChildren && transform())
    CollectSystems(transform(), systems);
  else
    systems.push_back(this);
  for (ParticleSystem* ps : systems) fn(*ps);
}

void ParticleSystem::Play(bool withChildren) {
  ForEachInTree(withChildren, [](ParticleSystem& ps) {
    if (ps.state_ == PlayState::Playing) return;
    // Only a start from Stopped resets the clock and draws a new delay; a paused system resumes
    // where it was.
    if (ps.state_ == PlayState::Stopped) {
      ps.time_ = 0.0f;
      ps.emitDebt_ = 0.0;
      ps.delay_ = std::max(0.0f, ps.main.startDelay.Evaluate(ps.Random01()));
    }
    ps.state_ = PlayState::Playing;
  });
}

void ParticleSystem::Pause(bool withChildren) {
  ForEachInTree(withChildren, [](ParticleSystem& ps) {
    if (ps.state_ == PlayState::Playing) ps.state_ = PlayState::Paused;
  });
}

void ParticleSystem::Stop(bool withChildren, ParticleSystemStopBehavior behavior) {
  if (behavior == ParticleSystemStopBehavior::StopEmittingAndClear)
    ForEachInTree(withChildren, [](ParticleSystem& ps) {
      ps.state_ = PlayState::Stopped;
      ps.particles_.clear();
    });
  else
    ForEachInTree(withChildren, [](ParticleSystem& ps) { ps.state_ = PlayState::Stopped; });
}

void ParticleSystem::Clear(bool withChildren) {
  ForEachInTree(withChildren, [](ParticleSystem& ps) { ps.particles_.clear(); });
}

void ParticleSystem::Emit(int32_t count) {
  // The limit is tested before each particle, so a request for 10 with 995 of 1000 alive adds 5; a
  // negative count adds none.
  for (int32_t i = 0; i < count && particleCount() < main.maxParticles; ++i) EmitOne();
}

void ParticleSystem::Simulate(float t, bool withChildren, bool restart) {
  std::vector<ParticleSystem*> systems;
  if (withChildren && transform())
    CollectSystems(transform(), systems);
  else
    systems.push_back(this);
  for (ParticleSystem* ps : systems) {
    if (restart) {
      ps->particles_.clear();
      ps->state_ = PlayState::Stopped;
    }
    // Play gets false because the list already holds the children. It is called for its reset; a
    // paused system skips that and is just set playing, as Advance emits only in that state.
    if (ps->state_ == PlayState::Stopped) ps->Play(false);
    ps->state_ = PlayState::Playing;
    ps->Advance(t);
    // A simulated system holds still afterwards, as a paused one.
    if (ps->state_ == PlayState::Playing) ps->state_ = PlayState::Paused;
  }
}

bool ParticleSystem::isEmitting() const {
  return state_ == PlayState::Playing && emission.enabled && (main.loop || time_ < main.duration);
}

int32_t ParticleSystem::GetParticles(std::span<Particle> out) const {
  const size_t n = std::min(out.size(), particles_.size());
  std::copy_n(particles_.begin(), n, out.begin());
  return static_cast<int32_t>(n);
}

void ParticleSystem::SetParticles(std::span<const Particle> in, int32_t count) {
  // Negative values become 0 before the cast, which would otherwise turn them into huge sizes.
  const size_t n = std::min(
      {in.size(), static_cast<size_t>(std::max(0, count)), static_cast<size_t>(std::max(0, main.maxParticles))});
  particles_.assign(in.begin(), in.begin() + static_cast<std::ptrdiff_t>(n));
}

void ParticleSystem::Start() {
  // At the first frame rather than when added, so a system configured after AddComponent (as
  // templates and scripts do) plays with its final settings.
  if (main.playOnAwake && state_ == PlayState::Stopped) Play(false);
}

void ParticleSystem::Update() {
  if (state_ == PlayState::Paused) return;
  const float dt = (main.useUnscaledTime ? Time::unscaledDeltaTime() : Time::deltaTime()) * main.simulationSpeed;
  Advance(dt);
}

void ParticleSystem::Advance(float dt) {
  if (dt < 0.0f) dt = 0.0f;
  // Living particles age and move first; particles born in this step start at age zero.
  std::erase_if(particles_, [dt](Particle& p) {
    p.remainingLifetime -= dt;
    return p.remainingLifetime <= 0.0f;
  });
  const glm::vec3 gravity = kGravity * main.gravityModifier;
  for (Particle& p : particles_) {
    // Velocity changes before position, so the new speed already counts: from rest, with modifier
    // 1 and dt 0.1, y speed becomes -0.981 and the particle drops 0.0981.
    p.velocity += gravity * dt;
    p.position += p.velocity * dt;
  }
  if (state_ != PlayState::Playing) return;
  float emitTime = dt;
  // The start delay eats into the step first: a delay of 0.3 in a step of 0.5 leaves 0.2 for
  // emission.
  if (delay_ > 0.0f) {
    const float used = std::min(delay_, emitTime);
    delay_ -= used;
    emitTime -= used;
  }
  if (emitTime <= 0.0f) return;
  if (emission.enabled && (main.loop || time_ < main.duration)) {
    // A one-shot system emits only up to its duration: at time 4.9 of 5, a step of 0.2 counts as
    // 0.1.
    const float within = main.loop ? emitTime : std::min(emitTime, main.duration - time_);
    // Fractions carry over between steps: 10 per second at 0.02 s adds 0.2, so a particle is born
    // about every fifth step.
    emitDebt_ += std::max(0.0f, emission.rateOverTime.Evaluate(Random01())) * within;
    while (emitDebt_ >= 1.0) {
      emitDebt_ -= 1.0;
      if (particleCount() >= main.maxParticles) {
        emitDebt_ = 0.0;  // a full system drops what it could not emit
        break;
      }
      EmitOne();
    }
  }
  time_ += emitTime;
  if (main.loop) {
    // The wrap keeps the overshoot, so 5.1 in a loop of 5 becomes 0.1.
    if (main.duration > 0.0f) time_ = std::fmod(time_, main.duration);
  } else if (time_ >= main.duration && particles_.empty()) {
    // A one-shot system counts as playing until its last particle has died, though it stopped
    // emitting earlier.
    state_ = PlayState::Stopped;
  }
}

float ParticleSystem::Random01() {
  // Zero marks an unseeded generator. Seeding waits for the first draw, so randomSeed may be set
  // after construction; changing it later does not restart the sequence.
  if (rng_ == 0) rng_ = 0x9E3779B97F4A7C15ull ^ (randomSeed ? randomSeed : static_cast<uint32_t>(GetInstanceID()));
  // splitmix64: small, fast and good enough for spreading particles.
  uint64_t z = (rng_ += 0x9E3779B97F4A7C15ull);
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
  z ^= z >> 31;
  // The top 24 bits fit a float exactly, which keeps the result below 1.
  return static_cast<float>(z >> 40) / static_cast<float>(1u << 24);
}

glm::vec3 ParticleSystem::ShapePoint(glm::vec3& direction) {
  glm::vec3 point(0.0f);
  direction = {0.0f, 0.0f, 1.0f};
  if (!shape.enabled) return point;
  auto unitDirection = [this] {
    const float z = Random01() * 2.0f - 1.0f, a = Random01() * 6.2831853f, r = std::sqrt(std::max(0.0f, 1.0f - z * z));
    return glm::vec3(r * std::cos(a), r * std::sin(a), z);
  };
  auto inDisk = [this] {
    // The square root spreads points evenly by area: a draw of 0.25 gives radius 0.5, which bounds
    // a quarter of the disk.
    const float a = Random01() * 6.2831853f, r = std::sqrt(Random01());
    return glm::vec2(r * std::cos(a), r * std::sin(a));
  };
  switch (shape.shapeType) {
    case ParticleSystemShapeType::Sphere:
    case ParticleSystemShapeType::Hemisphere: {
      direction = unitDirection();
      if (shape.shapeType == ParticleSystemShapeType::Hemisphere) direction.z = std::abs(direction.z);
      // The cube root does the same by volume; a plain draw would crowd points at the centre.
      point = direction * shape.radius * std::cbrt(Random01());
      break;
    }
    case ParticleSystemShapeType::Cone: {
      const glm::vec2 d = inDisk();
      point = glm::vec3(d * shape.radius, 0.0f);
      // The angle stays just under 90 degrees, where the tangent has no bound. Directions fan out
      // with the distance from the axis: straight ahead at the centre, the full angle at the rim.
      const float spread = std::tan(glm::radians(std::clamp(shape.angle, 0.0f, 90.0f - 1e-3f)));
      direction = glm::normalize(glm::vec3(d * spread, 1.0f));
      break;
    }
    case ParticleSystemShapeType::Box:
      point = glm::vec3(Random01(), Random01(), Random01()) - 0.5f;
      break;
    case ParticleSystemShapeType::Circle: {
      const glm::vec2 d = inDisk();
      point = glm::vec3(d * shape.radius, 0.0f);
      const float len = glm::length(d);
      direction = len > 0.0f ? glm::vec3(d / len, 0.0f) : glm::vec3(1.0f, 0.0f, 0.0f);
      break;
    }
    case ParticleSystemShapeType::Point:
      break;
  }
  const glm::quat rot(glm::radians(shape.rotation));
  point = rot * (point * shape.scale) + shape.position;
  const glm::vec3 scaledDir = rot * (direction * shape.scale);
  const float len = glm::length(scaledDir);
  // A scale that flattens the direction to nothing falls back to the unscaled one instead of
  // dividing by zero.
  direction = len > 0.0f ? scaledDir / len : rot * direction;
  return point;
}

void ParticleSystem::EmitOne() {
  Particle p;
  glm::vec3 dir;
  const glm::vec3 local = ShapePoint(dir);
  const float speed = main.startSpeed.Evaluate(Random01());
  p.startLifetime = std::max(kMinLifetime, main.startLifetime.Evaluate(Random01()));
  p.remainingLifetime = p.startLifetime;
  p.startSize = main.startSize.Evaluate(Random01());
  p.startColor = main.startColor;
  // The factor is the largest float below 2^32, so the product always fits the cast.
  p.randomSeed = static_cast<uint32_t>(Random01() * 4294967040.0f);
  // World space applies the transform once, at birth, so particles stay behind when the emitter
  // moves on; in local space they keep the emitter's coordinates.
  if (main.simulationSpace == ParticleSystemSimulationSpace::World && transform()) {
    p.position = transform()->TransformPoint(local);
    p.velocity = transform()->rotation() * dir * speed;
  } else {
    p.position = local;
    p.velocity = dir * speed;
  }
  particles_.push_back(p);
}

}  // namespace vexa::engine
