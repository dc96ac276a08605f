/*
 * Compares the easing curves and the tween engine with values worked out by hand. The curves are
 * called directly, while tweens are stepped through Tick(frames, seconds) in quarter-second
 * frames, a length that binary floats hold exactly, so whole lists of positions can be compared
 * for equality. Callbacks append names to one shared list that is also compared whole, so a
 * missing, doubled or misplaced callback fails the test.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/Material.h"
#include "engine/Tween.h"
#include "support/RuntimeFixture.h"

namespace vexa::engine {
namespace {

using test::RuntimeFixture;

TEST(TweenEasing, ValuesAtKnownPoints) {
  struct Case {
    Ease ease;
    float t, want;
  };
  // Worked points: InExpo at 0.5 is 2^(10 × 0.5 - 10) = 2^-5 = 0.03125, and InCirc at 0.6 is 1 -
  // sqrt(1 - 0.36) = 0.2. The Back and Elastic rows leave the 0 to 1 range on purpose.
  const Case cases[] = {
      {Ease::Linear, 0.3f, 0.3f},        {Ease::InQuad, 0.5f, 0.25f},        {Ease::OutQuad, 0.5f, 0.75f},
      {Ease::InOutQuad, 0.25f, 0.125f},  {Ease::InOutQuad, 0.75f, 0.875f},   {Ease::InCubic, 0.5f, 0.125f},
      {Ease::OutCubic, 0.5f, 0.875f},    {Ease::InQuart, 0.5f, 0.0625f},     {Ease::OutQuint, 0.5f, 0.96875f},
      {Ease::InSine, 0.5f, 0.2928932f},  {Ease::OutSine, 0.5f, 0.7071068f},  {Ease::InOutSine, 0.5f, 0.5f},
      {Ease::InExpo, 0.5f, 0.03125f},    {Ease::OutExpo, 0.5f, 0.96875f},    {Ease::InOutExpo, 0.5f, 0.5f},
      {Ease::InCirc, 0.6f, 0.2f},        {Ease::OutCirc, 0.4f, 0.8f},        {Ease::InBack, 0.5f, -0.0876975f},
      {Ease::OutBack, 0.5f, 1.0876975f}, {Ease::OutBounce, 0.5f, 0.765625f}, {Ease::InBounce, 0.5f, 0.234375f},
      {Ease::OutElastic, 0.1f, 1.25f},   {Ease::InOutBounce, 0.5f, 0.5f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.ease));
    EXPECT_NEAR(Evaluate(c.ease, c.t), c.want, 1e-4f);
  }
  // Every easing starts at 0 and ends at 1, and clamps outside.
  for (int e = 0; e <= static_cast<int>(Ease::InOutBounce); ++e) {
    // Compared exactly, without the tolerance used above: a bare 2^(10t - 10) would give about
    // 0.001 at t = 0. The loop runs over enum numbers, so an easing placed after InOutBounce would
    // not be covered.
    EXPECT_EQ(Evaluate(static_cast<Ease>(e), 0.0f), 0.0f);
    EXPECT_EQ(Evaluate(static_cast<Ease>(e), 1.0f), 1.0f);
    EXPECT_EQ(Evaluate(static_cast<Ease>(e), 1.5f), 1.0f);
  }
}

class TweenRun : public RuntimeFixture {
 protected:
  std::vector<std::string> order;
  // The handle from Create is dropped here, so the returned pointer relies on the scene keeping
  // the object.
  Transform* Object(const char* name) { return GameObject::Create(name)->transform(); }
};

TEST_F(TweenRun, MoveDelayLoopsAndUnscaledTime) {
  Transform* a = Object("a");
  // Two frames go into the delay, then each adds 8 × 0.25 = 2 until the end value holds.
  Tweens::MoveLocal(a, {8, 0, 0}, 1.0f)->SetEase(Ease::Linear).SetDelay(0.5f);
  std::vector<float> xs;
  for (int i = 0; i < 7; ++i) {
    Tick(1, 0.25);
    xs.push_back(a->localPosition.x);
  }
  EXPECT_EQ(xs, (std::vector<float>{0, 0, 2, 4, 6, 8, 8}));
  EXPECT_EQ(Tweens::PlayingCount(), 0);

  Transform* b = Object("b");
  int steps = 0;
  // Yoyo turns round on every pass: up to 4, back to 0, up to 4 again. Three passes of 0.5 s fill
  // the six frames, so the steps count to 3 but the completion fires once.
  Tweens::MoveLocalAxis(b, 1, 4, 0.5f)
      ->SetEase(Ease::Linear)
      .SetLoops(3, LoopType::Yoyo)
      .OnStepComplete([&] { ++steps; })
      .OnComplete([&] { order.push_back("yoyo"); });
  xs.clear();
  for (int i = 0; i < 6; ++i) {
    Tick(1, 0.25);
    xs.push_back(b->localPosition.y);
  }
  EXPECT_EQ(xs, (std::vector<float>{2, 4, 2, 0, 2, 4}));
  EXPECT_EQ(steps, 3);
  EXPECT_EQ(order, (std::vector<std::string>{"yoyo"}));

  Transform* c = Object("c");
  // Incremental starts each pass where the last one ended, so three passes of 1 unit reach 3.
  Tweens::MoveLocalAxis(c, 0, 1, 0.5f)->SetEase(Ease::Linear).SetLoops(3, LoopType::Incremental);
  Tick(6, 0.25);
  EXPECT_FLOAT_EQ(c->localPosition.x, 3.0f);

  Transform* d = Object("d");
  Transform* e = Object("e");
  Tweens::Scale(d, {3, 3, 3}, 0.5f)->SetUnscaledTime(true);
  Tweens::Scale(e, {3, 3, 3}, 0.5f);
  // With scaled time stopped, the two frames still give the unscaled tween its full 0.5 s, while
  // the other stays at its starting scale.
  Time::set_timeScale(0);
  Tick(2, 0.25);
  EXPECT_EQ(d->localScale, glm::vec3(3));
  EXPECT_EQ(e->localScale, glm::vec3(1));
}

TEST_F(TweenRun, CompletionOrderOfTweensAndSequences) {
  auto note = [this](const char* what) { return [this, what] { order.push_back(what); }; };
  // End times are 0.75, 0.25 + 0.25 = 0.5, 0.5 and 0.25 s. "delayed" and "mid" tie, and "delayed"
  // was made first.
  Tweens::Value(0, 1, 0.75f, [](float) {})->OnComplete(note("slow"));
  Tweens::Value(0, 1, 0.25f, [](float) {})->SetDelay(0.25f).OnComplete(note("delayed"));
  Tweens::Value(0, 1, 0.5f, [](float) {})->OnComplete(note("mid"));
  Tweens::Value(0, 1, 0.25f, [](float) {})->OnComplete(note("fast"));
  Tick(3, 0.25);
  // By end time; those ending in the same frame in the order they were made.
  EXPECT_EQ(order, (std::vector<std::string>{"fast", "delayed", "mid", "slow"}));

  order.clear();
  Transform* t = Object("seq");
  auto seq = Tweens::Sequence();
  seq->Append(Tweens::MoveLocalAxis(t, 0, 4, 0.5f)->SetEase(Ease::Linear).OnComplete(note("first")));
  seq->Append(Tweens::MoveLocalAxis(t, 1, 2, 0.25f)->SetEase(Ease::Linear).OnComplete(note("second")));
  // Join starts with the tween appended last, at 0.5 s, and adds no length: 0.5 + 0.25 + 0.25 of
  // interval makes 1.0 s.
  seq->Join(Tweens::Scale(t, {2, 2, 2}, 0.25f)->OnComplete(note("joined")));
  seq->AppendInterval(0.25f);
  seq->AppendCallback(note("call"));
  seq->OnComplete(note("sequence"));
  EXPECT_FLOAT_EQ(seq->duration(), 1.0f);
  Tick(2, 0.25);
  EXPECT_FLOAT_EQ(t->localPosition.x, 4.0f);
  // Still 0 at 0.5 s: an appended tween waits for its turn instead of playing from the moment it
  // was made.
  EXPECT_FLOAT_EQ(t->localPosition.y, 0.0f);
  Tick(1, 0.25);
  EXPECT_FLOAT_EQ(t->localPosition.y, 2.0f);
  Tick(2, 0.25);
  EXPECT_EQ(order, (std::vector<std::string>{"first", "second", "joined", "call", "sequence"}));
  EXPECT_EQ(Tweens::PlayingCount(), 0);
}

TEST_F(TweenRun, KillCompleteAndDestroyedTargets) {
  Transform* a = Object("a");
  auto tw = Tweens::MoveLocal(a, {4, 0, 0}, 1.0f);
  tw->SetEase(Ease::Linear).OnComplete([this] { order.push_back("complete"); }).OnKill([this] {
    order.push_back("kill");
  });
  Tick(1, 0.25);
  tw->Kill();
  Tick(4, 0.25);
  // Killed a quarter of the way along, the object stays at 4 × 0.25 = 1, and only the kill
  // callback runs.
  EXPECT_FLOAT_EQ(a->localPosition.x, 1.0f);
  EXPECT_EQ(order, (std::vector<std::string>{"kill"}));

  order.clear();
  Tweens::MoveLocal(a, {9, 0, 0}, 1.0f)->OnComplete([this] { order.push_back("complete"); });
  // Completing on kill jumps to the end value and runs the callback inside the call, with no frame
  // needed. The count of 1 shows that the tween killed earlier is no longer registered.
  EXPECT_EQ(Tweens::Kill(a, true), 1);
  EXPECT_FLOAT_EQ(a->localPosition.x, 9.0f);
  EXPECT_EQ(order, (std::vector<std::string>{"complete"}));

  order.clear();
  auto mat = std::make_shared<Material>("m");
  mat->SetColor("_Color", {1, 0, 0, 1});
  Tweens::Fade(mat.get(), 0, 0.5f)->SetEase(Ease::Linear);
  Tweens::Rotate(a, {0, 90, 0}, 0.5f)->OnComplete([this] { order.push_back("rotated"); });
  Tick(1, 0.25);
  EXPECT_FLOAT_EQ(mat->GetColor("_Color").a, 0.5f);
  EXPECT_EQ(mat->GetColor("_Color").r, 1.0f);
  Destroy(a->gameObject());
  Tick(3, 0.25);  // the rotation's target is gone: it stops without completing
  EXPECT_TRUE(order.empty());
  EXPECT_EQ(mat->GetColor("_Color").a, 0.0f);
  EXPECT_EQ(Tweens::PlayingCount(), 0);

  // Tweens made in callbacks start with the next frame; a loop for ever completes when told.
  auto forever = Tweens::Value(0, 1, 0.5f, [](float) {});
  forever->SetLoops(-1);
  Tick(5, 0.25);
  // After 1.25 s, two and a half passes, it is still running.
  EXPECT_TRUE(forever->IsPlaying());
  EXPECT_EQ(Tweens::KillAll(true), 1);
  EXPECT_TRUE(forever->IsComplete());
}

}  // namespace
}  // namespace vexa::engine
