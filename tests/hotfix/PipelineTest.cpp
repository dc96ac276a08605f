// The whole pipeline on control-file chains served from 127.0.0.1: each decision branch, open
// times against the server clock, first-start archives, pre-download, declined patches, error
// prompts with restarts, half-applied patches and damaged or foreign archives.
#include <gtest/gtest.h>

#include <random>

#include "HotfixFixture.h"
#include "core/MD5Util.h"
#include "core/TimeUtil.h"
#include "hotfix/HotFixDownload.h"
#include "vfs/RedundantFileCheckSumInfo.h"

namespace vexa::hotfix::test {
namespace {

// Each step between these sets proves something different: 1.0 to 1.1 changes a.txt and adds
// b/b.txt, and 1.1 to 1.2 changes a.txt and lua/main.lua while b/b.txt stays as it was.
const Files kV1 = {{"a.txt", "a1"}, {"lua/main.lua", "print(1)"}};
const Files kV2 = {{"a.txt", "a2"}, {"lua/main.lua", "print(1)"}, {"b/b.txt", "b2"}};
const Files kV3 = {{"a.txt", "a3"}, {"lua/main.lua", "print(3)"}, {"b/b.txt", "b2"}};

// Unix seconds of 2030-01-01 00:00:00 UTC: a server clock far from the machine's.
constexpr int64_t k2030 = 1893456000;

// One row of the decision table. The prompts must match exactly and in order, so an extra question
// fails a case just as a missing one does.
struct DecisionCase {
  std::string name;
  // Sets up the chain (1.0 -> 1.1 -> 1.2 exist as patches; the case edits control files).
  std::function<void(HotfixTest&, nlohmann::json& config)> setup;
  // Replies to the Choice prompts, in the order they come up. The rows with only Confirm prompts
  // leave this empty.
  std::deque<bool> answers;
  std::vector<std::string> prompts;
  std::string version;
  // False for a run that must not hand over to the game; the test then also expects the store
  // address to have been opened.
  bool finishes = true;
};

// The braces pick the vector's iterator-range constructor, since string iterators cannot convert
// to byte elements.
std::vector<uint8_t> Bytes(const std::string& text) {
  return {text.begin(), text.end()};
}

class DecisionTest : public HotfixTest, public ::testing::WithParamInterface<DecisionCase> {};

// Both patches exist before setup runs, so a case can edit the 1.0 and 1.1 entries. Install comes
// after it, because setup may also change the config that gets installed.
TEST_P(DecisionTest, ChainIsDecidedAndApplied) {
  const DecisionCase& c = GetParam();
  Patch(kV1, kV2, "1.0", "1.1", HotFixType::Force);
  Patch(kV2, kV3, "1.1", "1.2", HotFixType::Recommend);
  auto config = BaseConfig();
  c.setup(*this, config);
  Install(kV1, config);
  std::vector<std::string> opened;
  HotfixPlatform::SetUrlOpener([&opened](const std::string& url) { opened.push_back(url); });
  Service().answers = c.answers;
  ASSERT_TRUE(RunUpdate());
  EXPECT_EQ(Service().prompts, c.prompts);
  EXPECT_EQ(Version(), c.version);
  EXPECT_EQ(Service().finished, c.finishes ? 1 : 0);
  // For 1.0 the expected set is empty and the loop below checks nothing; the a.txt check further
  // down covers that case.
  const Files& expected = c.version == "1.2" ? kV3 : c.version == "1.1" ? kV2 : Files{};
  // Files equal to the shipped ones are skipped, since a patch has no reason to bring them. At 1.1
  // this checks a.txt and b/b.txt but not lua/main.lua; at 1.2 it checks all three.
  for (const auto& [rel, text] : expected)
    if (!kV1.contains(rel) || kV1.at(rel) != text) {
      EXPECT_EQ(ReadFile(Outer() / rel), text) << rel;
    }
  // Start-up copies the shipped checksum index out; an applied patch replaces it with its own,
  // the only one that lists the patch's new file.
  const fs::path index = Outer() / "VexaSetting" / vfs::RedundantFileCheckSumInfo::RedundantFileCheckSumInfoFBName;
  std::string checkSum;
  // The exists test comes first so that a missing index counts as not placed instead of being
  // read.
  const bool patchIndexPlaced =
      fs::exists(index) &&
      vfs::RedundantFileCheckSumInfo::FromBuffer(Bytes(ReadFile(index))).TryGetCheckSum("b/b.txt", checkSum);
  EXPECT_EQ(fs::exists(Outer() / "a.txt"), c.version != "1.0");
  EXPECT_EQ(patchIndexPlaced, c.version != "1.0");
  // The one case that does not finish shows three store prompts but opens the address only twice,
  // so the count here is one less than its prompts.
  EXPECT_EQ(opened.size(), c.finishes ? 0u : 2u);
}

void Nothing(HotfixTest&, nlohmann::json&) {}

// In the first row one force prompt covers the whole chain: the recommended 1.2 behind the force
// patch is applied without a question of its own.
const DecisionCase kDecisions[] = {
    {"ForceThenRecommend", Nothing, {}, {"Confirm:ForceDownload"}, "1.2"},
    {"RecommendAccepted",
     [](HotfixTest& t, nlohmann::json&) {
       // The changed type turns the confirm into a choice, which is why this case needs an answer.
       t.EditEntry("1.0", {{"Type", 3}});
       // An empty control file for 1.1 ends the chain there; otherwise the 1.2 entry would still
       // follow.
       t.WriteControl("1.1", nlohmann::json::object());
     },
     {true},
     {"Choice:RecommendDownload"},
     "1.1"},
    {"RecommendDeclined",
     [](HotfixTest& t, nlohmann::json&) {
       // The 1.1 control file is left alone here, so the case also shows that declining the first
       // patch leaves the later one unapplied.
       t.EditEntry("1.0", {{"Type", 3}});
     },
     {false},
     {"Choice:RecommendDownload"},
     "1.0"},
    // The server's clock (2030) has passed the open time although the machine's has not.
    {"OpenByServerClock",
     [](HotfixTest& t, nlohmann::json&) {
       auto& d = t;
       d.control_->SetDate(k2030);
       // Once the machine's own date is past mid-2029, this case no longer tells the two clocks
       // apart.
       d.EditEntry("1.0", {{"OpenTime", "2029-06-01 00:00:00"}});
       d.WriteControl("1.1", nlohmann::json::object());
     },
     {},
     {"Confirm:ForceDownload"},
     "1.1"},
    // A force patch not open yet followed by an open one: both apply, in chain order.
    {"ClosedForceBeforeOpenRecommend",
     [](HotfixTest& t, nlohmann::json&) {
       auto& d = t;
       d.control_->SetDate(k2030);
       // The 1.1 entry stays in place, so an open patch lies behind the closed one. That is the
       // only difference from the next case, where the closed patch stands alone.
       d.EditEntry("1.0", {{"OpenTime", "2031-01-01 00:00:00"}});
     },
     {},
     {"Confirm:ForceDownload"},
     "1.2"},
    // Only a patch that opens later: the user is asked about a pre-download; the run ends.
    {"OnlyClosedAsksPreDownload",
     [](HotfixTest& t, nlohmann::json&) {
       auto& d = t;
       d.control_->SetDate(k2030);
       d.EditEntry("1.0", {{"OpenTime", "2031-01-01 00:00:00"}});
       // Without this the open 1.2 patch would follow, and the run would apply both patches
       // instead of asking about a pre-download.
       d.WriteControl("1.1", nlohmann::json::object());
     },
     {false},
     {"Choice:PreDownload"},
     "1.0"},
    {"StoreUpdateNeverEnds",
     [](HotfixTest& t, nlohmann::json&) {
       // The store entry sits behind a force patch, yet no ForceDownload prompt is expected and
       // the version stays 1.0: a required store update found further along the chain wins over
       // the patches before it.
       t.EditEntry("1.1", {{"Type", 1}, {"AppStoreUrl", "market://vexa"}});
     },
     {},
     {"Confirm:AppStoreDownload", "Confirm:AppStoreDownload", "Confirm:AppStoreDownload"},
     "1.0",
     false},
    {"StoreWithoutAddressIgnored",
     [](HotfixTest& t, nlohmann::json& config) {
       // With this setting a store entry that has no address is passed over, so the chain ends at
       // 1.1 and the patch before it is applied normally.
       config["ignoreEmptyAppStoreUrl"] = true;
       t.EditEntry("1.1", {{"Type", 1}});
     },
     {},
     {"Confirm:ForceDownload"},
     "1.1"},
    {"RecommendedStoreDeclinedThenPatches",
     [](HotfixTest& t, nlohmann::json&) {
       auto& d = t;
       // The store entry goes under its own key and the normal 1.1 entry stays usable, so after
       // the refusal both patches are applied and the version reaches 1.2.
       d.EditEntry("1.1",
                   {{"Type", 4}, {"TargetVersion", "2.0"}, {"SourceVersion", "1.1"}, {"AppStoreUrl", "market://v"}},
                   "AppRecommendPatchConfigData");
       // The store entry leads to 2.0, so that version gets an empty control file with nothing
       // further to follow.
       d.WriteControl("2.0", nlohmann::json::object());
     },
     {false},
     {"Choice:AppStoreRecommandDownload", "Confirm:ForceDownload"},
     "1.2"},
    // A testing entry is used by a test device only.
    {"TestingEntryOnTestDevice",
     [](HotfixTest& t, nlohmann::json& config) {
       config["testMode"] = 1;
       auto j = t.ReadControl("1.0");
       // The entry moves under TestingData and no normal one remains beside it, so reaching 1.1
       // proves that the testing entry was used.
       t.WriteControl("1.0", {{"TestingData", {{"PatchConfigData", j["PatchConfigData"]}}}});
       t.WriteControl("1.1", nlohmann::json::object());
     },
     {},
     {"Confirm:ForceDownload"},
     "1.1"},
    {"TestingEntryIgnoredOnlyNormal",
     [](HotfixTest& t, nlohmann::json& config) {
       // The 1.0 control file is the same as in the case above; only this mode differs, and the
       // entry is now passed over without any prompt.
       config["testMode"] = 2;
       auto j = t.ReadControl("1.0");
       t.WriteControl("1.0", {{"TestingData", {{"PatchConfigData", j["PatchConfigData"]}}}});
     },
     {},
     {},
     "1.0"},
    {"Missing404Ignored",
     [](HotfixTest& t, nlohmann::json& config) {
       // A missing control file for the current version then means that there is no update: the
       // run finishes at 1.0 with no error prompt.
       config["ignoreInit404Error"] = true;
       fs::remove(t.Cdn() / "1.0" / "1.0.json");
     },
     {},
     {},
     "1.0"},
};

// The row's name becomes part of the test name, so it must be unique and hold only letters, digits
// and underscores.
INSTANTIATE_TEST_SUITE_P(Hotfix, DecisionTest, ::testing::ValuesIn(kDecisions),
                         [](const auto& info) { return info.param.name; });

TEST_F(HotfixTest, ClosedHotfixStillFinishesHalfAppliedPatchWithoutServers) {
  const auto patch = Patch(kV1, kV2, "1.0", "1.1");
  auto config = BaseConfig();
  // Switching updates off stops the search for new patches, but must not leave an already started
  // one half applied.
  config["openHotfix"] = false;
  Install(kV1, config);
  // A patch whose unpacking was recorded and then interrupted (its archive is on disk).
  const std::string archive = (Outer() / "HotFixTemp/1.0/1.1_x.zip").string();
  fs::create_directories(fs::path(archive).parent_path());
  // The recorded task points at this file, and with no download allowed it is the only source for
  // the rest of the patch.
  fs::copy_file(patch.archivePath, archive);
  // A leftover from the interrupted unpack. Its content must not end up in a.txt, and the whole
  // temporary folder must be gone afterwards.
  WriteFile(Outer() / "HotFixTemp/UnzipTemp/a.txt.unzipTemp", "half");
  Service().ResVersion()->RecordUnfinishedUnzipTask("1.1", archive, Outer().string());
  // The record has to survive the restart, because the run below learns about the unfinished patch
  // from it alone.
  Restart();
  ASSERT_TRUE(RunUpdate());
  EXPECT_EQ(Version(), "1.1");
  EXPECT_EQ(ReadFile(Outer() / "a.txt"), "a2");
  EXPECT_EQ(ReadFile(Outer() / "b/b.txt"), "b2");
  EXPECT_FALSE(fs::exists(Outer() / "HotFixTemp/UnzipTemp"));
  EXPECT_TRUE(Service().ResVersion()->UnfinishedUnzipTasklist.empty());
  EXPECT_FALSE(fs::exists(archive));
  // No request at all: the unfinished patch is completed from local data, so it also works
  // offline.
  EXPECT_EQ(control_->requests(), 0);
  EXPECT_EQ(engine::Prefs::GetInt(HotfixService::kHasLaunchedGameKey, 0), 1);
}

TEST_F(HotfixTest, ChecksumMismatchPromptsAndRestartsUntilFixed) {
  const auto patch = Patch(kV1, kV2, "1.0", "1.1");
  // The archive itself stays intact; only the published checksum is wrong, so the download
  // succeeds and the verification fails.
  EditEntry("1.0", {{"PatchMd5", std::string(32, '0')}});
  Install(kV1, BaseConfig());
  int errors = 0;
  // Runs while the error prompt is up. The first call checks that nothing was applied, then
  // repairs the control file; returning true confirms the prompt, and any other error would be
  // declined.
  Service().onError = [this, &errors, &patch](HotfixError e) {
    EXPECT_FALSE(fs::exists(Outer() / "a.txt")) << "nothing is applied from an unverified archive";
    // The operator publishes the right checksum; the user confirms and the run restarts.
    if (++errors == 1) EditEntry("1.0", {{"PatchMd5", patch.md5}});
    return e == HotfixError::CheckFail;
  };
  ASSERT_TRUE(RunUpdate());
  // The second ForceDownload shows that a restart goes through the whole decision again. It has
  // to, because the corrected checksum is only found by reading the control file anew.
  EXPECT_EQ(Service().prompts,
            (std::vector<std::string>{"Confirm:ForceDownload", "ErrorConfirm:CheckFail", "Confirm:ForceDownload"}));
  EXPECT_EQ(Version(), "1.1");
  EXPECT_EQ(ReadFile(Outer() / "a.txt"), "a2");
}

// No answers are set, so the service's default replies apply: the download is accepted, or no
// download error could arise, and the error choice is declined. The failed patch was optional, so
// the error is a choice and the game may start at 1.0.
TEST_F(HotfixTest, OptionalPatchDownloadErrorDeclinedStartsTheGame) {
  Patch(kV1, kV2, "1.0", "1.1", HotFixType::Recommend);
  // Only the archive address is broken; the control files still load, so the failure comes at the
  // download step.
  EditEntry("1.0", {{"PatchPath", "1.0/gone.zip"}});
  Install(kV1, BaseConfig());
  ASSERT_TRUE(RunUpdate());
  EXPECT_EQ(Service().prompts, (std::vector<std::string>{"Choice:RecommendDownload", "ErrorChoice:DownloadError"}));
  EXPECT_EQ(Service().finished, 1);
  EXPECT_EQ(Version(), "1.0");
}

// A patch archive whose entry climbs out of the outer package, with a correct checksum.
TEST_F(HotfixTest, ForeignArchiveIsRefusedAndNothingIsWrittenOutside) {
  Patch(kV1, kV2, "1.0", "1.1");
  WriteControl("1.1", nlohmann::json::object());
  const fs::path evil = Cdn() / "1.0" / "evil.zip";
  // The first entry is harmless on purpose: a.txt must stay unwritten too, which shows that the
  // archive is refused as a whole and not entry by entry.
  pack::WriteZipArchive(evil.string(), {{"a.txt", "pwned"}, {"../../escaped.txt", "x"}});
  const int64_t size = static_cast<int64_t>(fs::file_size(evil));
  // Size and checksum match the file, so the download checks pass and only the unpacking can
  // refuse it.
  EditEntry(
      "1.0",
      {{"PatchPath", "1.0/evil.zip"}, {"PatchMd5", core::MD5Util::GetMD5FromFile(evil.string())}, {"PatchSize", size}});
  Install(kV1, BaseConfig());
  // Declining ends the run after one error, so the state checked below is the one the refusal left
  // behind.
  Service().onError = [](HotfixError e) {
    EXPECT_EQ(e, HotfixError::UnzipError);
    return false;
  };
  ASSERT_TRUE(RunUpdate());
  EXPECT_EQ(Service().prompts, (std::vector<std::string>{"Confirm:ForceDownload", "ErrorConfirm:UnzipError"}));
  EXPECT_EQ(Version(), "1.0");
  EXPECT_FALSE(fs::exists(Outer() / "a.txt"));
  // The entry climbs two folders, so the places above the outer package are searched as well.
  EXPECT_FALSE(fs::exists(persistentPath() / "escaped.txt"));
  EXPECT_FALSE(fs::exists(root_ / "escaped.txt"));
  // The damaged archive is dropped, so a restart fetches it again instead of failing on it.
  EXPECT_TRUE(Service().ResVersion()->UnfinishedUnzipTasklist.empty());
}

TEST_F(HotfixTest, ControlFileCannotPlaceTheArchiveOutsideHotFixTemp) {
  Patch(kV1, kV2, "1.0", "1.1");
  WriteControl("1.1", nlohmann::json::object());
  // Both versions are used in building the save path, so both try to climb out of the folder.
  EditEntry("1.0", {{"SourceVersion", "../../.."}, {"TargetVersion", "../x"}});
  Install(kV1, BaseConfig());
  auto entry = HFPatchConfigData::FromJson(ReadControl("1.0")["PatchConfigData"], "1.0.json");
  // Normalizing folds the dot-dot parts without touching the disk, so a path that climbs out loses
  // the expected prefix instead of hiding behind it.
  const std::string save = fs::path(entry.GetPatchSavePath()).lexically_normal().string();
  // Finding the prefix at position 0 is a starts-with test. The trailing slash matters: without it
  // a sibling such as HotFixTempX would also pass.
  EXPECT_EQ(save.rfind((Outer() / "HotFixTemp").string() + "/", 0), 0u) << save;
}

TEST_F(HotfixTest, FirstStartTakesTheAlternativeArchive) {
  const auto full = Patch(kV1, kV2, "1.0", "1.1");
  // The alternative archive carries more (say, content a fresh device lacks).
  Files fpFiles = kV2;
  // This file is only in the alternative archive, so its presence after the run tells which
  // archive was used.
  fpFiles["fp.txt"] = "first start";
  const auto fp = Patch(kV1, fpFiles, "1.0", "1.1fp");
  WriteControl("1.1", nlohmann::json::object());
  auto j = ReadControl("1.0");
  // One entry describes both archives with the same source and target version, so the version
  // record reads 1.1 whichever one is taken.
  j = nlohmann::json{{"PatchConfigData",
                      {{"Type", 2},
                       {"SourceVersion", "1.0"},
                       {"TargetVersion", "1.1"},
                       {"PatchMd5", full.md5},
                       {"PatchPath", full.patchPath},
                       {"PatchSize", full.size},
                       {"FpPatchMd5", fp.md5},
                       {"FpPatchPath", fp.patchPath},
                       {"FpPatchSize", fp.size}}}};
  WriteControl("1.0", j);
  Install(kV1, BaseConfig());
  ASSERT_TRUE(RunUpdate());
  EXPECT_EQ(Version(), "1.1");
  EXPECT_EQ(ReadFile(Outer() / "fp.txt"), "first start");
  // Once the game has started, the same entry means the normal archive.
  const auto entry = HFPatchConfigData::FromJson(j["PatchConfigData"], "1.0.json");
  EXPECT_FALSE(entry.UseFpPatchData());
  EXPECT_EQ(entry.GetPatchPath(), full.patchPath);
}

TEST_F(HotfixTest, NoVersionRecordIsConfirmedAndTheGameStarts) {
  Patch(kV1, kV2, "1.0", "1.1");
  Install(kV1, BaseConfig());
  // The record's folder cannot be created: a file stands in its place.
  WriteFile(Outer() / "HotFixTemp", "not a folder");
  // Confirms only this error. Unlike a failed checksum, confirming it does not restart the run:
  // one prompt is expected and the game starts unpatched.
  Service().onError = [](HotfixError e) { return e == HotfixError::NoResVersionData; };
  ASSERT_TRUE(RunUpdate());
  EXPECT_EQ(Service().prompts, std::vector<std::string>{"ErrorConfirm:NoResVersionData"});
  EXPECT_EQ(Service().finished, 1);
  EXPECT_FALSE(fs::exists(Outer() / "a.txt"));
}

TEST_F(HotfixTest, NotYetOpenPatchIsPreDownloadedInTheBackground) {
  const auto patch = Patch(kV1, kV2, "1.0", "1.1", HotFixType::Force, "2031-01-01 00:00:00");
  WriteControl("1.1", nlohmann::json::object());
  auto config = BaseConfig();
  // This setting replaces the pre-download question, so the run must show no prompt at all.
  config["autoPreDownload"] = true;
  Install(kV1, config);
  ASSERT_TRUE(RunUpdate());
  EXPECT_TRUE(Service().prompts.empty());
  EXPECT_EQ(Version(), "1.0");
  // The run is already over here while the download goes on. The pause and resume checks below
  // need it active, hence the assert.
  ASSERT_TRUE(HotfixService::IsPreDownloading());
  EXPECT_FALSE(HotfixService::IsPreDownloadPause());
  EXPECT_EQ(HotfixService::GetPredDownloadingVersions(), std::vector<std::string>{"1.1"});
  HotfixService::PausePreDownload();
  EXPECT_TRUE(HotfixService::IsPreDownloadPause());
  HotfixService::ResumePreDownload();
  EXPECT_FALSE(HotfixService::IsPreDownloadPause());
  auto entry = HFPatchConfigData::FromJson(ReadControl("1.0")["PatchConfigData"], "1.0.json");
  const std::string save = entry.GetPatchSavePath();
  ASSERT_TRUE(TickUntil([] { return !HotfixService::IsPreDownloading(); }, 4000, 1, 0.1));
  // The finished archive lies where a later run looks for it, whole and with the published
  // checksum.
  EXPECT_EQ(core::MD5Util::GetMD5FromFile(save), patch.md5);
  EXPECT_FALSE(fs::exists(Outer() / "a.txt")) << "a pre-download applies nothing";
}

TEST_F(HotfixTest, PreDownloadWaitsForLocalNetworkAndNeverStartsWithoutSpace) {
  Patch(kV1, kV2, "1.0", "1.1", HotFixType::Force, "2031-01-01 00:00:00");
  Install(kV1, BaseConfig());
  auto data = std::make_shared<HFPatchConfigData>(
      HFPatchConfigData::FromJson(ReadControl("1.0")["PatchConfigData"], "1.0.json"));
  // Default settings, so holding back on a carrier network is what happens unless the config says
  // otherwise.
  auto config = std::make_shared<HotfixLocalConfig>();
  // With no space reported the start is refused outright and the state stays Init, not merely
  // delayed.
  core::DiskUtils::SetAvailableSpacePlugin([](bool) { return 0; });
  EXPECT_FALSE(HotfixService::StartPreDownload({data}, config, {content_->BaseUrl()}));
  EXPECT_EQ(HotFixPreDownload::Instance().state(), HotFixPreDownload::State::Init);
  core::DiskUtils::SetAvailableSpacePlugin(nullptr);
  // Set before the second start: the call succeeds, but the download is held in WaitingToDownload
  // until the network changes.
  rt().SetReachability(engine::NetworkReachability::ReachableViaCarrierDataNetwork);
  ASSERT_TRUE(HotfixService::StartPreDownload({data}, config, {content_->BaseUrl()}));
  Tick(80, 0.05);  // 4 s on a carrier network: not allowed to start
  EXPECT_EQ(HotFixPreDownload::Instance().state(), HotFixPreDownload::State::WaitingToDownload);
  rt().SetReachability(engine::NetworkReachability::ReachableViaLocalAreaNetwork);
  ASSERT_TRUE(TickUntil([] { return HotFixPreDownload::Instance().state() == HotFixPreDownload::State::Complete; },
                        4000, 1, 0.1));
  EXPECT_TRUE(fs::exists(data->GetPatchSavePath()));
}

TEST_F(HotfixTest, FullDiskPromptWaitsUntilThereIsSpace) {
  Patch(kV1, kV2, "1.0", "1.1");
  WriteControl("1.1", nlohmann::json::object());
  Install(kV1, BaseConfig());
  core::DiskUtils::SetAvailableSpacePlugin([](bool) { return 0; });
  int full = 0;
  // The counter goes up only for HardDiskFull, because the tip is compared first. The first
  // reminder changes nothing, the second removes the fake disk, and the run then goes on without a
  // third.
  Service().onPrompt = [&full](HotfixTips tips) {
    // The user frees space after the second reminder.
    if (tips == HotfixTips::HardDiskFull && ++full == 2) core::DiskUtils::SetAvailableSpacePlugin(nullptr);
  };
  ASSERT_TRUE(RunUpdate());
  EXPECT_EQ(Service().prompts,
            (std::vector<std::string>{"Confirm:ForceDownload", "Confirm:HardDiskFull", "Confirm:HardDiskFull"}));
  EXPECT_EQ(Version(), "1.1");
}

// A file that cannot be replaced now is written beside it and moved into place at the next start.
TEST_F(HotfixTest, FileInUseIsMovedIntoPlaceAtTheNextStart) {
  Patch(kV1, kV2, "1.0", "1.1");
  WriteControl("1.1", nlohmann::json::object());
  Install(kV1, BaseConfig());
  // A non-empty folder named a.txt stands in for a file in use: no file can be renamed over it.
  WriteFile(Outer() / "a.txt" / "held", "in use");
  ASSERT_TRUE(RunUpdate());
  // The version moves on although a.txt is not in place yet; the rest of the patch counts as
  // applied and the file is owed to the next start.
  EXPECT_EQ(Version(), "1.1");
  EXPECT_EQ(ReadFile(Outer() / "b/b.txt"), "b2");
  fs::remove_all(Outer() / "a.txt");
  // No update runs after this, so the move must be done by the start-up itself.
  Restart();
  EXPECT_EQ(ReadFile(Outer() / "a.txt"), "a2");
}

// The events of a two-patch run, in order; a callback that throws stops nothing.
TEST_F(HotfixTest, RunReportsItsEvents) {
  Patch(kV1, kV2, "1.0", "1.1");
  Patch(kV2, kV3, "1.1", "1.2", HotFixType::Recommend);
  Install(kV1, BaseConfig());
  std::vector<std::string> events;
  auto& s = Service();
  s.RegistOnInit(HotfixService::InitEvent::Unique([&events](HotFixType t, const std::string& v) {
    events.push_back(std::string("Init ") + HotFixTypeName(t) + " " + v);
    // Thrown after the event is recorded. The second Init and the later events can only appear if
    // the run carries on past the exception.
    throw std::runtime_error("a script error");
  }));
  s.RegistOnDownloadStart(HotfixService::UrlsEvent::Unique(
      [&events](const std::vector<std::string>& urls) { events.push_back("DownloadStart " + urls.back()); }));
  s.RegistOnDownloadSuc(HotfixService::UrlsLongEvent::Unique(
      [&events](const std::vector<std::string>& urls, int64_t) { events.push_back("DownloadSuc " + urls.back()); }));
  s.RegistOnUnzipStart(
      HotfixService::StrEvent::Unique([&events](const std::string& v) { events.push_back("UnzipStart " + v); }));
  s.RegistOnUnzipSuc(HotfixService::StrLongEvent::Unique(
      [&events](const std::string& v, int64_t) { events.push_back("UnzipSuc " + v); }));
  ASSERT_TRUE(RunUpdate());
  const std::string base = content_->BaseUrl();
  // Both archives are fetched before either is unpacked, and success is reported once for the
  // batch with the last address. Unpacking then follows chain order, each patch ending before the
  // next begins.
  EXPECT_EQ(events, (std::vector<std::string>{
                        "Init Force 1.1", "Init Recommend 1.2", "DownloadStart " + base + "/1.0/1.0_1.1.zip",
                        "DownloadStart " + base + "/1.1/1.1_1.2.zip", "DownloadSuc " + base + "/1.1/1.1_1.2.zip",
                        "UnzipStart 1.1", "UnzipSuc 1.1", "UnzipStart 1.2", "UnzipSuc 1.2"}));
  EXPECT_EQ(Version(), "1.2");
  // A second run finds nothing to do and never reports a download.
  events.clear();
  // The counter adds up over runs, so it is cleared for the check below to mean this run alone.
  s.finished = 0;
  ASSERT_TRUE(RunUpdate());
  EXPECT_TRUE(events.empty());
  EXPECT_EQ(s.finished, 1);
}

TEST_F(HotfixTest, PreDownloadOnCarrierNetworkWaitsForLocalNetworkAndResumes) {
  Files big = kV2;
  std::mt19937 rng(3);
  std::string blob(300000, '\0');
  // Random bytes barely compress, so the archive stays large enough for the slow transfer to be
  // still running when the network changes. The fixed seed gives the same content each time.
  for (auto& c : blob) c = static_cast<char>(rng() & 0xff);
  big["big.bin"] = blob;
  const auto patch = Patch(kV1, big, "1.0", "1.1", HotFixType::Force, "2031-01-01 00:00:00");
  Install(kV1, BaseConfig());
  auto data = std::make_shared<HFPatchConfigData>(
      HFPatchConfigData::FromJson(ReadControl("1.0")["PatchConfigData"], "1.0.json"));
  content_->SetRate(40000);
  ASSERT_TRUE(HotfixService::StartPreDownload({data}, std::make_shared<HotfixLocalConfig>(), {content_->BaseUrl()}));
  auto& pre = HotFixPreDownload::Instance();
  ASSERT_TRUE(TickUntil([&pre] { return pre.state() == HotFixPreDownload::State::Downloading; }, 200, 1, 0.1));
  rt().SetReachability(engine::NetworkReachability::ReachableViaCarrierDataNetwork);
  // About 3.1 seconds of ticks, enough for the running download to notice the change and stop.
  Tick(31, 0.1);
  // A different state from WaitingToDownload, which is for a download that has not begun.
  EXPECT_EQ(pre.state(), HotFixPreDownload::State::WaitLocalAreaNetwork);
  // Zero lifts the rate limit, so the remainder arrives quickly.
  content_->SetRate(0);
  rt().SetReachability(engine::NetworkReachability::ReachableViaLocalAreaNetwork);
  ASSERT_TRUE(TickUntil([&pre] { return pre.state() == HotFixPreDownload::State::Complete; }, 4000, 1, 0.1));
  // The checksum covers the whole file, so a part lost or repeated around the pause would show.
  EXPECT_EQ(core::MD5Util::GetMD5FromFile(data->GetPatchSavePath()), patch.md5);
}

// The light query: kind and size of the next patch, and whether it only opens later. Asked
// before any run, it still starts from the shipped version.
TEST_F(HotfixTest, QueryTellsKindSizeAndWhetherThePatchOpensLater) {
  const auto patch = Patch(kV1, kV2, "1.0", "1.1");
  auto config = BaseConfig();
  // Needed by the last query, where the control file is gone; that must count as no patch and not
  // as an error.
  config["ignoreInit404Error"] = true;
  Install(kV1, config);
  // The starting values differ from a real answer, such as a size of -1, so a field left unset is
  // noticed.
  struct Answer {
    int calls = 0;
    HotFixType type = HotFixType::None;
    double size = -1;
    bool later = false;
  };
  auto query = [this](const std::string& customTarget) {
    // Shared with both callbacks, so a late answer still has somewhere to write if the wait below
    // gives up first.
    auto a = std::make_shared<Answer>();
    HotfixService::QueryHotfixInfo(
        [a](HotFixType t, double size, bool later) {
          ++a->calls;
          a->type = t;
          a->size = size;
          a->later = later;
        },
        [a](HotfixError e) {
          // Errors count as calls too, so a failed query ends the wait at once with a clear
          // message.
          ++a->calls;
          ADD_FAILURE() << HotfixErrorName(e);
        },
        "", customTarget, "");
    EXPECT_TRUE(TickUntil([a] { return a->calls > 0; }));
    return *a;
  };
  auto a = query("");
  EXPECT_EQ(a.type, HotFixType::Force);
  EXPECT_EQ(a.size, static_cast<double>(patch.size));
  EXPECT_FALSE(a.later);
  EXPECT_EQ(query("1.0").type, HotFixType::None) << "already at the asked-for version";
  // Edited between two queries: the new open time must show up, so an answer may not be reused
  // from the earlier one.
  EditEntry("1.0", {{"OpenTime", "2031-01-01 00:00:00"}});
  a = query("");
  EXPECT_EQ(a.type, HotFixType::Force);
  EXPECT_TRUE(a.later);
  fs::remove(Cdn() / "1.0" / "1.0.json");
  a = query("");
  EXPECT_EQ(a.calls, 1);
  EXPECT_EQ(a.type, HotFixType::None);
}

TEST_F(HotfixTest, StaleTempFilesOfOtherPatchesAreDeleted) {
  const fs::path folder = Outer() / "HotFixTemp/1.0";
  WriteFile(folder / "1.1_old_temp_0", "stale");
  WriteFile(folder / "1.1_abc_temp_0", "mine");
  // The argument is the final archive path, and the temporary files to keep share its name without
  // the extension. Both files here belong to target 1.1, so comparing the version alone would not
  // be enough.
  HotFixDownload::DeleteStaleTempFiles((folder / "1.1_abc.zip").string());
  EXPECT_FALSE(fs::exists(folder / "1.1_old_temp_0"));
  EXPECT_TRUE(fs::exists(folder / "1.1_abc_temp_0"));
}

}  // namespace
}  // namespace vexa::hotfix::test
