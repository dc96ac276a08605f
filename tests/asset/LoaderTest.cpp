/*
 * Drives the bundle loader through AssetManager with small text bundles and checks answers,
 * reference counts, pooled tasks and log lines. A request becomes an asset task,
 * CheckAssetLoadTask expands that into bundle tasks, and later frames open the bundles and run the
 * callbacks, which append to a vector the test waits on. Tests that call CheckAssetLoadTask
 * themselves do so to look at the state between these steps without running a frame. Bundles and
 * settings have to be in place before AssetManager::Init. The second fixture adds a fake download
 * service and removes some bundle files before that call.
 */
#include <algorithm>
#include <chrono>
#include <functional>
#include <thread>

#include "AssetFixture.h"
#include "engine/AssetBundle.h"
#include "engine/BuildInfo.h"

namespace vexa::asset::test {
namespace {

using engine::LogLevel;
using Priority = BundleAssetLoadTask::LoadPriority;

// Callbacks write into vectors that are locals of each test, so a test waits for its outstanding
// answers before it returns.
class LoaderTest : public AssetTest {
 protected:
  // The setting goes in before Init, which starts the manager with it. Loading from "ui" opens two
  // bundles because it depends on "base", while "solo" opens one. A text asset holds its bundle
  // and name, so "ui/a" reads "ui:a", which shows which bundle answered.
  void SetUpBundles(const std::string& setting = "") {
    if (!setting.empty()) PutSetting(setting);
    pack::BundlesConfig config;
    config.bundles = {TextBundle("base", {"a"}), TextBundle("ui", {"a", "b", "c"}, {"base"}),
                      TextBundle("solo", {"a"})};
    Build(config);
    AssetManager::Init();
  }
  // The count is a running total: a test that reuses its vector passes 2 for its second answer,
  // not 1. A vector that is already long enough passes, so this also accepts answers given inside
  // the request.
  bool Answered(const std::vector<Answer>& answers, size_t n) {
    return TickUntil([&] { return answers.size() >= n; }, 500);
  }
};

TEST_F(LoaderTest, RequestsForOnePathShareATaskAndCounts) {
  SetUpBundles();
  std::vector<Answer> answers;
  // Only the first callback keeps a count. That makes the two requests distinguishable in the
  // counts checked below.
  AssetManager::LoadAssetAsync("ui/a", Text(), Record(answers, /*retain=*/true), std::any(1));
  AssetManager::LoadAssetAsync("ui/a", Text(), Record(answers), std::any(2));
  EXPECT_EQ(Loader().PendingAssetTasks(), 1u);
  EXPECT_EQ(Loader().PendingBundleTasks(), 0u) << "a request only queues; the asset pass expands it";
  Loader().CheckAssetLoadTask();
  EXPECT_EQ(Loader().PendingBundleTasks(), 2u) << "the bundle and its dependency";
  ASSERT_TRUE(Answered(answers, 2));
  EXPECT_EQ(answers[0].text, "ui:a");
  EXPECT_EQ(answers[0].countSeen, 2) << "the first callback sees both requests' counts";
  EXPECT_EQ(std::any_cast<int>(answers[0].param), 1);
  // Traced: two requests give 2, the first callback retains (3), its request's count is returned
  // (2), and the second callback sees 2. Returning that one leaves the 1 checked next.
  EXPECT_EQ(answers[1].countSeen, 2) << "its own count plus the one the first callback kept";
  // A synchronous load adds no count of its own, so it can be used to look at the record without
  // changing what is measured.
  auto record = AssetManager::LoadAsset("ui/a", Text());
  ASSERT_TRUE(record);
  EXPECT_EQ(record->RefCount(), 1) << "only what the callbacks retained";
  // Two requests for the same asset still leave a single count on the bundle.
  EXPECT_EQ(Loader().CachedBundles().at("ui")->RefCount(), 1);
  EXPECT_EQ(Loader().CachedBundles().at("base")->RefCount(), 1) << "held by its dependent";

  // Answered at once from the table, with no count taken for the call.
  AssetManager::LoadAssetAsync("ui/a", Text(), Record(answers), std::any());
  // No frame runs between the request and this check, so the third answer can only have come from
  // inside the call.
  ASSERT_EQ(answers.size(), 3u);
  EXPECT_EQ(answers[2].countSeen, 1);
  EXPECT_EQ(record->RefCount(), 1);
  EXPECT_TRUE(AssetManager::IsAssetCached("ui/a"));
}

TEST_F(LoaderTest, TheLatestRequestSetsThePriority) {
  SetUpBundles();
  std::vector<Answer> answers;
  // The urgent request comes first and the normal one second, so a drop from High to Normal shows
  // that the last request wins and not the highest.
  AssetManager::LoadAssetUrgent("ui/b", Text(), Record(answers), std::any());
  Loader().CheckAssetLoadTask();
  ASSERT_TRUE(Loader().FindAssetTask("ui/b"));
  EXPECT_EQ(Loader().FindAssetTask("ui/b")->Priority(), Priority::High);
  // The bundle task keeps its priority as a plain integer, hence the cast. The value was handed on
  // when the pass expanded the asset task.
  EXPECT_EQ(Loader().FindBundleTask("ui")->Priority(), static_cast<int32_t>(Priority::High));
  AssetManager::LoadAssetAsync("ui/b", Text(), Record(answers), std::any());
  EXPECT_EQ(Loader().FindAssetTask("ui/b")->Priority(), Priority::Normal);
  // Both requests are answered although they shared one task.
  ASSERT_TRUE(Answered(answers, 2));
}

TEST_F(LoaderTest, SynchronousLoadFinishesAPendingRequestFirst) {
  SetUpBundles();
  std::vector<Answer> answers;
  AssetManager::LoadAssetAsync("ui/c", Text(), Record(answers), std::any());
  // No frame runs after the request above, so the synchronous call itself has to finish the
  // pending task and run its callback.
  AssetRefPtr ref = AssetManager::LoadAsset("ui/c", Text());
  ASSERT_TRUE(ref);
  EXPECT_EQ(std::dynamic_pointer_cast<engine::TextAsset>(ref->AssetObject())->text(), "ui:c");
  ASSERT_EQ(answers.size(), 1u) << "the pending request's callback ran inside the synchronous call";
  EXPECT_EQ(answers[0].text, "ui:c");
  EXPECT_EQ(Loader().PendingAssetTasks(), 0u);
  // The pending request's count was returned after its callback, and the synchronous load added
  // none.
  EXPECT_EQ(ref->RefCount(), 0);

  // Unknown paths: none, logged in development builds only (the default absence level).
  EXPECT_FALSE(AssetManager::LoadAsset("ui/zzz", Text()));
  // This has to be checked before the development flag is set, because the log accumulates and the
  // next request writes the very line that must be absent here.
  EXPECT_FALSE(log().ContainsFragment(LogLevel::Error, "Not Found asset"));
  engine::BuildInfo::SetDevelopmentBuild(true);
  AssetManager::LoadAssetAsync("ui/zzz", Text(), Record(answers), std::any());
  EXPECT_EQ(answers.back().text, "<none>") << "answered inside the call";
  EXPECT_TRUE(log().Contains(LogLevel::Error, "AssetFromBundleLoader:Not Found asset: ui/zzz"));
}

TEST_F(LoaderTest, FullAsyncAnswersInThePassInPriorityOrder) {
  SetUpBundles(R"({"bundleLoaderSetting": {"fullAsyncCallback": true}})");
  // Loading all three first rules out waiting for bundles as the cause of a delay. Cached assets
  // would be answered inside the call without the setting.
  for (const char* p : {"ui/a", "ui/b", "ui/c"}) ASSERT_TRUE(AssetManager::LoadAsset(p, Text()));
  std::vector<std::string> order;
  // The label travels as the request's parameter. It has to be passed as std::string, since
  // any_cast throws when the stored type differs, as it would for a plain literal.
  auto note = [&order](const AssetRefPtr& ref, const std::any& param) {
    order.push_back(std::any_cast<std::string>(param) + (ref ? "" : "(none)"));
  };
  AssetManager::LoadAssetAsync("ui/a", Text(), note, std::string("a"));
  AssetManager::LoadAssetUrgent("ui/b", Text(), note, std::string("b"));
  AssetManager::LoadAssetAsync("ui/c", Text(), note, std::string("c"));
  AssetManager::LoadAssetAsync("ui/nothing", Text(), note, std::string("d"));
  EXPECT_TRUE(order.empty()) << "nothing is answered inside the call";
  // This lookup is itself synchronous and adds nothing, so the 1 belongs to the answer that has
  // not been given yet. It is back to 0 after the frame below.
  EXPECT_EQ(AssetManager::LoadAsset("ui/a", Text())->RefCount(), 1) << "the pending answer holds a count";
  Tick();
  // The urgent "b" overtakes "a", which was asked for earlier. The normal requests keep their
  // order, and the unknown path takes its turn in the same pass instead of being answered early.
  EXPECT_EQ(order, (std::vector<std::string>{"b", "a", "c", "d(none)"}));
  EXPECT_EQ(AssetManager::LoadAsset("ui/a", Text())->RefCount(), 0);
}

// A frame whose budget is spent before the loader runs (a busy machine) still moves every
// kind of work on: requests, dependency tasks and callbacks.
TEST_F(LoaderTest, FramesWithoutBudgetStillAnswer) {
  SetUpBundles();
  // With a budget of zero the time is used up from the start, so whatever progress happens is work
  // the loader does regardless of the budget.
  Loader().SetFrameBudget(std::chrono::microseconds(0));
  std::vector<Answer> answers;
  // The five paths span three bundles, and "base" is both a dependency of "ui" and the target of a
  // request of its own.
  for (const char* path : {"ui/a", "ui/b", "solo/a", "base/a", "ui/c"})
    AssetManager::LoadAssetAsync(path, Text(), Record(answers), std::any());
  ASSERT_TRUE(Answered(answers, 5));
  std::vector<std::string> texts;
  for (const Answer& a : answers) texts.push_back(a.text);
  // Bundles may finish in different orders, so the texts are sorted and only the complete set is
  // compared.
  std::sort(texts.begin(), texts.end());
  EXPECT_EQ(texts, (std::vector<std::string>{"base:a", "solo:a", "ui:a", "ui:b", "ui:c"}));
}

TEST_F(LoaderTest, MissingBundleWithoutDownloadService) {
  SetUpBundles();
  // The file goes after Init, so the index still knows "solo/a" and the failure comes from opening
  // the bundle, not from looking up the path.
  fs::remove(BundleFile("solo"));
  // With nothing shipped, the bundle's place is the writable folder.
  const std::string file = (Outer() / AssetBundleUtils::RelativeBundlePath("solo", true)).string();
  std::vector<Answer> answers;
  AssetManager::LoadAssetAsync("solo/a", Text(), Record(answers), std::any());
  ASSERT_TRUE(Answered(answers, 1));
  EXPECT_EQ(answers[0].text, "<none>");
  // One missing file is reported at three levels, by the bundle task, the bundle and the asset
  // request, and each line has to name what failed.
  EXPECT_TRUE(log().Contains(LogLevel::Error, "AssetBundleLoadTask bundle not exist: solo"));
  EXPECT_TRUE(log().Contains(LogLevel::Error, "Bundle load failed : solo"));
  EXPECT_TRUE(log().Contains(LogLevel::Error, "AssetBundleLoader load asset failed : solo/a"));
  // The path is known but its file is absent, which is a different status from NonExistent, the
  // one for a path the index lacks.
  EXPECT_EQ(AssetManager::GetAssetStatus("solo/a", Text()), LocalAssetStatus::LocalNonExistent);

  // Clearing the tables makes the next load try the disk again instead of meeting the earlier
  // failure.
  AssetManager::UnloadAll(false);
  // A known path whose bundle cannot be opened gives a record without an object. An unknown path
  // gives no record at all, so callers have two cases to tell apart.
  EXPECT_FALSE(AssetManager::LoadAsset("solo/a", Text())->AssetObject());
  EXPECT_TRUE(log().Contains(LogLevel::Error, "LoadBundle file not found: " + file));
  EXPECT_TRUE(log().Contains(LogLevel::Error, "Load asset \"solo/a\" failed: bundle load failed"));

  // A damaged bundle file fails to open the same way.
  WriteFile(file, "not a bundle");
  // Without this the damaged file would not be looked at, because the tables still hold the result
  // of the missing one.
  AssetManager::UnloadAll(false);
  AssetManager::LoadAssetAsync("solo/a", Text(), Record(answers), std::any());
  ASSERT_TRUE(Answered(answers, 2));
  EXPECT_EQ(answers[1].text, "<none>");
}

TEST_F(LoaderTest, BundleTasksAreReusedAfterAQuietFrame) {
  SetUpBundles();
  std::vector<Answer> answers;
  AssetManager::LoadAssetAsync("solo/a", Text(), Record(answers), std::any());
  ASSERT_TRUE(Answered(answers, 1));
  // The answer and the recycling can fall in different frames, so one more frame without pending
  // bundle tasks is run before the pool is counted.
  Tick();
  EXPECT_EQ(Loader().PooledBundleTasks(), 1u) << "recycled in a frame without pending bundle tasks";
  AssetManager::LoadAssetAsync("ui/a", Text(), Record(answers), std::any());
  Loader().CheckAssetLoadTask();
  // The pool held one task and "ui" with "base" needs two: one is taken, one is created, and none
  // is left.
  EXPECT_EQ(Loader().PooledBundleTasks(), 0u) << "ui took it, base is new";
  Tick();
  ASSERT_TRUE(Answered(answers, 2));
  Tick();
  // Both tasks come back, so the pool has grown from one to two. Taking one for "solo" below
  // leaves one.
  EXPECT_EQ(Loader().PooledBundleTasks(), 2u);
  // With the bundles closed, the same path needs a bundle task again. Otherwise the request would
  // be answered from the table and the pool left alone.
  AssetManager::UnloadAll(false);
  AssetManager::LoadAssetAsync("solo/a", Text(), Record(answers), std::any());
  Loader().CheckAssetLoadTask();
  EXPECT_EQ(Loader().PooledBundleTasks(), 1u) << "a pooled task was taken";
  ASSERT_TRUE(Answered(answers, 3));
  // The reused task last served another bundle, so this text also shows that nothing of its
  // earlier use leaks into the answer.
  EXPECT_EQ(answers[2].text, "solo:a");
}

TEST_F(LoaderTest, DumpAndUnloadAll) {
  SetUpBundles();
  auto a = AssetManager::LoadAsset("ui/a", Text());
  // The count gives the dump a value to show and is still held at the unload below, which has to
  // warn about it.
  a->Retain();
  // Keeping the object alive here lets the test ask whether it was destroyed after the loader has
  // let go of it.
  auto obj = a->AssetObject();
  AssetManager::Dump();
  const auto lines = log().Lines(LogLevel::Info);
  ASSERT_FALSE(lines.empty());
  // The dump is a single message with line breaks inside, so the last Info entry holds all of it.
  const std::string& dump = lines.back();
  EXPECT_NE(dump.find("_cachedAssetDict.count:1\nui/a : 1\n_cachedBundleDict.count:2\n"), std::string::npos) << dump;
  EXPECT_NE(dump.find("ui : 1\nRefIndex: 1/1, AssetPath: ui/a, RefCount: 1\n"), std::string::npos) << dump;
  EXPECT_NE(dump.find("base : 1\n"), std::string::npos) << dump;
  EXPECT_NE(dump.find("_loadedSceneBundleDict.count:0"), std::string::npos) << dump;

  AssetManager::UnloadAll(true);
  EXPECT_TRUE(obj->IsDestroyed());
  // The held record outlives the table it came from, but it no longer leads to an object. Holding
  // a count does not protect an asset from this call.
  EXPECT_FALSE(a->AssetObject());
  EXPECT_TRUE(Loader().CachedBundles().empty());
  // This list belongs to the engine and not to the loader, so it would also show a bundle that was
  // dropped from the table without being closed.
  EXPECT_TRUE(engine::AssetBundle::GetAllLoadedAssetBundles().empty());
  EXPECT_TRUE(log().ContainsFragment(LogLevel::Warning, "BundleRef :ui UnloadBundle refcount not zero but 1"));
  EXPECT_TRUE(AssetManager::LoadAsset("ui/a", Text())->AssetObject()) << "opens again";
}

// Every loaded record belongs to the open bundle of its name; nothing points at a closed one.
::testing::AssertionResult RecordsBoundToOpenBundles(AssetBundleLoader& loader) {
  for (const auto& [path, record] : loader.CachedAssets()) {
    auto open = loader.CachedBundles().find(record->BundleName());
    // The end check has to come first because the others dereference the iterator. Comparing the
    // records themselves, not just names, catches an asset still tied to the bundle record from
    // before a reload, which has the same name.
    if (open == loader.CachedBundles().end() || open->second != record->GetBundleRef() ||
        open->second->IsBundleUnloaded())
      return ::testing::AssertionFailure() << path << " is bound to a closed bundle";
  }
  return ::testing::AssertionSuccess();
}

// The update screen reloads the index after every applied patch, whatever is in flight: each
// pending request is answered from the reopened bundle, and what it hands out stays loaded.
TEST_F(LoaderTest, ReloadWithRequestsInFlight) {
  // Each stage carries the requests a little further before the reload interrupts them; "what"
  // names it in failure messages.
  struct Stage {
    const char* what;
    std::function<void()> advance;
  };
  const std::vector<Stage> stages = {
      {"queued", [] {}},
      {"bundles opening", [this] { Loader().CheckAssetLoadTask(); }},
      {"asset loading",
       [this] {
         // The wait ends as soon as the asset starts loading. Running on could answer the request
         // and leave nothing in flight for the reload.
         ASSERT_TRUE(TickUntil([&] {
           const BundleAssetLoadTask* task = Loader().FindAssetTask("ui/a");
           return task && task->_step == BundleAssetLoadTask::LoadStep::LoadingAsset;
         }));
       }},
  };
  SetUpBundles();
  for (const Stage& stage : stages) {
    SCOPED_TRACE(stage.what);
    std::vector<Answer> answers;
    // The callbacks keep their counts, which is what must hold the assets through the collections
    // further down.
    AssetManager::LoadAssetAsync("ui/a", Text(), Record(answers, /*retain=*/true), std::any());
    AssetManager::LoadAssetAsync("ui/b", Text(), Record(answers, /*retain=*/true), std::any());
    stage.advance();
    // An answer given this early would mean the reload no longer interrupts anything, and the
    // stage would prove nothing.
    ASSERT_TRUE(answers.empty());
    AssetManager::UnloadBundleAndReInit();
    ASSERT_TRUE(Answered(answers, 2));
    EXPECT_EQ(answers[0].text, "ui:a");
    EXPECT_EQ(answers[1].text, "ui:b");
    EXPECT_TRUE(RecordsBoundToOpenBundles(Loader()));
    // At sixty frames a second this is six seconds, time for collections to remove anything whose
    // count was lost in the reload.
    Tick(6 * 60);
    for (const char* path : {"ui/a", "ui/b"}) {
      auto ref = AssetManager::LoadAsset(path, Text());
      ASSERT_TRUE(ref && ref->AssetObject()) << path;
      // The 1 is what the callback retained. A 0 would mean the reload lost it, a 2 that the
      // interrupted request left its own count behind. Release then gives it back.
      EXPECT_EQ(ref->RefCount(), 1) << path;
      ref->Release();
    }
    EXPECT_TRUE(RecordsBoundToOpenBundles(Loader()));
    // The next stage asks for the same paths, and records left in the table would answer it at
    // once.
    AssetManager::UnloadAll(false);
  }
  // Both numbers are unsigned, so the sum is zero only when neither kind of task is left.
  EXPECT_EQ(Loader().PendingAssetTasks() + Loader().PendingBundleTasks(), 0u);
}

// A request whose path the reloaded index no longer knows is answered with nothing, and the
// error observer hears why.
TEST_F(LoaderTest, ReloadDroppingAPendingPath) {
  SetUpBundles();
  std::vector<std::pair<AssetLoadErrorType, std::string>> errors;
  AssetManager::SetAssetLoadExceptionObserver(
      [&](AssetLoadErrorType e, const std::string& m) { errors.emplace_back(e, m); });
  std::vector<Answer> answers;
  AssetManager::LoadAssetAsync("solo/a", Text(), Record(answers), std::any());
  // Expanding the request starts the open of "solo" before the index changes, which is the open
  // that has to be closed at the end.
  Loader().CheckAssetLoadTask();
  pack::BundlesConfig config;
  config.bundles = {TextBundle("base", {"a"})};
  // The new build goes to the writable folder and lists only "base", so the reload meets an index
  // without "solo/a".
  pack::BuildBundles(Content().string(), config, Outer().string());
  AssetManager::UnloadBundleAndReInit();
  ASSERT_TRUE(Answered(answers, 1));
  EXPECT_EQ(answers[0].text, "<none>");
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors[0].first, AssetLoadErrorType::AssetNotExist);
  EXPECT_EQ(errors[0].second, "AssetFromBundleLoader:Not Found asset: solo/a");
  EXPECT_TRUE(Loader().CachedAssets().empty());
  // The interrupted open needs some frames to finish before it can be closed, so the engine's list
  // is checked only after them.
  Tick(12);
  EXPECT_TRUE(engine::AssetBundle::GetAllLoadedAssetBundles().empty()) << "the open started before is closed";
}

// Sets up one bundle per situation: "remote" is missing but known to the service, "gone" is
// missing and unknown to it, "local" is present, and "user" is present but depends on "remote".
// Observers collect the reported errors and remote loads for the tests to compare.
class DownloadLoaderTest : public LoaderTest {
 protected:
  void SetUp() override {
    LoaderTest::SetUp();
    service = UseDownloadService();
    service->known = {"remote"};
    PutSetting(R"({"bundleLoaderSetting": {"useSubPackage": true}})");
    pack::BundlesConfig config;
    config.bundles = {TextBundle("remote", {"a", "b"}), TextBundle("user", {"a"}, {"remote"}),
                      TextBundle("local", {"a"}), TextBundle("gone", {"a"})};
    Build(config);
    // The bytes have to be read before the file is removed, since they are what a finished
    // download later puts in place.
    remoteBytes = ReadFile(BundleFile("remote"));
    fs::remove(BundleFile("remote"));
    fs::remove(BundleFile("gone"));
    // Init comes after the removals, so the index is loaded with "remote" and "gone" already
    // absent.
    AssetManager::Init();
    AssetManager::SetAssetLoadExceptionObserver(
        [this](AssetLoadErrorType e, const std::string& m) { errors.emplace_back(e, m); });
    AssetManager::SetAssetRemoteLoadObserver(
        [this](const std::string& path, const std::string& bundle, int32_t size, float, const std::string& err) {
          // The fields are joined as path|bundle|size|error, so a line ending in "|" is a load
          // without an error. The float is ignored.
          remote.push_back(path + "|" + bundle + "|" + std::to_string(size) + "|" + err);
        });
  }
  // The download lands in the writable folder and is reported from a worker thread.
  void Deliver(const std::string& bundle) {
    // The bytes written are those of "remote" whatever name is passed, so this fits that bundle
    // only. The file is written before the report so that it is there when the loader reacts.
    WriteFile(Outer() / AssetBundleUtils::RelativeBundlePath(bundle, true), remoteBytes);
    // Joining at once keeps the test in step: the report has been made when this returns, yet it
    // came from another thread.
    std::thread([this, bundle] { service->Finish(bundle); }).join();
  }
  // Set in SetUp and not deleted by this fixture.
  FakeDownloadService* service = nullptr;
  std::string remoteBytes;
  std::vector<std::pair<AssetLoadErrorType, std::string>> errors;
  std::vector<std::string> remote;
};

TEST_F(DownloadLoaderTest, MissingBundleIsDownloadedBeforeItOpens) {
  EXPECT_TRUE(service->carrier == false && service->background == true) << "the switches reach the service";
  std::vector<Answer> answers;
  AssetManager::LoadAssetAsync("remote/a", Text(), Record(answers), std::any());
  EXPECT_TRUE(service->requested.empty()) << "the request only queues";
  Loader().CheckAssetLoadTask();
  EXPECT_EQ(service->requested, std::vector<std::string>{"remote"});
  // A loading task is looked up again by name in each test; finished ones go back to the pool, so
  // a pointer should not be kept across frames.
  const AssetBundleLoadTask* task = Loader().FindBundleTask("remote");
  ASSERT_TRUE(task);
  EXPECT_TRUE(task->IsRemoteLoading());
  EXPECT_EQ(AssetManager::GetAssetStatus("remote/a", Text()), LocalAssetStatus::LocalNonExistent);

  // Synchronous loads never wait for a download: none, without an error line.
  log().Clear();
  EXPECT_FALSE(AssetManager::LoadAsset("remote/a", Text()));
  // The failed attempt still had an effect: it raised the waiting task from Normal to Immediately.
  EXPECT_EQ(Loader().FindAssetTask("remote/a")->Priority(), Priority::Immediately);
  EXPECT_FALSE(AssetManager::LoadAsset("remote/b", Text())) << "another asset of the bundle: no wait either";
  EXPECT_EQ(log().Count(LogLevel::Error), 0u);
  // A dependent opens now and holds the record the pending open fills.
  AssetRefPtr user = AssetManager::LoadAsset("user/a", Text());
  ASSERT_TRUE(user && user->AssetObject());
  EXPECT_EQ(AssetManager::GetAssetStatus("user/a", Text()), LocalAssetStatus::AsyncLoading)
      << "a dependency is still being opened although the bundle itself is open";
  EXPECT_EQ(AssetManager::GetAssetStatus("local/a", Text()), LocalAssetStatus::Ready);
  EXPECT_EQ(AssetManager::GetAssetStatus("nothing/x", Text()), LocalAssetStatus::NonExistent);

  // Half a second of frames without a delivery shows that the request waits for the download and
  // does not give up or answer empty.
  Tick(30);
  EXPECT_TRUE(answers.empty());
  Deliver("remote");
  ASSERT_TRUE(Answered(answers, 1));
  EXPECT_EQ(answers[0].text, "remote:a");
  ASSERT_EQ(remote.size(), 1u);
  // The one line belongs to the asynchronous request; the synchronous attempts on "remote/a" and
  // "remote/b" added none.
  EXPECT_EQ(remote[0], "remote/a|remote|1234|");
  EXPECT_TRUE(errors.empty());
  EXPECT_EQ(Loader().CachedBundles().at("remote")->RefCount(), 1) << "held by user";
  EXPECT_EQ(AssetManager::GetAssetStatus("user/a", Text()), LocalAssetStatus::Ready);
}

TEST_F(DownloadLoaderTest, BundleOutsideTheSubpackageFailsAtOnce) {
  std::vector<Answer> answers;
  AssetManager::LoadAssetAsync("gone/a", Text(), Record(answers), std::any());
  Loader().CheckAssetLoadTask();
  const AssetBundleLoadTask* task = Loader().FindBundleTask("gone");
  ASSERT_TRUE(task);
  // No frame has run, so the failure was decided while the request was expanded. The task is read
  // here, before later frames can recycle it.
  EXPECT_EQ(task->Step(), AssetBundleLoadTask::LoadStep::Done) << "finished inside the expanding pass";
  EXPECT_FALSE(task->IsRemoteLoading());
  EXPECT_EQ(task->ErrorMessage(), "gone in download failed, because it not in subpackage");
  EXPECT_TRUE(log().Contains(LogLevel::Error, "gone in download failed, because it not in subpackage"));
  ASSERT_TRUE(Answered(answers, 1));
  EXPECT_EQ(answers[0].text, "<none>");
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors[0].first, AssetLoadErrorType::Exception);
  ASSERT_EQ(remote.size(), 1u);
  EXPECT_EQ(remote[0], "gone/a|gone|0|gone in download failed, because it not in subpackage");
}

// The index found the file when it loaded; the open finds it gone and the bundle is fetched.
TEST_F(DownloadLoaderTest, BundleGoneSinceTheIndexLoadedIsDownloaded) {
  const std::string bytes = ReadFile(BundleFile("local"));
  fs::remove(BundleFile("local"));
  // The service learns of the bundle only after Init, so the outcome depends on what it knows when
  // the download is asked for.
  service->known.insert("local");
  std::vector<Answer> answers;
  AssetManager::LoadAssetAsync("local/a", Text(), Record(answers), std::any());
  // Unlike a bundle missing from the start, this one is found absent only when the open is tried,
  // so frames have to run before the download begins.
  ASSERT_TRUE(TickUntil([&] {
    const AssetBundleLoadTask* task = Loader().FindBundleTask("local");
    return task && task->IsRemoteLoading();
  }));
  EXPECT_EQ(log().Count(LogLevel::Error), 0u) << "a missing file is the download's to mend, not an error";
  Tick(5);
  EXPECT_TRUE(answers.empty());
  // Written by hand because Deliver would put the bytes of "remote" here.
  WriteFile(Outer() / AssetBundleUtils::RelativeBundlePath("local", true), bytes);
  std::thread([this] { service->Finish("local"); }).join();
  ASSERT_TRUE(Answered(answers, 1));
  EXPECT_EQ(answers[0].text, "local:a");
  EXPECT_TRUE(errors.empty());
}

TEST_F(DownloadLoaderTest, FailedDownloadReportsTheChunk) {
  std::vector<Answer> answers;
  AssetManager::LoadAssetAsync("remote/a", Text(), Record(answers), std::any());
  Loader().CheckAssetLoadTask();
  // The extra argument makes the fake service end the download with an error instead of a success.
  // No file is written.
  std::thread([this] { service->Finish("remote", 64); }).join();
  ASSERT_TRUE(Answered(answers, 1));
  EXPECT_EQ(answers[0].text, "<none>");
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors[0].first, AssetLoadErrorType::MD5Error) << "download errors carry over by value";
  EXPECT_EQ(errors[0].second, "remote in Chunk:chunk_7.bytes download failed. HttpError: CheckFail");
}

TEST_F(DownloadLoaderTest, SynchronousLoadOfAMissingBundleLeavesAPlaceholder) {
  const std::string path = BundleFile("remote");
  // No request is pending here, so the caller gets a record without an object. With a download
  // already under way the same call returns no record.
  AssetRefPtr ref = AssetManager::LoadAsset("remote/a", Text());
  ASSERT_TRUE(ref);
  EXPECT_FALSE(ref->AssetObject());
  EXPECT_TRUE(log().Contains(LogLevel::Info,
                             "[VexaSubpackage] sync load bundle, Try to download assetBundle " +
                                 (Outer() / AssetBundleUtils::RelativeBundlePath("remote", true)).string() + "."));
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors[0].first, AssetLoadErrorType::AssetSyncLoadBundleNotReady);
  EXPECT_EQ(errors[0].second, " LoadAsset:remote/a local bundle file remote not ready");
  // Holding the record keeps it readable after the table has dropped it.
  auto placeholder = Loader().CachedBundles().at("remote");
  EXPECT_TRUE(placeholder->IsDelayRelease());
  Tick(600);  // ten seconds of collections
  EXPECT_TRUE(Loader().CachedBundles().count("remote")) << "a placeholder outlives any number of collections";

  Deliver("remote");
  // The report came from another thread, and a frame lets the loader take it up and lift the
  // delay.
  Tick();
  EXPECT_FALSE(placeholder->IsDelayRelease());
  // Seven seconds at sixty frames a second. The ten seconds before left the entry in place, so it
  // is the finished download that makes it collectable.
  Tick(420);
  EXPECT_FALSE(Loader().CachedBundles().count("remote")) << "collected like any other bundle";
  AssetRefPtr again = AssetManager::LoadAsset("remote/a", Text());
  ASSERT_TRUE(again && again->AssetObject()) << "a later load opens the downloaded file";
}

}  // namespace
}  // namespace vexa::asset::test
