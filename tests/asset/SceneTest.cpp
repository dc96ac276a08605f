// Scenes: the engine's scene manager over bundles, and the bundle loader's command queue.
#include <fmt/format.h>

#include "AssetFixture.h"
#include "asset/SceneLoading.h"
#include "engine/Scene.h"
#include "engine/Time.h"

namespace vexa::asset::test {
namespace {

using engine::LoadSceneMode;
using engine::LogLevel;
using engine::Scene;
using engine::SceneManager;

// Adds nothing to Behaviour; it gives the routine test a concrete component type to attach and run
// routines on.
struct Host : engine::Behaviour {};

// Builds three scene bundles and reads back what the engine and the loader hold. The set-up leaves
// AssetManager::Init to each test, so the engine can also be tested on bundles opened directly.
class SceneTest : public AssetTest {
 protected:
  // "Scenes/<name>.scene.json" with one root per name.
  void PutScene(const std::string& name, const std::vector<std::string>& roots) {
    std::string list;
    // Doubled braces are fmt's escape for literal ones, so "Square" becomes {"name": "Square"}.
    // The comma goes before every entry but the first, and an empty list of roots stays valid
    // JSON.
    for (const auto& r : roots) list += (list.empty() ? "" : ",") + fmt::format(R"({{"name": "{}"}})", r);
    Put("Scenes/" + name + ".scene.json", fmt::format(R"({{"roots": [{}]}})", list));
  }
  // Bundles town, shop and farm, one scene each; town also holds a text asset.
  void SetUpScenes() {
    PutScene("Town", {"Square", "Hall"});
    PutScene("Shop", {"Counter"});
    PutScene("Farm", {"Field"});
    Put("town/sign.txt", "welcome");
    pack::BundlesConfig config;
    // The text asset shares a bundle with a scene, so a test can see what happens to ordinary
    // assets when a scene's bundle is closed.
    config.bundles = {{"town", {"Scenes/Town.scene", "town/sign"}, {}},
                      {"shop", {"Scenes/Shop.scene"}, {}},
                      {"farm", {"Scenes/Farm.scene"}, {}}};
    Build(config);
  }
  static std::vector<std::string> Names(const Scene& scene) {
    std::vector<std::string> out;
    for (auto* go : scene.GetRootGameObjects()) out.push_back(go->name());
    return out;
  }
  // Names come in the scene manager's index order, so comparisons check the order of loading as
  // well as the set.
  static std::vector<std::string> LoadedScenes() {
    std::vector<std::string> out;
    for (int32_t i = 0; i < SceneManager::sceneCount(); ++i) out.push_back(SceneManager::GetSceneAt(i).name());
    return out;
  }
  // Both parts are needed: a command can have left the queue while a scene task is still pending,
  // and the other way round.
  bool QueueIdle() { return Loader().SceneCommands().empty() && Loader().PendingSceneTasks() == 0; }
  // Returns -1 when the bundle is not in the table, which differs from 0, a cached bundle that
  // nobody holds. A closed scene bundle gives -1, one whose file was missing gives 0.
  int32_t SceneBundleCount(const std::string& bundle) {
    auto it = Loader().CachedBundles().find(bundle);
    return it == Loader().CachedBundles().end() ? -1 : it->second->RefCount();
  }
};

TEST_F(SceneTest, EngineLoadsSingleAndAdditiveKeepsSurvivorsAndRaisesEvents) {
  SetUpScenes();
  // The bundles are opened directly, without AssetManager, so the scene manager finds the scenes
  // through the engine alone.
  auto town = engine::AssetBundle::LoadFromFile(BundleFile("town"));
  auto shop = engine::AssetBundle::LoadFromFile(BundleFile("shop"));
  ASSERT_TRUE(town && shop);
  auto keeper = engine::GameObject::Create("Keeper");
  keeper->MarkSurviveSceneChanges();
  // This pointer turns false once its object is destroyed, so it can be tested after the scene
  // change. The keeper is marked to survive and is read through its plain pointer.
  engine::ObjPtr<engine::GameObject> startThing(engine::GameObject::Create("StartThing"));
  std::vector<std::string> events;
  SceneManager::AddSceneLoaded(
      [&](Scene s, LoadSceneMode m) { events.push_back(fmt::format("loaded {} {}", s.name(), static_cast<int>(m))); });
  SceneManager::AddSceneUnloaded([&](Scene s) { events.push_back("unloaded " + s.name()); });
  SceneManager::AddActiveSceneChanged(
      [&](Scene a, Scene b) { events.push_back("active " + a.name() + ">" + b.name()); });

  const Scene townScene = SceneManager::LoadScene("Town", LoadSceneMode::Single);
  ASSERT_TRUE(townScene.isLoaded());
  EXPECT_EQ(townScene.path(), "Scenes/Town");
  EXPECT_EQ(townScene.buildIndex(), -1);
  EXPECT_EQ(Names(townScene), (std::vector<std::string>{"Square", "Hall"}));
  EXPECT_FALSE(startThing) << "a single load replaces the start scene";
  EXPECT_FALSE(keeper->IsDestroyed());
  EXPECT_EQ(SceneManager::GetActiveScene(), townScene);
  // The order matters to listeners: the old scene is gone and the new one active by the time
  // "loaded" is raised. The trailing 0 is the load mode.
  EXPECT_EQ(events, (std::vector<std::string>{"unloaded StartScene", "active StartScene>Town", "loaded Town 0"}));

  // Additive and held back: the load stops at 0.9 until activation is allowed.
  events.clear();
  // The request may name the path or just the scene, as the load of "Town" above shows.
  auto op = SceneManager::LoadSceneAsync("Scenes/Shop", LoadSceneMode::Additive);
  ASSERT_TRUE(op);
  op->set_allowSceneActivation(false);
  ASSERT_TRUE(TickUntil([&] { return op->progress() >= 0.9f; }));
  // The extra frames show that the load really is held and was not merely caught one frame before
  // finishing.
  Tick(3);
  EXPECT_FALSE(op->isDone());
  EXPECT_EQ(LoadedScenes(), (std::vector<std::string>{"Town"}));
  op->set_allowSceneActivation(true);
  Tick();
  ASSERT_TRUE(op->isDone());
  EXPECT_FLOAT_EQ(op->progress(), 1.0f);
  EXPECT_EQ(LoadedScenes(), (std::vector<std::string>{"Town", "Shop"}));
  EXPECT_EQ(SceneManager::GetActiveScene(), townScene) << "an additive load leaves the active scene";
  // A new object joins the active scene, so this confirms through a second route that the additive
  // load did not change it.
  EXPECT_EQ(engine::GameObject::Create("Made")->sceneHandle(), townScene.handle());
  EXPECT_EQ(events, (std::vector<std::string>{"loaded Shop 1"}));

  auto unload = SceneManager::UnloadSceneAsync("Town");
  ASSERT_TRUE(unload);
  Tick();
  ASSERT_TRUE(unload->isDone());
  // The handle taken at load time stays usable after the unload: it reports not loaded and gives
  // no root objects.
  EXPECT_FALSE(townScene.isLoaded());
  // With its scene gone, the active role passes to the one that remains.
  EXPECT_EQ(SceneManager::GetActiveScene().name(), "Shop");
  EXPECT_TRUE(Names(townScene).empty());
  EXPECT_FALSE(keeper->IsDestroyed());
  EXPECT_EQ(SceneManager::UnloadSceneAsync("Shop"), nullptr) << "the last loaded scene stays";
  EXPECT_FALSE(SceneManager::LoadScene("Nowhere").IsValid());
  EXPECT_TRUE(log().ContainsFragment(LogLevel::Error, "Scene 'Nowhere' cannot be loaded"));
}

TEST(ScenePaths, ARequestMatchesWholeTrailingComponents) {
  struct Case {
    const char* path;
    const char* request;
    bool matches;
  };
  // "own" ends "Town" and "Town" ends "MyTown", but neither begins at a slash or at the start of
  // the path, so a plain suffix test would wrongly accept both. A request longer than the path and
  // an empty one match nothing.
  for (const Case& c :
       {Case{"Scenes/Town", "Town", true}, Case{"Scenes/Town", "Scenes/Town", true},
        Case{"Resources/Scenes/Town", "Scenes/Town", true}, Case{"Scenes/MyTown", "Town", false},
        Case{"Town", "Scenes/Town", false}, Case{"Scenes/Town", "", false}, Case{"Scenes/Town", "own", false}}) {
    SCOPED_TRACE(std::string(c.path) + " / " + c.request);
    EXPECT_EQ(SceneManager::PathMatches(c.path, c.request), c.matches);
  }
  // The folder and the extension are both dropped, and a bare name passes through unchanged.
  EXPECT_EQ(SceneNameOf("Scenes/Town.scene"), "Town");
  EXPECT_EQ(SceneNameOf("Town"), "Town");
}

TEST_F(SceneTest, QueuedOperationsRunOneAtATimeInOrder) {
  SetUpScenes();
  AssetManager::Init();
  // A snapshot taken inside each callback, since the set of loaded scenes has moved on by the time
  // the test compares it.
  struct Finished {
    std::string what;
    int64_t frame;
    std::vector<std::string> loaded;
  };
  std::vector<Finished> done;
  // The label is captured by value because the callback runs long after this call has returned;
  // "done" is captured by reference and outlives the wait below.
  auto record = [&](const std::string& what) {
    return [&done, what](bool isDone, float progress, const std::any&) {
      EXPECT_TRUE(isDone);
      EXPECT_FLOAT_EQ(progress, 1.0f);
      done.push_back({what, engine::Time::frameCount(), LoadedScenes()});
    };
  };
  // Mode 0 replaces the loaded scenes and mode 1 adds to them. All four are queued before any
  // frame runs, so their order comes from the queue alone.
  AssetManager::LoadSceneAsync("Scenes/Town.scene", 0, record("load Town"), std::any());
  AssetManager::LoadSceneAsync("Scenes/Shop.scene", 1, record("load Shop"), std::any());
  AssetManager::UnloadSceneAsync("Scenes/Town.scene", record("unload Town"), std::any());
  AssetManager::LoadSceneAsync("Scenes/Farm.scene", 1, record("load Farm"), std::any());
  ASSERT_TRUE(TickUntil([&] { return done.size() == 4 && QueueIdle(); }));
  // Traced: Town replaces the start scene, Shop joins it, Town leaves, then Farm joins Shop. Any
  // overlap between commands would show as a different set in one of the snapshots.
  const std::vector<std::pair<std::string, std::vector<std::string>>> expected = {
      {"load Town", {"Town"}},
      {"load Shop", {"Town", "Shop"}},
      {"unload Town", {"Shop"}},
      {"load Farm", {"Shop", "Farm"}},
  };
  for (size_t i = 0; i < expected.size(); ++i) {
    SCOPED_TRACE(expected[i].first);
    EXPECT_EQ(done[i].what, expected[i].first);
    EXPECT_EQ(done[i].loaded, expected[i].second);
    // The next command starts only after the one before is done and removed.
    if (i > 0) {
      // If one command is done in frame 10, the next may be done in frame 12 at the earliest: it
      // is neither finished in the same frame nor in the one directly after.
      EXPECT_GT(done[i].frame, done[i - 1].frame + 1);
    }
  }
  EXPECT_EQ(SceneBundleCount("town"), -1) << "an unloaded scene's bundle is closed";
  EXPECT_EQ(SceneBundleCount("shop"), 1);
  EXPECT_EQ(SceneBundleCount("farm"), 1);
  EXPECT_EQ(Loader().LoadedSceneBundles().size(), 2u);
}

TEST_F(SceneTest, SingleLoadClosesTheBundlesOfReplacedScenes) {
  // The two ways of loading differ in what happens to assets already taken from a closed bundle:
  // the queued form destroys them, the synchronous one leaves them alive.
  struct Case {
    const char* name;
    bool async;
    bool assetsDestroyed;
  };
  for (const Case& c : {Case{"queued", true, true}, Case{"synchronous", false, false}}) {
    SCOPED_TRACE(c.name);
    // Each case needs a fresh runtime, because scenes and bundles left by the first would change
    // the counts of the second.
    RestartRuntime();
    SetUpScenes();
    AssetManager::Init();
    AssetRefPtr sign = AssetManager::LoadAsset("town/sign", Text());
    ASSERT_TRUE(sign && sign->AssetObject());
    // Held separately from the record so that the object can still be asked whether it was
    // destroyed after its bundle is closed.
    std::shared_ptr<engine::Object> signObject = sign->AssetObject();
    auto load = [&](const char* path, int32_t mode) {
      if (!c.async) return AssetManager::LoadScene(path, mode);
      bool finished = false;
      AssetManager::LoadSceneAsync(
          path, mode, [&](bool, float, const std::any&) { finished = true; }, std::any());
      // The callback refers to a local flag, so the wait has to end before this lambda returns.
      ASSERT_TRUE(TickUntil([&] { return finished; }));
    };
    load("Scenes/Town.scene", 0);
    load("Scenes/Shop.scene", 1);
    EXPECT_EQ(SceneBundleCount("town"), 1) << "a loaded scene holds one count on its bundle";
    // A single load replaces both earlier scenes, so the two bundles have to go, not just that of
    // the last scene.
    load("Scenes/Farm.scene", 0);
    EXPECT_EQ(SceneBundleCount("town"), -1);
    EXPECT_EQ(SceneBundleCount("shop"), -1);
    EXPECT_EQ(SceneBundleCount("farm"), 1);
    EXPECT_EQ(Loader().LoadedSceneBundles().size(), 1u);
    EXPECT_EQ(LoadedScenes(), (std::vector<std::string>{"Farm"}));
    EXPECT_EQ(signObject->IsDestroyed(), c.assetsDestroyed);
    // This holds in both cases, even where the object itself survives: a later load must not be
    // handed a record of a closed bundle.
    EXPECT_FALSE(AssetManager::IsAssetCached("town/sign")) << "the closed bundle's assets leave the table";
  }
}

TEST_F(SceneTest, SceneWhoseBundleIsMissingFinishesItsCommandAndKeepsNoCount) {
  SetUpScenes();
  AssetManager::Init();
  // Removed after Init, so the scene's path is still known and the failure appears only when the
  // bundle is opened.
  fs::remove(BundleFile("shop"));
  std::vector<float> calls;
  AssetManager::LoadSceneAsync(
      "Scenes/Shop.scene", 1, [&](bool, float p, const std::any&) { calls.push_back(p); }, std::any());
  ASSERT_TRUE(TickUntil([&] { return !calls.empty() && QueueIdle(); }));
  // The failed load still reports, once and with full progress. Callers that wait for the callback
  // are released, but have to check the scene itself to learn the outcome.
  EXPECT_EQ(calls, std::vector<float>{1.0f});
  EXPECT_TRUE(log().Contains(LogLevel::Error, "AssetBundleLoadTask bundle not exist: shop"));
  EXPECT_TRUE(log().ContainsFragment(LogLevel::Exception, "Scene 'Shop' could not be loaded."));
  // The bundle's record stays in the table with no count. A scene that never loaded has no unload
  // to give one back.
  EXPECT_EQ(SceneBundleCount("shop"), 0);
  EXPECT_TRUE(Loader().LoadedSceneBundles().empty());
  EXPECT_EQ(LoadedScenes(), (std::vector<std::string>{SceneManager::kStartSceneName}));
}

TEST_F(SceneTest, MisuseIsReportedAndCommandsStillFinish) {
  SetUpScenes();
  AssetManager::Init();
  // EXPECT_THROW checks only the type, so the message is compared inside and the exception thrown
  // on to the outer check.
  EXPECT_THROW(
      {
        try {
          AssetManager::LoadScene("Scenes/Nowhere.scene", 0);
        } catch (const Exception& e) {
          EXPECT_STREQ(e.what(), "AssetFromBundleLoader:Not Found path in ab:Scenes/Nowhere.scene");
          throw;
        }
      },
      Exception);
  AssetManager::LoadScene("Scenes/Town.scene", 1);
  // Loading a loaded scene again only warns. The count of 1 at the end shows that neither this
  // repeat nor the queued one took another.
  AssetManager::LoadScene("Scenes/Town.scene", 1);
  EXPECT_TRUE(log().Contains(LogLevel::Warning, "LoadScene scene has been loaeded: Scenes/Town.scene"));
  int finished = 0;
  auto count = [&](bool, float, const std::any&) { ++finished; };
  // Three commands that cannot do their work: already loaded, unknown, and not loaded. Each still
  // has to call back and leave the queue, or those behind it would wait forever.
  AssetManager::LoadSceneAsync("Scenes/Town.scene", 1, count, std::any());
  AssetManager::LoadSceneAsync("Scenes/Nowhere.scene", 1, count, std::any());
  AssetManager::UnloadSceneAsync("Scenes/Farm.scene", count, std::any());
  ASSERT_TRUE(TickUntil([&] { return finished == 3 && QueueIdle(); }));
  EXPECT_TRUE(log().Contains(LogLevel::Warning, "LoadSceneAsync scene has been loaded: Scenes/Town.scene"));
  EXPECT_TRUE(log().Contains(LogLevel::Exception, "Exception: Not found scene Scenes/Nowhere.scene"));
  EXPECT_TRUE(log().Contains(LogLevel::Warning, "UnloadSceneAsync scene has not been loaded: Scenes/Farm.scene"));
  EXPECT_EQ(SceneBundleCount("town"), 1);
}

TEST_F(SceneTest, RoutineFormsQueueAndAStoppedRoutinesCommandIsDropped) {
  SetUpScenes();
  AssetManager::Init();
  auto hostObject = engine::GameObject::Create("Host");
  Host* host = hostObject->AddComponent<Host>();
  // A routine load runs to its end through the queue.
  auto handle = host->StartRoutine(AssetManager::LoadSceneAsync("Scenes/Town.scene", 1));
  // The handle expires when the routine is gone, and the count covers a finished routine whose
  // handle is still valid.
  ASSERT_TRUE(TickUntil([&] { return handle.expired() || host->RunningRoutineCount() == 0; }));
  EXPECT_EQ(SceneBundleCount("town"), 1);
  EXPECT_TRUE(SceneManager::GetSceneByName("Town").isLoaded());

  // A routine waiting behind a queued load is stopped: its command is dropped later.
  bool shopDone = false;
  // This load is given by callback and not by routine, so stopping the host's routines leaves it
  // running. It keeps the queue busy while the two routines wait behind it.
  AssetManager::LoadSceneAsync(
      "Scenes/Shop.scene", 1, [&](bool, float, const std::any&) { shopDone = true; }, std::any());
  host->StartRoutine(AssetManager::LoadSceneAsync("Scenes/Farm.scene", 1));
  host->StartRoutine(AssetManager::UnloadSceneAsync("Scenes/Town.scene"));
  Tick();
  // Stopped after one frame, both routines leave their commands without an owner. The queue has to
  // notice this when their turn comes, or it would stall.
  host->StopAllRoutines();
  ASSERT_TRUE(TickUntil([&] { return shopDone && QueueIdle(); }));
  Tick(3);
  EXPECT_TRUE(QueueIdle());
  EXPECT_TRUE(log().ContainsFragment(LogLevel::Warning, "Farm scene command cancel because coroutine interrupt"));
  EXPECT_TRUE(log().ContainsFragment(LogLevel::Warning, "Town scene command cancel because coroutine interrupt"))
      << "a stopped unload routine does not block the queue either";
  EXPECT_FALSE(SceneManager::GetSceneByName("Farm").isLoaded());
  EXPECT_TRUE(SceneManager::GetSceneByName("Town").isLoaded());
  // The dropped load did not even open its bundle. Town stays loaded because its unload was
  // dropped too.
  EXPECT_EQ(SceneBundleCount("farm"), -1);
}

TEST_F(SceneTest, SceneLoadOperationReportsProgressAndCompletesOnce) {
  // The operation is first fed by hand, without a loader, so each progress value can be checked
  // exactly.
  SceneLoadOperation op(std::string("p"));
  int completed = 0;
  op.SetCompleted([&](SceneLoadOperation& o) {
    ++completed;
    EXPECT_EQ(std::any_cast<std::string>(o.Param()), "p");
  });
  for (auto [isDone, progress] : std::vector<std::pair<bool, float>>{{false, 0.2f}, {false, 0.6f}, {true, 1.0f}}) {
    op.OnSceneLoadCallback(isDone, progress, std::any());
    EXPECT_FLOAT_EQ(op.Progress(), progress);
    EXPECT_EQ(op.IsDone(), isDone);
  }
  // A repeated final report must not raise completion again, so the counter stays at 1.
  op.OnSceneLoadCallback(true, 1.0f, std::any());
  EXPECT_EQ(completed, 1);

  SetUpScenes();
  AssetManager::Init();
  // The third argument selects the form that returns an operation to poll and carries the
  // parameter along. With two arguments the call returns a routine instead.
  auto loading = AssetManager::LoadSceneAsync("Scenes/Shop.scene", 1, std::any(7));
  ASSERT_TRUE(TickUntil([&] { return loading->IsDone(); }));
  EXPECT_TRUE(SceneManager::GetSceneByName("Shop").isLoaded());
  EXPECT_EQ(std::any_cast<int>(loading->Param()), 7);
}

}  // namespace
}  // namespace vexa::asset::test
