// The download service against a content server on 127.0.0.1: tag runs with split, restarts,
// pause, errors, leftovers of a killed run, urgent bundles by byte range, and the mends.
#include <fmt/format.h>

#include <atomic>
#include <mutex>

#include "SubpackageFixture.h"
#include "core/DiskUtils.h"
#include "support/Poll.h"
#include "vfs/VFileSystem.h"

namespace vexa::subpackage::test {

TEST_F(SubpackageTest, PackToolLaysOutChunksAndLeavesPackBundlesOutOfTheApp) {
  BuildDefault();
  const auto& chunks = result_.subpackage.chunks;
  // farm: farm_a..c end to end (12 KB < 16 KB), farm_big alone; town: town_a, the csv.
  ASSERT_EQ(chunks.size(), 4u);
  EXPECT_EQ(ChunkOf("farm_a").bundles.size(), 3u);
  EXPECT_EQ(ChunkOf("farm_big").bundles.size(), 1u);
  // Bundles lie back to back from offset 0. The urgent path relies on these offsets when it asks
  // for one bundle by byte range.
  for (const auto& c : chunks) {
    const std::string bytes = ReadFile(Cdn() / c.name);
    EXPECT_EQ(bytes.size(), c.size);
    // The parser returns a signed value, so the record's CRC is cast before the two are compared.
    EXPECT_EQ(SubPackageBundleInfoContainer::ParseChunkCrc(c.name), static_cast<int32_t>(c.crc32));
    uint32_t offset = 0;
    for (const auto& b : c.bundles) {
      EXPECT_EQ(b.offset, offset);
      offset += b.size;
    }
  }
  EXPECT_TRUE(fs::exists(Cdn() / result_.subpackage.chunkListName));
  // The index is in the app; the pack's bundles and file are not.
  EXPECT_TRUE(vfs::VFileSystem::ExistsFile("VexaSetting/SubpackageBundleInfo.fb"));
  EXPECT_FALSE(vfs::VFileSystem::ExistsFile("Data/town.csv"));
  EXPECT_FALSE(fs::exists(BundlePath("farm_a")));
  std::string where;
  EXPECT_FALSE(asset::AssetBundleUtils::TryGetAssetBundlePath("farm_a", where));
  // The first 32 characters of the chunk list's file name are what the asset manager reports as
  // its MD5.
  EXPECT_EQ(asset::AssetManager::GetChunkListMD5(), result_.subpackage.chunkListName.substr(0, 32));
  // The chunk list on the server is what CheckRemoteFileStatus probes.
  for (auto [code, expected] :
       {std::pair{0, asset::ChunkListStatus::Ready}, std::pair{404, asset::ChunkListStatus::MissingFile},
        std::pair{500, asset::ChunkListStatus::NetError}}) {
    // Code 0 sets no status, so the server answers with the real file.
    if (code) server_->SetStatus("/" + result_.subpackage.chunkListName, code);
    std::optional<asset::ChunkListStatus> status;
    asset::AssetManager::CheckRemoteFileStatus([&](asset::ChunkListStatus s) { status = s; });
    // The answer comes through a callback while frames run; the optional is fresh for each case,
    // so an earlier status cannot end the wait.
    ASSERT_TRUE(TickUntil([&] { return status.has_value(); }));
    EXPECT_EQ(*status, expected) << code;
    server_->ClearStatus();
  }
  // The size counts whole chunks: town needs only farm_a from the shared chunk, but farm_b and
  // farm_c are counted with it. The last chunk holds the csv.
  EXPECT_EQ(Service().GetTagSize("town"), ChunkOf("town_a").size + ChunkOf("farm_a").size + chunks.back().size);
  EXPECT_FALSE(asset::AssetManager::IsSubpackageReady("farm"));
}

TEST_F(SubpackageTest, RunDownloadsSplitsAndMarksEveryTag) {
  BuildDefault();
  std::vector<std::pair<std::string, bool>> tagReports;
  // Set before the run starts, so that the first "not ready" reports are seen as well.
  asset::AssetManager::SetSubPackageTagStatusObserver(
      [&](const std::string& tag, bool ready) { tagReports.emplace_back(tag, ready); });
  // An empty tag list asks for every tag in the index.
  Download({});
  ASSERT_TRUE(RunUntil(SubpackageState::Complete));
  EXPECT_EQ(Service().State(), SubpackageState::Idle);
  for (const auto& [name, text] : texts_) EXPECT_EQ(ReadAsset(name), text) << name;
  EXPECT_EQ(vfs::VFileSystem::ReadAllText("Data/town.csv"), "a,b,c\n1,2,3\n");
  // Each chunk was fetched once; the single-bundle chunk went straight to its bundle file.
  for (const auto& c : result_.subpackage.chunks) EXPECT_EQ(Requests(c.name), 1) << c.name;
  EXPECT_FALSE(fs::exists(Outer() / DownloadService::kTempChunkFolder));
  EXPECT_FALSE(fs::exists(BundlePath("farm_a") + ".tempChunk"));
  EXPECT_TRUE(asset::AssetManager::IsSubpackageReady("farm"));
  EXPECT_TRUE(asset::AssetManager::IsSubpackageReady("town"));
  EXPECT_TRUE(asset::AssetManager::IsSubpackageReady());
  // A ready tag leaves a mark file named after it, with the tag as its content.
  EXPECT_EQ(ReadFile(fs::path(DownloadService::ReadyTagFolderPath()) / "farm"), "farm");
  const auto& last = reports_.back();
  EXPECT_EQ(last.state, SubpackageState::Complete);
  // Progress only grows within the download phase and ends at the total.
  double prev = 0;
  // Other states are skipped because their numbers need not be on the same scale, as the (1, 1,
  // Ready) report further down shows.
  for (const auto& r : reports_)
    if (r.state == SubpackageState::Downloading) {
      EXPECT_GE(r.completed, prev);
      EXPECT_LE(r.completed, r.total);
      prev = r.completed;
    }
  // The tag reports are read two frames after completion. The set drops their order and repeats,
  // so only the fact that each one came is checked.
  Tick(2);
  std::set<std::pair<std::string, bool>> seen(tagReports.begin(), tagReports.end());
  EXPECT_TRUE(seen.count({"farm", false}) && seen.count({"farm", true}) && seen.count({"town", true}));
  // A second run with everything present reports (1, 1, Ready) and completes at once.
  reports_.clear();
  // The counters start from zero here, so a single request in the second run would show.
  server_->ResetCounters();
  Download({"farm"});
  ASSERT_TRUE(RunUntil(SubpackageState::Complete));
  EXPECT_EQ(server_->RequestCount(), 0);
  EXPECT_EQ(reports_.front().completed, 1);
  EXPECT_EQ(reports_.front().state, SubpackageState::Ready);
}

// The pack is whole only once every chunk is in, its other files too: with the town's file
// missing on the server the bundles alone make no ready pack, and once it arrives the pack is
// ready with no failed check on the way.
TEST_F(SubpackageTest, ThePackIsReadyOnlyOnceItsOtherFilesAreInToo) {
  BuildDefault();
  const std::string file = result_.subpackage.chunks.back().name;
  // The fault must hit the csv's chunk and not one with bundles, or the wait for all bundles below
  // could not end.
  ASSERT_FALSE(result_.subpackage.chunks.back().otherFile.empty());
  server_->SetStatus("/" + file, 404);
  Download({}, 1);
  ASSERT_TRUE(RunUntil(SubpackageState::Abort));
  // Abort may be reported before the last bundle is on disk, so each one is awaited. Only then
  // does a pack that is not ready prove that the csv is what holds it back.
  for (const auto& c : result_.subpackage.chunks)
    for (const auto& b : c.bundles) ASSERT_TRUE(TickUntil([&] { return fs::exists(BundlePath(b.name)); })) << b.name;
  // A few more frames give a wrong ready mark the time to appear before its absence is checked.
  Tick(3);
  EXPECT_FALSE(asset::AssetManager::IsSubpackageReady());
  EXPECT_FALSE(fs::exists(fs::path(DownloadService::ReadyTagFolderPath()) / DownloadService::kAllTagReadyMarkFile));

  server_->ClearStatus();
  reports_.clear();
  Download({});
  ASSERT_TRUE(RunUntil(SubpackageState::Complete));
  EXPECT_TRUE(asset::AssetManager::IsSubpackageReady());
  // The log is not cleared in between, so this covers the failed run as well as the resumed one.
  EXPECT_FALSE(log().ContainsFragment(engine::LogLevel::Error, "CheckSubpackageDataIntegrity failed"));
}

TEST_F(SubpackageTest, RequestsWhileDownloadingRestartOnlyForOtherTags) {
  BuildDefault();
  struct Case {
    std::vector<std::string> again;
    bool restarts;
  };
  // The comparison is by order too: the same two tags swaps into a restart when reversed, as does
  // a request for only one of them.
  for (const Case& c : std::vector<Case>{{{"farm", "town"}, false}, {{"town", "farm"}, true}, {{"town"}, true}}) {
    // The low rate keeps the first run in Downloading until the second request is made.
    server_->SetRate(20000);
    Download({"farm", "town"});
    ASSERT_TRUE(TickUntil([&] { return Service().State() == SubpackageState::Downloading; }));
    Download(c.again);
    // Read straight after the call, with no frame between: a restart has already set the state
    // back to Idle or Ready, while an ignored request leaves it at Downloading.
    EXPECT_EQ(Service().State() == SubpackageState::Idle || Service().State() == SubpackageState::Ready, c.restarts);
    server_->SetRate(0);
    reports_.clear();
    ASSERT_TRUE(RunUntil(SubpackageState::Complete));
    for (const std::string& tag : c.again) EXPECT_TRUE(Service().IsSubpackageReady(tag)) << tag;
    // Back to nothing on the device for the next case.
    Service().DownloadManager().ClearAllTasks();
    StopRuntime();
    fs::remove_all(persistentPath());
    Boot();
  }
}

TEST_F(SubpackageTest, ASecondRequestDuringPreparationRunsTheNewTags) {
  BuildDefault();
  // No frame runs between the two calls, so the second one finds the first still preparing.
  Download({"farm"});
  Download({"town"});
  ASSERT_TRUE(RunUntil(SubpackageState::Complete));
  EXPECT_TRUE(Service().IsSubpackageReady("town"));
  EXPECT_EQ(ReadAsset("town_a"), texts_["town_a"]);
  // Only farm uses this chunk, so zero requests show that the first request was replaced and not
  // merged.
  EXPECT_EQ(Requests(ChunkOf("farm_big").name), 0);
}

TEST_F(SubpackageTest, PauseThenResumeFinishesWithoutRefetchingCompleteChunks) {
  BuildDefault();
  // One slow thread leaves work open when the first bytes are complete, so the pause falls in the
  // middle of the run.
  server_->SetRate(30000);
  Download({"farm"}, 1);
  ASSERT_TRUE(TickUntil([&] { return Service().DownloadManager().CompleteSize() > 0; }));
  asset::AssetManager::PauseDownloading();
  // The pause takes effect inside the call: state and report are checked without a frame in
  // between.
  EXPECT_EQ(Service().State(), SubpackageState::Pause);
  EXPECT_EQ(reports_.back().state, SubpackageState::Pause);
  EXPECT_EQ(reports_.back().error, SubpackageError::Pause);
  server_->SetRate(0);
  Download({"farm"}, 1);
  ASSERT_TRUE(RunUntil(SubpackageState::Complete));
  for (const char* b : {"farm_a", "farm_b", "farm_c", "farm_big"}) EXPECT_EQ(ReadAsset(b), texts_[b]);
}

TEST_F(SubpackageTest, FailedRunsReportAbortWithTheirError) {
  BuildDefault();
  struct Case {
    const char* name;
    std::function<void()> fault;
    SubpackageError error;
  };
  const std::string big = ChunkOf("farm_big").name;
  // The check case counts the requests for its chunk, so it comes first: a transfer that an
  // earlier case's abort cut off may still reach the server's log after that case ended.
  const std::vector<Case> cases = {
      {"crc",
       [&] {
         // The damage keeps the file's name and size, so only the CRC can reveal it.
         std::string bytes = ReadFile(Cdn() / big);
         bytes[100] ^= 0x55;
         WriteFile(Cdn() / big, bytes);
       },
       SubpackageError::CheckFail},
      {"404", [&] { server_->SetStatus("/", 404); }, SubpackageError::HttpStatusCode404Error},
      {"disk full",
       [&] {
         // The replacement fails each write with ENOSPC, as a full disk would, without filling
         // one. It stays in the shared tuning until it is put back, so plainWrite is saved before
         // the first fault is set.
         http::CurlDownloader::Tuning().pwrite = [](int, const void*, size_t, off_t) -> ssize_t {
           errno = ENOSPC;
           return -1;
         };
       },
       SubpackageError::HardDiskFullError},
  };
  const std::string good = ReadFile(Cdn() / big);
  const auto plainWrite = http::CurlDownloader::Tuning().pwrite;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The counters are reset for each case, so the number of requests checked below belongs to
    // this fault alone.
    c.fault();
    reports_.clear();
    server_->ResetCounters();
    Download({"farm"});
    ASSERT_TRUE(RunUntil(SubpackageState::Abort));
    EXPECT_EQ(reports_.back().error, c.error);
    EXPECT_EQ(Service().State(), SubpackageState::Abort);
    // Bytes that fail their check are fetched again a few times, never split or kept.
    if (c.error == SubpackageError::CheckFail) {
      // One first fetch plus the retries; the bundle file must not exist, because bytes that
      // failed the check are not to reach it.
      EXPECT_EQ(Requests(big), 1 + DownloadService::kChunkCheckRetries);
      EXPECT_FALSE(fs::exists(BundlePath("farm_big")));
    }
    // All three faults are undone whichever was set, so each case and the final run start from a
    // sound server and a working write.
    server_->ClearStatus();
    WriteFile(Cdn() / big, good);
    http::CurlDownloader::Tuning().pwrite = plainWrite;
  }
  // The caller resumes by asking again.
  reports_.clear();
  Download({"farm"});
  ASSERT_TRUE(RunUntil(SubpackageState::Complete));
  EXPECT_EQ(ReadAsset("farm_big"), texts_["farm_big"]);
}

TEST_F(SubpackageTest, FreeSpaceDecidesWhetherTheDiskIsEnough) {
  BuildDefault();
  int64_t total = 0, complete = 0;
  asset::AssetManager::GetSubPackageSize(total, complete);
  EXPECT_EQ(total, result_.subpackage.bytes);
  EXPECT_EQ(complete, 0);
  // The division rounds down. If total and reserve came to 100.5 MiB, needMiB would be 100: 100
  // MiB free is too little, 101 is enough.
  const int64_t needMiB = (total + DownloadService::kDiskReserveBytes) / 1048576;
  core::DiskUtils::SetAvailableSpacePlugin([&](bool) { return static_cast<int32_t>(needMiB); });
  EXPECT_FALSE(asset::AssetManager::IsHardDiskEnough());
  core::DiskUtils::SetAvailableSpacePlugin([&](bool) { return static_cast<int32_t>(needMiB + 1); });
  EXPECT_TRUE(asset::AssetManager::IsHardDiskEnough());
}

TEST_F(SubpackageTest, BackgroundRunRetriesDownloadErrorsSilently) {
  BuildDefault();
  server_->SetStatus("/", 503);
  Download({"town"}, 1, true);
  // The service is polled directly, because a background run does not pass this Abort to the
  // callback and RunUntil would wait in vain.
  ASSERT_TRUE(TickUntil([&] { return Service().State() == SubpackageState::Abort; }, 3000, 1, 0.5));
  EXPECT_EQ(Service().Error(), SubpackageError::DownloadError);
  EXPECT_FALSE(Reported(SubpackageState::Abort));
  server_->ClearStatus();
  // No new request is made: the run has to start again by itself. Frames of half a second instead
  // of 1/60 let thirty times as much game time pass per frame.
  ASSERT_TRUE(RunUntil(SubpackageState::Complete, 0.5));
  EXPECT_FALSE(Reported(SubpackageState::Abort));
  EXPECT_EQ(ReadAsset("town_a"), texts_["town_a"]);
}

TEST_F(SubpackageTest, LeftoverChunkOfAKilledRunIsSplitNotDownloaded) {
  BuildDefault();
  const auto& multi = ChunkOf("farm_a");
  const auto& big = ChunkOf("farm_big");
  struct Case {
    bool damaged;
    int requests;
  };
  // The cases build on each other. In the first, farm_big is missing and is fetched once; it stays
  // on the device, so the second fetches only the damaged chunk.
  for (const Case& c : {Case{false, 0}, Case{true, 1}}) {
    std::string bytes = ReadFile(Cdn() / multi.name);
    // One flipped bit breaks the CRC while the size stays right, so the leftover has to be fetched
    // again.
    if (c.damaged) bytes[10] ^= 1;
    WriteFile(Outer() / DownloadService::kTempChunkFolder / multi.name, bytes);
    server_->ResetCounters();
    reports_.clear();
    Download({"farm"});
    ASSERT_TRUE(RunUntil(SubpackageState::Complete));
    EXPECT_EQ(Requests(multi.name), c.requests);
    EXPECT_EQ(Requests(big.name), c.damaged ? 0 : 1);
    for (const char* b : {"farm_a", "farm_b", "farm_c"}) EXPECT_EQ(ReadAsset(b), texts_[b]);
    // Only the three small bundles go, so their chunk is needed again. The tag's mark goes with
    // them, or it would still vouch for files that are gone.
    for (const char* b : {"farm_a", "farm_b", "farm_c"}) fs::remove(BundlePath(b));
    fs::remove(fs::path(DownloadService::ReadyTagFolderPath()) / "farm");
  }
}

TEST_F(SubpackageTest, TwoUrgentRequestsShareOneRangeTransferOfTheBundle) {
  BuildDefault();
  // An empty file is enough to turn the recording on. It is written before the reboot so that the
  // new runtime starts with it in place.
  WriteFile(Outer() / "VexaSetting/RecordLackingAssetsMode", "");
  Reboot();
  const auto& chunk = ChunkOf("farm_b");
  // Bundles lie in the order the tag lists them, so farm_b comes second, at an offset above 0.
  // That makes the range check below meaningful.
  const auto& slice = chunk.bundles[1];
  ASSERT_EQ(slice.name, "farm_b");
  // The callbacks may run on a transfer thread, so both they and the waiting test take the lock.
  std::mutex m;
  std::vector<int32_t> results;
  for (int i = 0; i < 2; ++i)
    Service().AddUrgentBundleDownloadTask("farm_b", [&](const std::string& name, int32_t error) {
      std::lock_guard lock(m);
      EXPECT_EQ(name, "farm_b");
      results.push_back(error);
    });
  ASSERT_TRUE(vexa::test::WaitUntil([&] {
    std::lock_guard lock(m);
    return results.size() == 2;
  }));
  EXPECT_EQ(results, (std::vector<int32_t>{0, 0}));
  const auto log = server_->RequestLog();
  ASSERT_EQ(log.size(), 1u);
  // A byte range includes its last byte, hence the - 1. With an offset of 3100 and a size of 5200
  // the request would read bytes=3100-8299.
  EXPECT_NE(log[0].find(fmt::format("bytes={}-{}", slice.offset, slice.offset + slice.size - 1)), std::string::npos)
      << log[0];
  EXPECT_EQ(server_->BytesServed(), slice.size);
  EXPECT_EQ(ReadAsset("farm_b"), texts_["farm_b"]);
  // Each request is recorded, even though the two shared one transfer.
  EXPECT_EQ(ReadFile(DownloadService::LackingAssetsFilePath()), "bundle=farm_b\nbundle=farm_b\n");
  // A bundle the index does not hold fails at once, inside the call.
  int32_t unknown = -1;
  Service().AddUrgentBundleDownloadTask("nope", [&](const std::string&, int32_t e) { unknown = e; });
  // Starting from -1, the value 4 shows that the callback ran before the call returned.
  EXPECT_EQ(unknown, 4);
}

TEST_F(SubpackageTest, LoaderFetchesAMissingBundleOnDemandWhileARunIsBusy) {
  BuildDefault();
  server_->SetRate(40000);
  // The run covers farm only and has a single slow thread, so town_a can arrive only through the
  // loader's own fetch.
  Download({"farm"}, 1);
  ASSERT_TRUE(TickUntil([&] { return Service().State() == SubpackageState::Downloading; }));
  std::string got;
  std::vector<std::string> remote;
  asset::AssetManager::SetAssetRemoteLoadObserver(
      [&](const std::string&, const std::string& bundle, int32_t, float, const std::string& error) {
        remote.push_back(bundle + ":" + error);
      });
  asset::AssetManager::LoadAssetAsync("town_a/a", engine::AssetType::Of<engine::TextAsset>(),
                                      [&](const asset::AssetRefPtr& ref, const std::any&) {
                                        if (ref)
                                          got = dynamic_cast<engine::TextAsset*>(ref->AssetObject().get())->text();
                                      },
                                      {});
  server_->SetRate(0);
  // The payload is never empty, so an empty string means that the load has not answered yet.
  ASSERT_TRUE(TickUntil([&] { return !got.empty(); }));
  EXPECT_EQ(got, texts_["town_a"]);
  ASSERT_TRUE(RunUntil(SubpackageState::Complete));
  EXPECT_EQ(ReadAsset("farm_big"), texts_["farm_big"]);
}

TEST_F(SubpackageTest, UnsafeTagsAndOtherFilePathsAreRefused) {
  BuildDefault();
  for (const std::string& tag :
       {std::string("../evil"), std::string("a/b"), std::string("a\\b"), std::string("x\0y", 3)}) {
    // A refused tag answers true, so the logged error is the only sign of the refusal.
    EXPECT_TRUE(Service().IsSubpackageReady(tag));
    EXPECT_TRUE(log().ContainsFragment(engine::LogLevel::Error, "is refused"));
  }
  // Joined to the mark folder, "../evil" would have put a mark file beside it.
  EXPECT_FALSE(fs::exists(fs::path(DownloadService::ReadyTagFolderPath()).parent_path() / "evil"));
  // The bad tag is dropped with an error and the rest of the request still runs.
  Download({"../evil", "town"});
  EXPECT_TRUE(log().Contains(engine::LogLevel::Error, "Tag is invalid:../evil"));
  ASSERT_TRUE(RunUntil(SubpackageState::Complete));
  EXPECT_TRUE(Service().IsSubpackageReady("town"));

  // An index (shadowed in the data folder) whose other file would land outside it.
  pack::ChunkRecord evil;
  // The data folder lies one level below the persistent path, so two steps up lead out of both.
  // The checks at the end look at either level.
  evil.otherFile = "../../escaped.txt";
  evil.name = std::string(32, 'e') + "_00000000.bytes";
  evil.size = 4;
  // The file really is on the server, so zero requests mean that the path was refused and not that
  // the download failed.
  WriteFile(Cdn() / evil.name, "evil");
  const auto& okChunk = result_.subpackage.chunks.back();
  const auto index = pack::BuildSubpackageIndex({{"bad", {0, 1}}}, {evil, okChunk}, "x_y");
  // Without the local copy the run has to fetch the csv, which shows that the refused entry does
  // not stop the good one beside it.
  fs::remove(Outer() / "Data/town.csv");
  WriteFile(Outer() / "VexaSetting/SubpackageBundleInfo.fb", std::string(index.begin(), index.end()));
  Reboot();
  reports_.clear();
  Download({"bad"});
  ASSERT_TRUE(RunUntil(SubpackageState::Complete));
  EXPECT_TRUE(log().ContainsFragment(engine::LogLevel::Error, "it would land outside the data folder"));
  EXPECT_EQ(Requests(evil.name), 0);
  EXPECT_FALSE(fs::exists(persistentPath() / ".." / "escaped.txt"));
  EXPECT_FALSE(fs::exists(persistentPath() / "escaped.txt"));
  EXPECT_EQ(vfs::VFileSystem::ReadAllText("Data/town.csv"), "a,b,c\n1,2,3\n");
}

}  // namespace vexa::subpackage::test

namespace vexa::subpackage::test {

TEST_F(SubpackageTest, LoaderObserversSeeOnDemandFetchesAndTheirErrors) {
  BuildDefault();
  std::vector<std::pair<asset::AssetLoadErrorType, std::string>> errors;
  asset::AssetManager::SetAssetLoadExceptionObserver(
      [&](asset::AssetLoadErrorType e, const std::string& m) { errors.emplace_back(e, m); });
  // A synchronous load of a missing bundle answers at once with a placeholder and fetches it.
  asset::AssetRefPtr ref = asset::AssetManager::LoadAsset("farm_c/a");
  // The reference itself is valid and only its object is empty, so callers have to test both.
  ASSERT_TRUE(ref);
  EXPECT_FALSE(ref->AssetObject());
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors[0].first, asset::AssetLoadErrorType::AssetSyncLoadBundleNotReady);
  ASSERT_TRUE(vexa::test::WaitUntil([&] { return fs::exists(BundlePath("farm_c")); }));
  // Only the slice of farm_c was served, not the whole chunk it shares with farm_a and farm_b.
  EXPECT_EQ(server_->BytesServed(), ChunkOf("farm_c").bundles[2].size);
  // The placeholder is released once the fetch has reported, and then collected.
  auto* loader = dynamic_cast<asset::AssetBundleLoader*>(asset::AssetManager::Loader());
  // The release depends on frames, unlike the file's arrival above. While the placeholder is
  // cached, a new load could still meet it, so the real read comes after.
  ASSERT_TRUE(TickUntil([&] { return !loader->CachedBundles().count("farm_c"); }));
  EXPECT_EQ(ReadAsset("farm_c"), texts_["farm_c"]);

  // A bundle whose chunk is gone: the error and the remote-load report name the chunk.
  server_->SetStatus("/" + ChunkOf("town_a").name, 404);
  std::vector<std::string> remote;
  asset::AssetManager::SetAssetRemoteLoadObserver(
      [&](const std::string& path, const std::string& bundle, int32_t size, float, const std::string& error) {
        remote.push_back(path + "|" + bundle + "|" + std::to_string(size) + "|" + error);
      });
  bool answered = false;
  asset::AssetManager::LoadAssetAsync(
      "town_a/a", engine::AssetType::Of<engine::TextAsset>(),
      [&](const asset::AssetRefPtr& r, const std::any&) { answered = !r || !r->AssetObject(); }, {});
  ASSERT_TRUE(TickUntil([&] { return answered; }));
  // The first entry is the synchronous load from above, so this failure adds exactly one more.
  ASSERT_EQ(errors.size(), 2u);
  EXPECT_EQ(errors[1].first, asset::AssetLoadErrorType::MissingFile);
  const std::string message = "town_a in Chunk:" + ChunkOf("town_a").name + " download failed. HttpError: MissingFile";
  EXPECT_EQ(errors[1].second, message);
  // This observer was set after the fetch of farm_c, so it holds the failed load alone. The size
  // reported is the bundle's, even though nothing arrived.
  ASSERT_EQ(remote.size(), 1u);
  EXPECT_EQ(remote[0], "town_a/a|town_a|" + std::to_string(ChunkOf("town_a").bundles[0].size) + "|" + message);
}

}  // namespace vexa::subpackage::test

namespace vexa::subpackage::test {

TEST_F(SubpackageTest, DamagedIndexMeansNoPacksAndTheGameRunsOn) {
  BuildDefault();
  // The length of 12 is given because the text holds zero bytes; without it the string would end
  // after the first byte.
  WriteFile(Outer() / "VexaSetting/SubpackageBundleInfo.fb", std::string("\x08\x00\x00\x00garbage!", 12));
  Reboot();
  EXPECT_EQ(Service().GetTagSize("farm"), 0);
  EXPECT_TRUE(log().Contains(engine::LogLevel::Error, "LoadSubPackageInfo failed!"));
  int32_t urgent = -1;
  Service().AddUrgentBundleDownloadTask("farm_a", [&](const std::string&, int32_t e) { urgent = e; });
  // The same code as for an unknown bundle: with no index loaded, no bundle is known.
  EXPECT_EQ(urgent, 4);
  Download({});
  // With no packs known, the run has nothing to fetch and still reports Complete, so a caller
  // waiting for it is not held up.
  ASSERT_TRUE(RunUntil(SubpackageState::Complete));
  EXPECT_EQ(server_->RequestCount(), 0);
  // A tag that no index describes counts as ready.
  EXPECT_TRUE(Service().IsSubpackageReady("farm"));
}

}  // namespace vexa::subpackage::test
