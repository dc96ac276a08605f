/*
 * Tests what a mount does to the writable outer package at launch: it records the build, cleans up
 * after an app update or on a clear request, and copies listed shipped files out. Preferences
 * carry the state between launches: the last build seen, the build whose copy is complete, and a
 * pending clear. A test sets up an archive, outer files and preferences, mounts, and then looks at
 * the files, the preferences, the log and the returned flag. Restarting the runtime stands for a
 * new launch. Hooks have to be set after the runtime starts and before the mount that is to use
 * them.
 */
#include <gtest/gtest.h>

#include "VfsFixture.h"
#include "core/VexaFramework.h"
#include "engine/Prefs.h"
#include "vfs/OuterPackage.h"
#include "vfs/RedundantFileCheckSumInfo.h"
#include "vfs/VFileSystem.h"

namespace vexa::vfs::test {
namespace {

using core::VexaLaunchErrorFlag;
using engine::LogLevel;
using engine::Prefs;

class OuterPackageTest : public VfsTest {
 protected:
  // Without rows the checksum index option is left unset, which is not the same as asking for an
  // empty index.
  static pack::PackOptions Build(const std::string& id, std::vector<pack::ChecksumRow> rows = {}) {
    pack::PackOptions o;
    o.buildId = id;
    if (!rows.empty()) o.checksumIndex = std::move(rows);
    return o;
  }
  // The second parameter lets the same code write the temporary index that the clean-up compares
  // with the outer one.
  void WriteOuterIndex(const std::vector<pack::ChecksumRow>& rows,
                       const std::string& rel = "VexaSetting/RedundantFileCheckSumInfoFB") {
    auto bytes = pack::BuildChecksumIndex(rows);
    PutOuter(rel, std::string(bytes.begin(), bytes.end()));
  }
  bool OuterHas(const std::string& rel) const { return fs::exists(Outer() / rel); }
};

TEST_F(OuterPackageTest, FirstLaunchRecordsTheBuildAndDeletesNothing) {
  // No build is recorded yet, so the mount has no earlier build to clean up after and these files
  // stay.
  PutOuter("stray.txt", "s");
  PutOuter("Other/x.txt", "x");
  Pack(Build("b1", {{"Bundles/a.bundle", Md5("a")}}));
  EXPECT_EQ(Mount(), VexaLaunchErrorFlag::None);
  EXPECT_EQ(Prefs::GetString(OuterPackage::kPrebuildGUIDKey), "b1");
  EXPECT_TRUE(OuterHas("stray.txt"));
  EXPECT_TRUE(OuterHas("Other/x.txt"));
  // The shipped checksum index was copied out, and the copy is recorded for this build.
  EXPECT_TRUE(OuterHas("VexaSetting/RedundantFileCheckSumInfoFB"));
  EXPECT_EQ(Prefs::GetString(OuterPackage::kCopyFileFromInner2OuterKey), "b1");
}

TEST_F(OuterPackageTest, SameBuildRelaunchedTouchesNothing) {
  Pack(Build("b1", {{"Bundles/a.bundle", Md5("a")}}));
  Mount();
  RestartRuntime();
  PutOuter("stray.txt", "s");
  // Removing the copy makes a repeated copy visible: if the mount copied again, the file would be
  // back.
  fs::remove(Outer() / "VexaSetting/RedundantFileCheckSumInfoFB");
  EXPECT_EQ(Mount(), VexaLaunchErrorFlag::None);
  EXPECT_TRUE(OuterHas("stray.txt"));
  EXPECT_FALSE(OuterHas("VexaSetting/RedundantFileCheckSumInfoFB"));  // the copy preference already matches
}

TEST_F(OuterPackageTest, OverwriteInstallKeepsOnlyStillExpectedDownloads) {
  Pack(Build("b1"));
  Mount();
  PutOuter("Bundles/keep.bundle", "keep");
  PutOuter("Bundles/sub/changed.bundle", "old");
  PutOuter("Bundles/shipped.bundle", "ship");
  PutOuter("Bundles/unlisted.bundle", "u");
  PutOuter("Patch/x.lua", "x");
  PutOuter("root.txt", "r");
  // A download survives when this index and the new build's index agree on its sum and the archive
  // does not ship it. That leaves keep.bundle; unlisted.bundle has no row in either index. The row
  // with backslashes has to match its file too.
  WriteOuterIndex({{"Bundles/keep.bundle", Md5("keep")},
                   {"Bundles\\sub\\changed.bundle", Md5("old")},
                   {"Bundles/shipped.bundle", Md5("ship")}});
  // The new build still expects keep and shipped as they are, wants other content for changed,
  // and ships shipped itself.
  Put("Bundles/shipped.bundle", "ship");
  EXPECT_EQ(Reinstall(Build("b2", {{"Bundles/keep.bundle", Md5("keep")},
                                   {"Bundles/sub/changed.bundle", Md5("new")},
                                   {"Bundles/shipped.bundle", Md5("ship")}})),
            VexaLaunchErrorFlag::None);
  EXPECT_TRUE(OuterHas("Bundles/keep.bundle"));
  EXPECT_FALSE(OuterHas("Bundles/sub/changed.bundle"));
  // Inside a retained folder files are removed but subfolders stay, even empty ones. Patch is not
  // retained and disappears as a whole.
  EXPECT_TRUE(fs::is_directory(Outer() / "Bundles/sub"));
  EXPECT_FALSE(OuterHas("Bundles/shipped.bundle"));
  EXPECT_FALSE(OuterHas("Bundles/unlisted.bundle"));
  EXPECT_FALSE(OuterHas("Patch"));
  EXPECT_FALSE(OuterHas("root.txt"));
  EXPECT_EQ(Prefs::GetString(OuterPackage::kPrebuildGUIDKey), "b2");
  // The new build's index was copied out again.
  const auto index = pack::BuildChecksumIndex({{"Bundles/keep.bundle", Md5("keep")},
                                               {"Bundles/sub/changed.bundle", Md5("new")},
                                               {"Bundles/shipped.bundle", Md5("ship")}});
  EXPECT_EQ(ReadFile(Outer() / "VexaSetting/RedundantFileCheckSumInfoFB"), std::string(index.begin(), index.end()));
}

TEST_F(OuterPackageTest, OverwriteInstallWithoutOuterIndexEmptiesRetainedFoldersExceptHookedFiles) {
  Pack(Build("b1"));
  Mount();
  PutOuter("Bundles/a.bundle", "a");
  PutOuter("Bundles/deep/b.bundle", "b");
  // Done step by step instead of through Reinstall, because the hooks below must be set between
  // the runtime's start and the mount.
  StopRuntime();
  // The new build lists a.bundle with the right sum, yet the file goes: without an outer index
  // there is nothing to compare that sum with.
  Pack(Build("b2", {{"Bundles/a.bundle", Md5("a")}}));
  StartRuntime();
  const std::string retained = (Outer() / "Bundles/deep/b.bundle").string();
  OuterPackage::_retainCacheFileFunc().push_back([retained] { return std::vector<std::string>{retained}; });
  // A hook that throws must not discard the paths returned by the first one, nor make the mount
  // report an error.
  OuterPackage::_retainCacheFileFunc().push_back([]() -> std::vector<std::string> { throw vexa::Exception("hook"); });
  EXPECT_EQ(Mount(), VexaLaunchErrorFlag::None);
  EXPECT_FALSE(OuterHas("Bundles/a.bundle"));
  EXPECT_TRUE(OuterHas("Bundles/deep/b.bundle"));
  EXPECT_TRUE(fs::is_directory(Outer() / "Bundles"));
}

// Puts the name of a retained folder into the path above the outer root. Cutting the full path at
// its first "Bundles" would give "Bundles/files/OuterPackage/Bundles/keep.bundle", which matches
// no index row, and the file would be deleted.
class BundlesInPersistentPath : public OuterPackageTest {
 protected:
  void Configure(engine::RuntimeConfig& config) override {
    // The base goes first so that it cannot overwrite the path set on the next line.
    OuterPackageTest::Configure(config);
    config.persistentDataPath = (root_ / "com.vexa.Bundles" / "files").string();
  }
  // Repeats the folder chosen in Configure, so the two have to change together.
  fs::path Outer() const { return root_ / "com.vexa.Bundles/files/OuterPackage"; }
};

TEST_F(BundlesInPersistentPath, RetainedFolderNameEarlierInThePathDoesNotShiftRelativePaths) {
  Pack(Build("b1"));
  Mount();
  WriteFile(Outer() / "Bundles/keep.bundle", "keep");
  auto bytes = pack::BuildChecksumIndex({{"Bundles/keep.bundle", Md5("keep")}});
  WriteFile(Outer() / "VexaSetting/RedundantFileCheckSumInfoFB", std::string(bytes.begin(), bytes.end()));
  EXPECT_EQ(Reinstall(Build("b2", {{"Bundles/keep.bundle", Md5("keep")}})), VexaLaunchErrorFlag::None);
  EXPECT_TRUE(fs::exists(Outer() / "Bundles/keep.bundle"));
}

TEST_F(OuterPackageTest, OverwriteInstallDeletesHalfReplacedFilesOfTheTempIndex) {
  Pack(Build("b1"));
  Mount();
  PutOuter("Bundles/torn.bundle", "torn");
  PutOuter("Bundles/done.bundle", "done");
  WriteOuterIndex({{"Bundles/torn.bundle", Md5("old")}, {"Bundles/done.bundle", Md5("done")}});
  // A differing sum in the two indexes marks a file whose replacement was cut short. torn.bundle
  // has "old" against "torn" and goes; done.bundle has equal sums and is judged by the usual
  // rules.
  WriteOuterIndex({{"Bundles/torn.bundle", Md5("torn")}, {"Bundles/done.bundle", Md5("done")}},
                  "VexaSetting/RedundantFileCheckSumInfoFB_Temp");
  // The new build expects both; torn differs between outer and temp index, so it goes anyway.
  Reinstall(Build("b2", {{"Bundles/torn.bundle", Md5("old")}, {"Bundles/done.bundle", Md5("done")}}));
  EXPECT_FALSE(OuterHas("Bundles/torn.bundle"));
  EXPECT_TRUE(OuterHas("Bundles/done.bundle"));
}

TEST_F(OuterPackageTest, FailedDeletionDuringOverwriteInstallIsReportedAndTheBuildStillRecorded) {
  Pack(Build("b1"));
  Mount();
  PutOuter("Patch/locked.lua", "l");
  PutOuter("Patch/free.lua", "f");
  StopRuntime();
  Pack(Build("b2"));
  StartRuntime();
  // Fails for one file and really deletes the others, which shows that the clean-up carries on
  // after a failure.
  OuterPackage::RemoveFileFunc() = [](const std::string& path, std::string& error) {
    if (path.find("locked") != std::string::npos) {
      error = "Permission denied";
      return false;
    }
    return fs::remove(path);
  };
  // The failure is returned, but the build is recorded all the same, so the next launch sees an
  // unchanged build. A failed clear request behaves differently and stays pending.
  EXPECT_EQ(Mount(), VexaLaunchErrorFlag::COVERLY_INSTALLATION_ERROR);
  EXPECT_TRUE(OuterHas("Patch/locked.lua"));
  EXPECT_FALSE(OuterHas("Patch/free.lua"));
  EXPECT_TRUE(log().ContainsFragment(LogLevel::Error, "locked.lua failed: Permission denied"));
  EXPECT_EQ(Prefs::GetString(OuterPackage::kPrebuildGUIDKey), "b2");
}

TEST_F(OuterPackageTest, ClearRequestEmptiesTheOuterPackageAndCopiesShippedFilesAgain) {
  Put("VexaSetting/BuildinSetting/FileSystemSettingConfig.json", R"({"InnerToOuterFileList":["lua/boot.lua"]})");
  Put("lua/boot.lua", "boot");
  Pack(Build("b1"));
  Mount();
  ASSERT_EQ(ReadFile(Outer() / "lua/boot.lua"), "boot");
  PutOuter("Bundles/a.bundle", "a");
  PutOuter("Bundles/sub/b.bundle", "b");
  PutOuter("lua/boot.lua", "patched");
  // The request is just a preference: it takes effect at the next mount, which removes the key
  // once the clear has succeeded.
  Prefs::SetInt(OuterPackage::kClearOutPackageFilesKey, 1);
  RestartRuntime();
  int afterClear = 0;
  // The first callback throws to show that the second one is still called, exactly once, and that
  // the mount still reports no error.
  OuterPackage::_afterClearOuterPackageFunc().push_back([]() { throw vexa::Exception("first target fails"); });
  OuterPackage::_afterClearOuterPackageFunc().push_back([&afterClear] { ++afterClear; });
  EXPECT_EQ(Mount(), VexaLaunchErrorFlag::None);
  EXPECT_EQ(afterClear, 1);
  EXPECT_FALSE(OuterHas("Bundles/a.bundle"));
  EXPECT_FALSE(OuterHas("Bundles/sub/b.bundle"));
  // The clear deletes files and leaves the folders standing.
  EXPECT_TRUE(fs::is_directory(Outer() / "Bundles/sub"));
  EXPECT_FALSE(Prefs::HasKey(OuterPackage::kClearOutPackageFilesKey));
  // The build has not changed since the first mount, so it is the clear that causes this second
  // copy.
  EXPECT_EQ(ReadFile(Outer() / "lua/boot.lua"), "boot");  // copied out again in the same launch
}

TEST_F(OuterPackageTest, FailedClearIsRetriedAtTheNextLaunch) {
  Pack(Build("b1"));
  Mount();
  PutOuter("x.txt", "x");
  Prefs::SetInt(OuterPackage::kClearOutPackageFilesKey, 1);
  RestartRuntime();
  // Names x.txt for deletion so that the failing remover below is sure to be called.
  OuterPackage::_forceDeleteFileFunc().push_back(
      [this] { return std::vector<std::string>{(Outer() / "x.txt").string()}; });
  OuterPackage::RemoveFileFunc() = [](const std::string&, std::string& error) {
    error = "busy";
    return false;
  };
  EXPECT_EQ(Mount(), VexaLaunchErrorFlag::CLEAR_OUTPACKAGE_ERROR);
  EXPECT_TRUE(Prefs::HasKey(OuterPackage::kClearOutPackageFilesKey));
  // The restart drops the failing remover, so the request that is still pending now succeeds and
  // its key is removed.
  RestartRuntime();
  EXPECT_EQ(Mount(), VexaLaunchErrorFlag::None);
  EXPECT_FALSE(OuterHas("x.txt"));
  EXPECT_FALSE(Prefs::HasKey(OuterPackage::kClearOutPackageFilesKey));
}

TEST_F(OuterPackageTest, CopyOfAMissingInnerFileIsRetriedNextLaunch) {
  // Shipped files to copy out come from two places: paths listed in the settings, and JSON files
  // below VexaSetting that hold further paths.
  Put("VexaSetting/BuildinSetting/FileSystemSettingConfig.json",
      R"({"InnerToOuterFileList":["lua/boot.lua"],"InnerToOuterJsonList":["copy.json"]})");
  Put("VexaSetting/copy.json", R"(["lua/more.lua","lua/absent.lua"])");
  Put("lua/boot.lua", "boot");
  Put("lua/more.lua", "more");
  Pack(Build("b1"));
  Mount();
  EXPECT_TRUE(log().Contains(LogLevel::Error, "Try Copy File(lua/absent.lua) To OuterPackage,But It's Not Exist."));
  EXPECT_EQ(ReadFile(Outer() / "lua/more.lua"), "more");
  // One absent file is enough to leave the copy unrecorded, although the others were copied. The
  // next launch then goes through the list again.
  EXPECT_FALSE(Prefs::HasKey(OuterPackage::kCopyFileFromInner2OuterKey));
}

TEST_F(OuterPackageTest, LeftoverCopyTempIsReplacedAndOnlyACompleteCopyTakesTheName) {
  Put("VexaSetting/BuildinSetting/FileSystemSettingConfig.json", R"({"InnerToOuterFileList":["lua/boot.lua"]})");
  // 5000 bytes take chunks of 2048, 2048 and 904, so the copy has to handle a last chunk that is
  // not full.
  Put("lua/boot.lua", std::string(5000, 'k'));  // several 2048-byte chunks
  Pack(Build("b1"));
  PutOuter("lua/boot.lua.copyTemp", "half-written garbage from a killed copy");
  Mount();
  EXPECT_EQ(ReadFile(Outer() / "lua/boot.lua"), std::string(5000, 'k'));
  EXPECT_FALSE(OuterHas("lua/boot.lua.copyTemp"));

  // A source that ends early leaves the destination as it was (same build, copy not yet done).
  Prefs::DeleteKey(OuterPackage::kCopyFileFromInner2OuterKey);
  pack::PackOptions o = Build("b1");
  // The index promises 100 bytes while the content file has 3, so the copy runs dry partway.
  // Writing to a temporary name first is what keeps "previous" intact.
  o.rawEntries["assets/_vfileIndexV2.fb"] =
      pack::BuildFileIndex({{"_vfileContent0.bytes", {{"lua/boot.lua", 0, 100}}}});
  o.rawEntries["assets/_vfileContent0.bytes"] = {'n', 'e', 'w'};
  PutOuter("lua/boot.lua", "previous");
  Reinstall(o);
  EXPECT_EQ(ReadFile(Outer() / "lua/boot.lua"), "previous");
  EXPECT_TRUE(log().ContainsFragment(LogLevel::Error, "CopyFromInternal: lua/boot.lua,"));
  // The copy stays unrecorded, so the next launch tries again.
  EXPECT_FALSE(Prefs::HasKey(OuterPackage::kCopyFileFromInner2OuterKey));
}

// A build that ships no checksum index still records its copy, and records it on disk at once:
// a kill before the next save must not copy the list again over a patched file.
TEST_F(OuterPackageTest, CopyWithoutChecksumIndexIsRecordedAtOnceAndNeverRevertsAPatch) {
  Put("VexaSetting/BuildinSetting/FileSystemSettingConfig.json", R"({"InnerToOuterFileList":["lua/boot.lua"]})");
  Put("lua/boot.lua", "shipped");
  pack::PackOptions o = Build("b1");
  o.writeChecksumIndex = false;
  Pack(o);
  PutOuter("lua/boot.lua", "patched by an old build");  // no copy recorded yet: it is replaced once
  Mount();
  EXPECT_EQ(ReadFile(Outer() / "lua/boot.lua"), "shipped");
  EXPECT_EQ(Prefs::GetString(OuterPackage::kCopyFileFromInner2OuterKey), "b1");
  // Killed right after the mount: only what reached the disk survives.
  const std::string prefsOnDisk = ReadFile(persistentPath() / Prefs::kFileName);
  PutOuter("lua/boot.lua", "patched");
  StopRuntime();
  // Puts the file back as it was right after the mount. Had the copy been recorded only in memory,
  // the next mount would overwrite "patched" with "shipped".
  WriteFile(persistentPath() / Prefs::kFileName, prefsOnDisk);
  StartRuntime();
  Mount();
  EXPECT_EQ(ReadFile(Outer() / "lua/boot.lua"), "patched");
}

// A damaged outer settings file must not stop every launch: it is logged with its path, the
// shipped settings apply, and the clean-up completes (so the next launch is a plain one).
TEST_F(OuterPackageTest, DamagedOuterSettingsFallBackToTheShippedOnesAndTheCleanUpCompletes) {
  Put("VexaSetting/BuildinSetting/FileSystemSettingConfig.json", R"({"RetainFileDirectoryList":["Keep"]})");
  // Both ways into the clean-up read the settings, so both are tried with the damaged file.
  for (const bool clearRequest : {false, true}) {
    SCOPED_TRACE(clearRequest ? "clear request" : "app update");
    Pack(Build("b1"));
    Mount();
    // The JSON ends inside its array and cannot be parsed. It names the same key as the shipped
    // settings, whose "Keep" has to apply instead.
    PutOuter("VexaSetting/BuildinSetting/FileSystemSettingConfig.json", "{\"RetainFileDirectoryList\": [");
    PutOuter("Keep/a.bundle", "a");
    PutOuter("Patch/x.lua", "x");
    if (clearRequest) {
      Prefs::SetInt(OuterPackage::kClearOutPackageFilesKey, 1);
      RestartRuntime();
      EXPECT_EQ(Mount(), VexaLaunchErrorFlag::None);
      EXPECT_FALSE(Prefs::HasKey(OuterPackage::kClearOutPackageFilesKey));
    } else {
      EXPECT_EQ(Reinstall(Build("b2")), VexaLaunchErrorFlag::None);
      EXPECT_EQ(Prefs::GetString(OuterPackage::kPrebuildGUIDKey), "b2");
    }
    EXPECT_TRUE(log().ContainsFragment(LogLevel::Error,
                                       (Outer() / "VexaSetting/BuildinSetting/FileSystemSettingConfig.json").string()));
    EXPECT_FALSE(OuterHas("Patch/x.lua"));
    EXPECT_TRUE(fs::is_directory(Outer() / "Keep"));  // the shipped settings' retained folder
    // Takes the second pass back to a first launch: without this, files and preferences of the
    // update case would reach the clear case.
    fs::remove_all(Outer());
    Prefs::DeleteAll();
    RestartRuntime();
  }
}

// Paths of the temporary index come with patch archives; folder links inside the outer package
// may point anywhere. Neither lets the clean-up delete a file outside the outer root.
TEST_F(OuterPackageTest, CleanUpDeletesNothingOutsideTheOuterRoot) {
  Pack(Build("b1"));
  Mount();
  // The outer package sits directly below the persistent path, so "../victim.txt" in an index
  // points at this file.
  WriteFile(persistentPath() / "victim.txt", "v");
  WriteFile(root_ / "elsewhere/precious.txt", "p");
  WriteFile(root_ / "elsewhere2/precious.txt", "p");
  // Bundles is a retained folder whose contents get cleaned, and Patch is one that gets removed.
  // Linking both checks that neither kind of deletion follows a link.
  fs::create_directory_symlink(root_ / "elsewhere", Outer() / "Bundles");
  fs::create_directory_symlink(root_ / "elsewhere2", Outer() / "Patch");
  // The sums differ between the two indexes, which would mark the file as half replaced and have
  // it deleted if the path were not refused first.
  WriteOuterIndex({{"../victim.txt", Md5("old")}});
  WriteOuterIndex({{"../victim.txt", Md5("new")}}, "VexaSetting/RedundantFileCheckSumInfoFB_Temp");
  Reinstall(Build("b2"));
  EXPECT_EQ(ReadFile(persistentPath() / "victim.txt"), "v");
  EXPECT_TRUE(log().ContainsFragment(LogLevel::Error, "Refused path \"../victim.txt\""));
  EXPECT_EQ(ReadFile(root_ / "elsewhere/precious.txt"), "p");
  EXPECT_EQ(ReadFile(root_ / "elsewhere2/precious.txt"), "p");
  EXPECT_FALSE(fs::exists(fs::symlink_status(Outer() / "Patch")));  // the link itself is removed
}

// The copy list comes from the archive: an entry leading out of the data folder is refused, on
// every mount, and does not hold back the record of the copy.
TEST_F(OuterPackageTest, CopyListEntriesLeavingTheOuterPackageAreRefused) {
  // A refused entry differs from an absent file, which leaves the copy unrecorded. It would be
  // refused again at every launch, so waiting for it would repeat the copy of the whole list each
  // time.
  Put("VexaSetting/BuildinSetting/FileSystemSettingConfig.json",
      R"({"InnerToOuterFileList":["../../escaped.txt","lua/boot.lua"]})");
  Put("lua/boot.lua", "boot");
  pack::PackOptions o = Build("b1");
  // Puts an entry under exactly this name into the archive, so that a missing source cannot be why
  // nothing is written.
  o.rawEntries["assets/../../escaped.txt"] = {'x'};
  Pack(o);
  Mount();
  EXPECT_FALSE(fs::exists(Outer() / "../../escaped.txt"));
  EXPECT_FALSE(fs::exists(Outer() / "../../escaped.txt.copyTemp"));
  EXPECT_TRUE(log().ContainsFragment(LogLevel::Error, "Refused path \"../../escaped.txt\""));
  EXPECT_EQ(ReadFile(Outer() / "lua/boot.lua"), "boot");
  EXPECT_EQ(Prefs::GetString(OuterPackage::kCopyFileFromInner2OuterKey), "b1");
}

TEST_F(OuterPackageTest, VersionHookOverridesTheBuildIdentifier) {
  Pack(Build("b1"));
  // The archive still says b1, so finding "hooked-7" in the preferences shows that the hook's
  // answer is what later launches are compared with.
  OuterPackage::_innerPackageVersionQueryFunc() = [] { return std::string("hooked-7"); };
  Mount();
  EXPECT_EQ(OuterPackage::QueryInnerPackageVersion(), "hooked-7");
  EXPECT_EQ(Prefs::GetString(OuterPackage::kPrebuildGUIDKey), "hooked-7");
}

TEST_F(OuterPackageTest, FrameworkRunsTheFileSystemLauncherByDefault) {
  RegisterFileSystemLauncher();
  RestartRuntime();  // the defaults are picked up by a new runtime
  Put("a.txt", "framework");
  Pack(Build("fw"));
  // The new runtime holds one launcher, the one registered above. Start then does the mounting in
  // place of the fixture's Mount, and the read below works only if that happened.
  ASSERT_EQ(core::VexaFramework::m_ListLauncher().size(), 1u);
  EXPECT_EQ(core::VexaFramework::Start(), VexaLaunchErrorFlag::None);
  EXPECT_EQ(Text(VFileSystem::ReadAllBytes("a.txt")), "framework");
  EXPECT_EQ(engine::Application::buildGUID(), "fw");
}

}  // namespace
}  // namespace vexa::vfs::test
