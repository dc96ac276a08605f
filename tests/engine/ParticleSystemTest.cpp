#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "engine/ParticleSystem.h"
#include "support/RuntimeFixture.h"

namespace vexa::engine {
namespace {

using test::RuntimeFixture;

// Frame times that are exact in binary, so lifetimes end on the frame they should.
constexpr double kFrame = 0.125;

class ParticleSimulation : public RuntimeFixture {
 protected:
  ParticleSystem* Make(float rate, float lifetime, bool playOnAwake = true) {
    auto go = GameObject::Create("fx");
    auto* ps = go->AddComponent<ParticleSystem>();
    ps->main.playOnAwake = false;
    ps->emission.rateOverTime = rate;
    ps->main.startLifetime = lifetime;
    ps->randomSeed = 7;
    if (playOnAwake) ps->Play();
    return ps;
  }
  std::vector<int32_t> Counts(ParticleSystem* ps, int frames) {
    std::vector<int32_t> out;
    for (int i = 0; i < frames; ++i) {
      Tick(1, kFrame);
      out.push_back(ps->particleCount());
    }
    return out;
  }
};

TEST_F(ParticleSimulation, EmissionRateLifetimeAndCap) {
  struct Case {
    float rate, lifetime;
    int32_t max;
    bool loop;
    float duration;
    std::vector<int32_t> counts;
  };
  const Case cases[] = {
      // One birth a frame; a particle dies on the frame its second is up, as the next is born.
      {8, 1, 1000, true, 5, {1, 2, 3, 4, 5, 6, 7, 8, 8, 8}},
      {16, 0.25f, 1000, true, 5, {2, 4, 4, 4}},
      {100, 5, 5, true, 5, {5, 5, 5}},
      // Half a second of emission, then the rest live out their lifetime.
      {8, 0.5f, 1000, false, 0.5f, {1, 2, 3, 4, 3, 2, 1, 0, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "rate " << c.rate << " lifetime " << c.lifetime);
    ParticleSystem* ps = Make(c.rate, c.lifetime, false);
    ps->main.maxParticles = c.max;
    ps->main.loop = c.loop;
    ps->main.duration = c.duration;
    ps->Play();
    EXPECT_EQ(Counts(ps, static_cast<int>(c.counts.size())), c.counts);
    if (!c.loop) {
      EXPECT_TRUE(ps->isStopped());
    }
    Destroy(ps->gameObject());
  }
}

TEST_F(ParticleSimulation, StopClearPauseAndUnscaledTime) {
  ParticleSystem* ps = Make(8, 1);
  Tick(4, kFrame);
  ASSERT_EQ(ps->particleCount(), 4);
  ps->Stop();  // emission ends, the living go on
  EXPECT_TRUE(ps->isStopped());
  EXPECT_EQ(Counts(ps, 2), (std::vector<int32_t>{4, 4}));
  EXPECT_TRUE(ps->IsAlive());
  ps->Clear();
  EXPECT_EQ(ps->particleCount(), 0);
  EXPECT_FALSE(ps->IsAlive());
  ps->Play();
  Tick(2, kFrame);
  ps->Stop(true, ParticleSystemStopBehavior::StopEmittingAndClear);
  EXPECT_EQ(ps->particleCount(), 0);
  ps->Play();
  Tick(1, kFrame);
  ps->Pause();
  EXPECT_EQ(Counts(ps, 3), (std::vector<int32_t>{1, 1, 1}));
  ps->Play();  // resumes where it was
  EXPECT_EQ(Counts(ps, 1), (std::vector<int32_t>{2}));

  ParticleSystem* ui = Make(8, 1);
  ui->main.useUnscaledTime = true;
  Time::set_timeScale(0);
  Tick(2, kFrame);
  EXPECT_EQ(ui->particleCount(), 2);
  EXPECT_EQ(ps->particleCount(), 2);
}

TEST_F(ParticleSimulation, StartRangesAndShapeScale) {
  ParticleSystem* ps = Make(0, 1);
  ps->main.startSize = MinMaxValue(2, 3);
  ps->main.startSpeed = MinMaxValue(4, 6);
  ps->main.startLifetime = MinMaxValue(1, 2);
  ps->shape.shapeType = ParticleSystemShapeType::Box;
  ps->shape.scale = {10, 0, 4};
  ps->Emit(200);
  ASSERT_EQ(ps->particleCount(), 200);
  float minSize = 10, maxSize = 0;
  for (const Particle& p : ps->particles()) {
    minSize = std::min(minSize, p.startSize);
    maxSize = std::max(maxSize, p.startSize);
    EXPECT_LE(std::abs(p.position.x), 5.0f);
    EXPECT_EQ(p.position.y, 0.0f);
    EXPECT_LE(std::abs(p.position.z), 2.0f);
    EXPECT_GE(glm::length(p.velocity), 4.0f - 1e-4f);
    EXPECT_LE(glm::length(p.velocity), 6.0f + 1e-4f);
    EXPECT_GE(p.startLifetime, 1.0f);
    EXPECT_LE(p.startLifetime, 2.0f);
    EXPECT_EQ(p.remainingLifetime, p.startLifetime);
  }
  EXPECT_GE(minSize, 2.0f);
  EXPECT_LE(maxSize, 3.0f);
  EXPECT_GT(maxSize - minSize, 0.5f);  // really spread, not one value
  // Emitted spread along the scaled box's long side.
  const auto [lo, hi] =
      std::minmax_element(ps->particles().begin(), ps->particles().end(),
                          [](const Particle& a, const Particle& b) { return a.position.x < b.position.x; });
  EXPECT_GT(hi->position.x - lo->position.x, 8.0f);
}

TEST_F(ParticleSimulation, LiveParticlesReadAndWrittenBack) {
  ParticleSystem* ps = Make(0, 2);
  ps->main.startSpeed = 0.0f;
  ps->main.maxParticles = 3;
  ps->Emit(3);
  std::vector<Particle> buf(5);
  ASSERT_EQ(ps->GetParticles(buf), 3);
  buf[0].remainingLifetime = 0;  // ends at the next update
  buf[1].position = {7, 8, 9};
  ps->SetParticles(buf, 5);  // more than the maximum: the rest are dropped
  ASSERT_EQ(ps->particleCount(), 3);
  Tick(1, kFrame);
  ASSERT_EQ(ps->GetParticles(buf), 2);
  EXPECT_EQ(buf[0].position, glm::vec3(7, 8, 9));
  EXPECT_FLOAT_EQ(buf[0].remainingLifetime, 2.0f - static_cast<float>(kFrame));
  EXPECT_FLOAT_EQ(buf[0].startLifetime, 2.0f);
}

TEST_F(ParticleSimulation, ChildrenFollowPlayAndStop) {
  ParticleSystem* parent = Make(8, 1, false);
  ParticleSystem* child = Make(8, 1, false);
  child->transform()->SetParent(parent->transform());
  parent->Play();
  EXPECT_TRUE(child->isPlaying());
  parent->Stop(false);
  EXPECT_TRUE(child->isPlaying());
  parent->Stop();
  EXPECT_TRUE(child->isStopped());
  // Play on awake, in world space: particles stay where they were born when the emitter moves.
  auto go = GameObject::Create("awake");
  go->transform()->localPosition = {100, 0, 0};
  auto* ps = go->AddComponent<ParticleSystem>();
  ps->main.simulationSpace = ParticleSystemSimulationSpace::World;
  ps->main.startSpeed = 0.0f;
  ps->shape.enabled = false;
  EXPECT_FALSE(ps->isPlaying());
  Tick(1, kFrame);  // the first frame starts it, with the settings made after adding it
  EXPECT_TRUE(ps->isPlaying());
  ASSERT_EQ(ps->particleCount(), 1);
  go->transform()->localPosition = {0, 0, 0};
  Tick(1, kFrame);
  EXPECT_EQ(ps->particles().front().position, glm::vec3(100, 0, 0));
}

}  // namespace
}  // namespace vexa::engine
