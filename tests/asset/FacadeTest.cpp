/*
 * Tests the static interface that a game calls, from its answers without a download service to
 * calls passed on to a fake one, and on to reference-keeping helpers, CDN addresses and
 * re-initialisation. Settings and the fake service are put in place first, then Init reads them,
 * and the tests call the manager and look at the log, the stored preferences or the record counts.
 * The last part runs a local HTTP server and asks it for the state of the remote chunk list.
 */
#include "AssetFixture.h"
#include "engine/Prefs.h"

namespace vexa::asset::test {
namespace {

using engine::LogLevel;

class FacadeTest : public AssetTest {
 protected:
  // The setting has to be on disk before Init, which picks it up; with an empty string the
  // defaults stay in force.
  void SetUpBundles(const std::string& setting = "") {
    if (!setting.empty()) PutSetting(setting);
    pack::BundlesConfig config;
    config.bundles = {TextBundle("b1", {"a", "b"})};
    Build(config);
    AssetManager::Init();
  }
  // The full warning text, since the tests look for this exact line in the log.
  static constexpr const char* kNoSub = "The setting \"useSubpackage\" is false, please check it.";
};

TEST_F(FacadeTest, DownloadCallsWithoutDownloadServiceWarnAndAnswerNeutrally) {
  SetUpBundles();
  ASSERT_TRUE(AssetManager::IsInited());
  // One row of the table below. The function makes the call and returns true if the answer was the
  // neutral one; calls without a result just return true. The flag says whether the warning about
  // the missing subpackage setting must appear.
  struct Call {
    const char* what;
    std::function<bool()> neutral;
    bool warns;
  };
  // Neutral means that a game without subpackages can carry on: readiness and disk space are
  // answered with true, sizes with 0 and the dictionary with null.
  const std::vector<Call> calls = {
      {"IsSubpackageReady()", [] { return AssetManager::IsSubpackageReady(); }, true},
      {"IsSubpackageReady(tag)", [] { return AssetManager::IsSubpackageReady("t"); }, true},
      {"IsHardDiskEnough", [] { return AssetManager::IsHardDiskEnough(); }, true},
      {"GetTagSize", [] { return AssetManager::GetTagSize("t") == 0; }, true},
      {"GetSizeToDownloadOfTag", [] { return AssetManager::GetSizeToDownloadOfTag("t") == 0; }, true},
      {"CalcUnCompleteChunkSizeForTag", [] { return AssetManager::CalcUnCompleteChunkSizeForTag("t") == 0; }, true},
      {"GetTag2SizeDic", [] { return !AssetManager::GetTag2SizeDic(); }, true},
      {"PauseDownloading",
       [] {
         AssetManager::PauseDownloading();
         return true;
       },
       true},
      {"SetLimitSpeed",
       [] {
         AssetManager::SetLimitSpeed(10);
         return true;
       },
       true},
      {"SetSucNotificationStr",
       [] {
         AssetManager::SetSucNotificationStr("s");
         return true;
       },
       true},
      {"DownloadSubpackageBundles",
       [] {
         AssetManager::DownloadSubpackageBundles(2, nullptr, {"t"}, false);
         return true;
       },
       true},
      {"DownloadSubpackageInBackground",
       [] {
         AssetManager::DownloadSubpackageInBackground(1, nullptr, {}, true);
         return true;
       },
       true},
      {"SetCarrierDataNetworkDownloading",
       [] {
         AssetManager::SetCarrierDataNetworkDownloading(true);
         return true;
       },
       true},
      {"GetSubPackageSize",
       [] {
         // Both start at -1, so a result of 0 proves that the call wrote them.
         int64_t t = -1, c = -1;
         AssetManager::GetSubPackageSize(t, c);
         return t == 0 && c == 0;
       },
       false},
      {"GetCarrierDataNetworkDownloadingAllowed",
       [] { return AssetManager::GetCarrierDataNetworkDownloadingAllowed(); }, false},
      {"IsBackgroundDownloadAllowed", [] { return AssetManager::IsBackgroundDownloadAllowed(); }, false},
      {"IsSupportBackgroundDownload", [] { return AssetManager::IsSupportBackgroundDownload(); }, false},
      {"IsObservingAsset", [] { return !AssetManager::IsObservingAsset(); }, false},
  };
  for (const Call& c : calls) {
    SCOPED_TRACE(c.what);
    // Cleared for each row, so a warning can only come from the call being tested.
    log().Clear();
    EXPECT_TRUE(c.neutral());
    // An equality checks both directions: a warning that is missing fails, and so does one that
    // isn't expected.
    EXPECT_EQ(log().Contains(LogLevel::Warning, kNoSub), c.warns);
  }
  // The row for SetCarrierDataNetworkDownloading passed true, which has to be kept as 1 even
  // though the call also warned.
  EXPECT_EQ(engine::Prefs::GetInt(AssetBundleLoaderSetting::kAllowCarrierKey, -1), 1) << "stored before the warning";
  AssetManager::SetSubPackageTagStatusObserver([](const std::string&, bool) {});
  EXPECT_TRUE(log().Contains(LogLevel::Warning, "Asset Not enable subpackage"));
  // There is no neutral text for a checksum, so this call throws instead of warning.
  EXPECT_THROW(AssetManager::GetChunkListMD5(), InvalidOperationException);
}

// Runs without Init: these settings go straight to the platform side and don't need a loader.
TEST_F(FacadeTest, KeepAliveAndNotificationSettingsReachThePlatform) {
  // Colour parts are limited to 0 to 255, so 300 becomes 255, -5 becomes 0 and 128 stays.
  AssetManager::SetNotificationSmallIcon("ic_dl", "drawable", 300, -5, 128);
  // Without an icon name the download notifications keep theirs; the keep-alive service is told.
  AssetManager::SetNotificationSmallIcon("", "drawable", 1, 2, 3);
  // A volume outside 0 to 1 is reported as an error; this one also leaves no line in the Info log.
  AssetManager::SetKeepAliveMusicVolum(1.5f);
  AssetManager::SetCustomKeepAliveMusicClips({"a.ogg"});
  // The whole Info log is compared, so an extra line, or a second notification line for the empty
  // name, would fail the test.
  EXPECT_EQ(log().Lines(LogLevel::Info),
            (std::vector<std::string>{"[KeepAlive] SetNotificationSmallIcon: ic_dl drawable 255 0 128",
                                      "[Notification] SetNotificationSmallIcon: ic_dl drawable 255 0 128",
                                      "[KeepAlive] SetNotificationSmallIcon:  drawable 1 2 3"}));
  EXPECT_TRUE(log().Contains(LogLevel::Error, "[KeepAlive] Music Volume Must Between 0 and 1, Cur Value:1.5"));
}

TEST_F(FacadeTest, ForwardsToTheDownloadService) {
  // Must come before SetUpBundles, because Init is where the manager takes up the service and
  // hands it the carrier setting.
  FakeDownloadService* service = UseDownloadService();
  SetUpBundles(R"({"bundleLoaderSetting": {"useSubPackage": true, "isCarrierDataNetworkDownloadAllowed": true}})");
  EXPECT_TRUE(service->carrier);
  // The fake's answers differ from the neutral ones above, false instead of true and 7 instead of
  // 0, so they can't come from the fallback.
  EXPECT_FALSE(AssetManager::IsSubpackageReady("t"));
  EXPECT_FALSE(AssetManager::IsHardDiskEnough());
  EXPECT_EQ(AssetManager::GetTagSize("t"), 7);
  EXPECT_EQ(AssetManager::GetTag2SizeDic()->at("tag1"), 10);
  int64_t total = 0, complete = 0;
  AssetManager::GetSubPackageSize(total, complete);
  EXPECT_EQ(total, 100);
  EXPECT_EQ(complete, 40);
  // The checksum is the part of the list's file name before the underscore:
  // d41d8cd9_chunklist.json gives d41d8cd9.
  EXPECT_EQ(AssetManager::GetChunkListMD5(), "d41d8cd9");
  // Without an underscore there is no such part to cut out, and the call throws rather than return
  // the whole name.
  service->chunkListName = "nounderscore";
  EXPECT_THROW(AssetManager::GetChunkListMD5(), ArgumentOutOfRangeException);
  AssetManager::SetCarrierDataNetworkDownloading(false);
  EXPECT_FALSE(service->carrier);
  EXPECT_FALSE(log().Contains(LogLevel::Warning, kNoSub));
}

TEST_F(FacadeTest, BackgroundDownloadNeedsSupport) {
  SetUpBundles(R"({"bundleLoaderSetting": {"isSupportBackgroundDownload": false}})");
  // The wish is overruled by the setting: true is asked for, but 0 is stored and an error logged.
  AssetManager::SetAllowDownloadInBackground(true);
  EXPECT_EQ(engine::Prefs::GetInt(AssetBundleLoaderSetting::kAllowBackgroundKey, -1), 0);
  EXPECT_TRUE(log().ContainsFragment(LogLevel::Error, "Cur APP Don't Support Background Download"));
  EXPECT_FALSE(AssetManager::IsBackgroundDownloadAllowed());
  EXPECT_FALSE(AssetManager::IsSupportBackgroundDownload());
}

TEST_F(FacadeTest, CdnUrls) {
  SetUpBundles();
  // A reference into the live settings, so each check below sees what the last call left there.
  auto& urls = AssetManager::AssetSetting()->bundleLoaderSetting.remoteURL;
  // The text is split at semicolons and empty parts are kept, so two in a row leave an empty entry
  // between the addresses.
  AssetManager::SetCdnUrl(std::string("http://a;;http://b"));
  EXPECT_EQ(urls, (std::vector<std::string>{"http://a", "", "http://b"}));
  AssetManager::SetCdnUrl(std::string("single"));
  EXPECT_EQ(urls, std::vector<std::string>{"single"});
  // The two overloads refuse empty input differently: an empty string throws, while an empty list
  // logs an error and leaves the old addresses in place.
  EXPECT_THROW(AssetManager::SetCdnUrl(std::string()), ArgumentNullException);
  AssetManager::SetCdnUrl(std::vector<std::string>{});
  EXPECT_TRUE(log().Contains(LogLevel::Error, "Urls cannot be null or empty."));
  EXPECT_EQ(urls, std::vector<std::string>{"single"});
  AssetManager::SetCdnUrl(std::vector<std::string>{"x", "y"});
  EXPECT_EQ(urls, (std::vector<std::string>{"x", "y"}));
  // Emptied through the reference, as SetCdnUrl would refuse an empty list. The status check then
  // has no address to ask and throws.
  urls.clear();
  EXPECT_THROW(AssetManager::CheckRemoteFileStatus([](ChunkListStatus) {}), ArgumentOutOfRangeException);
}

TEST_F(FacadeTest, ObjectApiKeepsOneReferencePerObject) {
  SetUpBundles();
  // GetAsset returns the bare object and takes one reference for each call, which UnuseAsset gives
  // back by looking up the record of that object.
  auto obj = AssetManager::GetAsset("b1/a", Text());
  ASSERT_TRUE(obj);
  // LoadAsset hands out the record without retaining it, so the 1 seen here belongs to GetAsset
  // alone.
  auto record = AssetManager::LoadAsset("b1/a", Text());
  EXPECT_EQ(record->RefCount(), 1);
  EXPECT_EQ(AssetManager::GetAsset("b1/a").get(), obj.get());
  EXPECT_EQ(record->RefCount(), 2);
  AssetManager::UnuseAsset(obj.get());
  AssetManager::UnuseAsset(obj.get());
  EXPECT_EQ(record->RefCount(), 0);
  EXPECT_EQ(log().Count(LogLevel::Error), 0u);
  // One call too many: the object is no longer listed as in use, so an error is logged and the
  // count stays at 0.
  AssetManager::UnuseAsset(obj.get());
  EXPECT_TRUE(log().Contains(LogLevel::Error, "UnuseAsset error not found asset"));
  EXPECT_EQ(record->RefCount(), 0);

  std::shared_ptr<engine::Object> async;
  AssetManager::GetAssetAsyncUrgent(
      "b1/b", [&](const std::shared_ptr<engine::Object>& o, const std::any&) { async = o; }, std::any());
  ASSERT_TRUE(TickUntil([&] { return async != nullptr; }));
  EXPECT_EQ(AssetManager::LoadAsset("b1/b")->RefCount(), 1) << "kept by the adapter";
  AssetManager::UnuseAsset(async.get());
  EXPECT_EQ(AssetManager::LoadAsset("b1/b")->RefCount(), 0);
}

TEST_F(FacadeTest, LoadOperationsHoldTheirAsset) {
  SetUpBundles();
  int completed = 0;
  // The operation retains its asset when the load completes and gives the reference back when it
  // is disposed.
  auto op = AssetManager::CreateAssetLoadOperation("b1/a", Text(), [&](AssetLoadOperation&) { ++completed; });
  EXPECT_TRUE(op->keepWaiting());
  ASSERT_TRUE(TickUntil([&] { return !op->keepWaiting(); }));
  EXPECT_EQ(completed, 1);
  ASSERT_TRUE(op->AssetRef());
  EXPECT_EQ(op->AssetRef()->RefCount(), 1);
  // Copied first, because the operation forgets its record on Dispose and the count could not be
  // read through it.
  auto record = op->AssetRef();
  op->Dispose();
  // The second Dispose must do nothing; it may not give back another reference.
  op->Dispose();
  EXPECT_EQ(record->RefCount(), 0);
  EXPECT_FALSE(op->AssetRef());

  auto urgent = AssetManager::CreateAssetLoadOperationUrgent("b1/b", Text(), nullptr);
  // The task is looked up before any tick, while it is still waiting, since a finished one would
  // no longer be found.
  ASSERT_TRUE(Loader().FindAssetTask("b1/b"));
  EXPECT_EQ(Loader().FindAssetTask("b1/b")->Priority(), BundleAssetLoadTask::LoadPriority::High);
  ASSERT_TRUE(TickUntil([&] { return urgent->IsDone(); }));
  // This pointer keeps the record readable after the operation is gone; it doesn't add to the
  // reference count.
  auto held = urgent->AssetRef();
  urgent.reset();  // dropping an undisposed operation disposes it
  EXPECT_EQ(held->RefCount(), 0);
}

TEST_F(FacadeTest, ReInitAfterAnUpdateReadsTheNewIndex) {
  SetUpBundles();
  auto before = AssetManager::LoadAsset("b1/a", Text());
  ASSERT_TRUE(before);
  // An update ships a new bundle and index into the writable folder.
  pack::BundlesConfig config;
  config.bundles = {TextBundle("b1", {"a", "b"}), TextBundle("b3", {"new"})};
  pack::BuildBundles(Content().string(), config, Outer().string());
  // The new files are on disk, but the manager still uses the index it read at Init, so the asset
  // is unknown until the re-initialisation below.
  EXPECT_FALSE(AssetManager::LoadAsset("b3/new", Text()));
  AssetManager::UnloadBundleAndReInit();
  auto after = AssetManager::LoadAsset("b3/new", Text());
  ASSERT_TRUE(after && after->AssetObject());
}

}  // namespace
}  // namespace vexa::asset::test

#include "http/ContentServer.h"

namespace vexa::asset::test {
namespace {

// The server outlives the runtime, so its keep-alive connections are closed before it stops.
class RemoteStatusTest : public FacadeTest {
 protected:
  // A member rather than a local in the test, because locals are destroyed when the body ends,
  // before TearDown, while members last until the fixture itself is destroyed.
  std::unique_ptr<http::ContentServer> server_;
};

TEST_F(RemoteStatusTest, RemoteChunkListStatus) {
  FakeDownloadService* service = UseDownloadService();
  SetUpBundles(R"({"bundleLoaderSetting": {"useSubPackage": true}})");
  // The file takes the name the service gives, so the first request finds it.
  WriteFile(root_ / "cdn" / service->chunkListName, "chunks");
  http::ContentServerOptions options;
  options.root = (root_ / "cdn").string();
  server_ = std::make_unique<http::ContentServer>(options);
  http::ContentServer& server = *server_;
  server.Start();
  std::vector<ChunkListStatus> seen;
  // Sets the address under test as the first of two, asks once and ticks until one more answer has
  // come in.
  auto check = [&](const std::string& base) {
    AssetManager::SetCdnUrl(std::vector<std::string>{base, "http://127.0.0.1:1"});
    const size_t before = seen.size();
    AssetManager::CheckRemoteFileStatus([&](ChunkListStatus s) { seen.push_back(s); });
    EXPECT_TRUE(TickUntil([&] { return seen.size() > before; }, 3000));
  };
  check(server.BaseUrl());
  // The server still runs but has no file of this name, which must be told apart from a server
  // that can't be reached.
  service->chunkListName = "absent_list.json";
  check(server.BaseUrl());
  check("http://127.0.0.1:1");  // nothing listens there
  EXPECT_EQ(seen, (std::vector<ChunkListStatus>{ChunkListStatus::Ready, ChunkListStatus::MissingFile,
                                                ChunkListStatus::NetError}));
  // The state is asked for with HEAD, so the server sends no file content.
  EXPECT_NE(server.RequestLog().front().find("HEAD /d41d8cd9_chunklist.json"), std::string::npos);
}

}  // namespace
}  // namespace vexa::asset::test
