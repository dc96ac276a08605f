/*
 * Exercises the runtime's life cycle: hook order, object destruction, scene changes, stored
 * preferences, file writes and the limit of one runtime at a time. A recorder component turns each
 * hook into a string such as "a.Start", and tests clear the list between steps to look at one
 * phase alone. Restarting the runtime stands in for closing and reopening the application, so
 * whatever is read afterwards came from disk or was made anew.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <limits>
#include <string>
#include <vector>

#include "base/Exceptions.h"
#include "engine/Files.h"
#include "engine/GameObject.h"
#include "engine/Prefs.h"
#include "engine/Runtime.h"
#include "support/RuntimeFixture.h"

namespace vexa::engine {
namespace {

using test::RuntimeFixture;

// Records every hook in order, tagged with its owner's name.
class Recorder : public Behaviour {
 public:
  explicit Recorder(std::vector<std::string>* out) : out_(out) {}
  void Awake() override { Add("Awake"); }
  void OnEnable() override { Add("OnEnable"); }
  void Start() override { Add("Start"); }
  void Update() override { Add("Update"); }
  void LateUpdate() override { Add("LateUpdate"); }
  void FixedUpdate() override { Add("FixedUpdate"); }
  void OnApplicationPause(bool p) override { Add(p ? "Pause" : "Resume"); }
  void OnApplicationFocus(bool f) override { Add(f ? "Focus" : "Blur"); }
  void OnApplicationQuit() override { Add("Quit"); }
  void OnDisable() override { Add("OnDisable"); }
  void OnDestroy() override { Add("OnDestroy"); }

 private:
  void Add(const std::string& what) { out_->push_back(gameObject()->name() + "." + what); }
  std::vector<std::string>* out_;
};

class EngineRuntime : public RuntimeFixture {
 protected:
  // Outlives the runtime, which calls the recorders' last hooks at teardown.
  std::vector<std::string> seen;
};

TEST_F(EngineRuntime, FrameOrderIsStartPhysicsUpdateLate) {
  auto go = GameObject::Create("a");
  go->AddComponent<Recorder>(&seen);
  // Both hooks run inside AddComponent, while Start waits for the first frame.
  EXPECT_EQ(seen, (std::vector<std::string>{"a.Awake", "a.OnEnable"}));
  seen.clear();
  // Exactly one physics step of 0.02 s, so each frame hook appears once.
  Tick(1, 0.02);
  EXPECT_EQ(seen, (std::vector<std::string>{"a.Start", "a.FixedUpdate", "a.Update", "a.LateUpdate"}));
  seen.clear();
  Tick(1, 0.05);  // two and a half physics steps: two run, the rest carries over
  EXPECT_EQ(std::count(seen.begin(), seen.end(), "a.FixedUpdate"), 2);
  seen.clear();
  Tick(1, 0.01);
  // The 0.01 s carried over and this frame's 0.01 s together fill one more step.
  EXPECT_EQ(std::count(seen.begin(), seen.end(), "a.FixedUpdate"), 1);
  EXPECT_EQ(Time::frameCount(), 3);
  // 0.02 + 0.05 + 0.01 s, compared with a tolerance because the sum is not exact in binary.
  EXPECT_NEAR(Time::time(), 0.08, 1e-5);
}

TEST_F(EngineRuntime, ApplicationEventsAndQuitReachBehaviours) {
  auto go = GameObject::Create("a");
  go->AddComponent<Recorder>(&seen);
  // Drops the Awake and OnEnable entries, leaving only the application events to compare.
  seen.clear();
  rt().RaisePause(true);
  rt().RaiseFocus(false);
  rt().RaiseQuit();
  rt().RaiseQuit();  // once only
  EXPECT_EQ(seen, (std::vector<std::string>{"a.Pause", "a.Blur", "a.Quit"}));
  EXPECT_FALSE(Application::isPlaying());
}

TEST_F(EngineRuntime, DestroyedObjectsTestAbsentAndChildrenGoToo) {
  auto parent = GameObject::Create("p");
  auto child = GameObject::Create("c");
  child->transform()->SetParent(parent->transform());
  child->AddComponent<Recorder>(&seen);
  // The handles must report the object's destruction even though the shared pointers in this test
  // still keep its memory alive.
  ObjPtr<GameObject> handle(child);
  ObjPtr<Recorder> rec(child->GetComponent<Recorder>());
  ASSERT_TRUE(handle);
  seen.clear();
  Destroy(parent.get());
  EXPECT_FALSE(handle);
  EXPECT_FALSE(rec);
  // Both hooks have already run when Destroy returns, without waiting for a frame, and OnDisable
  // comes first.
  EXPECT_EQ(seen, (std::vector<std::string>{"c.OnDisable", "c.OnDestroy"}));
  EXPECT_EQ(parent->transform()->childCount(), 0);
  Tick();
  EXPECT_EQ(GameObject::Find("c"), nullptr);
}

TEST_F(EngineRuntime, SceneChangeKeepsOnlySurvivors) {
  auto keep = GameObject::Create("keep");
  keep->MarkSurviveSceneChanges();
  auto gone = GameObject::Create("gone");
  ObjPtr<GameObject> k(keep), g(gone);
  // Drops the test's own references, so whether each object lives on depends on the engine alone.
  keep.reset();
  gone.reset();
  rt().ChangeScene();
  EXPECT_TRUE(k);
  EXPECT_FALSE(g);
}

TEST_F(EngineRuntime, InactiveObjectsGetNoFrames) {
  auto go = GameObject::Create("a");
  go->AddComponent<Recorder>(&seen);
  // Deactivated before its first frame, so Start is still outstanding.
  go->SetActive(false);
  seen.clear();
  Tick(3, 0.02);
  EXPECT_EQ(seen, std::vector<std::string>{});
  go->SetActive(true);
  Tick(1, 0.02);
  // Start runs only now, on the first active frame, and after the OnEnable caused by reactivation.
  EXPECT_EQ(seen, (std::vector<std::string>{"a.OnEnable", "a.Start", "a.FixedUpdate", "a.Update", "a.LateUpdate"}));
}

TEST_F(EngineRuntime, PrefsSurviveARestartAndKeepTheirTypes) {
  Prefs::SetInt("i", 7);
  Prefs::SetFloat("f", 2.5f);
  // The quote inside the value checks that it is escaped when written and restored when read.
  Prefs::SetString("s", "x\"y");
  // Nothing called Save before this, so shutting down must write the values by itself.
  RestartRuntime();
  EXPECT_EQ(Prefs::GetInt("i"), 7);
  EXPECT_FLOAT_EQ(Prefs::GetFloat("f"), 2.5f);
  EXPECT_EQ(Prefs::GetString("s"), "x\"y");
  // A key of another type acts like a missing one and yields the caller's default.
  EXPECT_EQ(Prefs::GetInt("s", -1), -1);  // a string is not an int
  Prefs::DeleteKey("i");
  Prefs::Save();
  RestartRuntime();
  EXPECT_FALSE(Prefs::HasKey("i"));
  // Deleting one key must leave the others in the file.
  EXPECT_TRUE(Prefs::HasKey("f"));
}

// Non-finite floats have no JSON number form; one of them must not cost every other key.
TEST_F(EngineRuntime, NonFiniteFloatPrefsSurviveARestartWithTheOtherKeys) {
  Prefs::SetFloat("nan", std::numeric_limits<float>::quiet_NaN());
  Prefs::SetFloat("inf", std::numeric_limits<float>::infinity());
  Prefs::SetFloat("-inf", -std::numeric_limits<float>::infinity());
  Prefs::SetString("vexa_prebuildGUID", "build-1");
  Prefs::Save();
  RestartRuntime();
  EXPECT_EQ(Prefs::GetString("vexa_prebuildGUID"), "build-1");
  // NaN never equals itself, so it needs isnan. The default of 0 would expose a key that had been
  // lost.
  EXPECT_TRUE(std::isnan(Prefs::GetFloat("nan", 0.0f)));
  EXPECT_EQ(Prefs::GetFloat("inf", 0.0f), std::numeric_limits<float>::infinity());
  EXPECT_EQ(Prefs::GetFloat("-inf", 0.0f), -std::numeric_limits<float>::infinity());
  // A warning here would mean that the file could not be read back cleanly.
  EXPECT_EQ(log().Count(LogLevel::Warning), 0u);
}

TEST_F(EngineRuntime, DamagedPrefsFileIsIgnoredWithAWarning) {
  StopRuntime();
  // Written while no runtime exists, so the next start is the one that reads it.
  test::WriteFile(persistentPath() / Prefs::kFileName, "{not json");
  StartRuntime();
  // A damaged file leaves the preferences empty, and the start still succeeds.
  EXPECT_FALSE(Prefs::HasKey("a"));
  EXPECT_TRUE(log().ContainsFragment(LogLevel::Warning, "is damaged"));
}

TEST_F(EngineRuntime, AtomicWriteLeavesNoSideFile) {
  const auto path = root() / "sub" / "f.txt";
  // The test does not create "sub" itself; the write has to make the missing directory.
  WriteFileAtomic(path.string(), "hello");
  EXPECT_EQ(test::ReadFile(path), "hello");
  size_t files = 0;
  // Each regular file adds 1, so a temporary file left beside the target would make the count 2.
  for (auto& e : std::filesystem::directory_iterator(path.parent_path())) files += e.is_regular_file();
  EXPECT_EQ(files, 1u);
  EXPECT_GT(FreeDiskSpaceBytes(root().str()), 0);
  // A path that does not exist yields -1, which cannot be mistaken for a full disk's 0.
  EXPECT_EQ(FreeDiskSpaceBytes((root() / "missing").string()), -1);
}

TEST_F(EngineRuntime, StatePerRuntimeIsFreshAfterRestart) {
  // Declared inside the test, so it is a type of its own, whatever other structs share its name.
  struct Counter : RuntimeState {
    int value = 0;
  };
  rt().State<Counter>().value = 5;
  EXPECT_EQ(rt().State<Counter>().value, 5);
  RestartRuntime();
  EXPECT_EQ(rt().State<Counter>().value, 0);
}

// Uses no fixture, because the fixture's own runtime would already hold the single place.
TEST(EngineRuntimeStandalone, SecondRuntimeIsRefused) {
  RuntimeConfig c;
  c.clock = std::make_shared<VirtualClock>();
  c.logSinks = {std::make_shared<CaptureSink>()};
  Runtime first(c);
  EXPECT_THROW(Runtime second(c), vexa::InvalidOperationException);
  // The refused constructor must leave the first runtime registered as the current one.
  EXPECT_EQ(Runtime::TryCurrent(), &first);
}

}  // namespace
}  // namespace vexa::engine
