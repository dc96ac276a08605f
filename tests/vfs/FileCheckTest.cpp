/*
 * Tests the check of the outer package's files against checksum indexes. The fixture tests pack an
 * app with a shipped index, mount it, put files and a second index into the outer package, then
 * start the check and pump ticks until the callback hands over its result. The outer index has to
 * be written after the mount, because the mount copies the shipped index to the same path. The
 * last test parses an index directly and needs no mount.
 */
#include <gtest/gtest.h>

#include <thread>

#include "VfsFixture.h"
#include "base/Exceptions.h"
#include "core/MD5Util.h"
#include "core/VexaCore.h"
#include "vfs/OuterPackageFileChecker.h"
#include "vfs/RedundantFileCheckSumInfo.h"
#include "vfs/VFileSystem.h"

namespace vexa::vfs::test {
namespace {

using engine::LogLevel;

class FileCheckTest : public VfsTest {
 protected:
  void SetUp() override {
    VfsTest::SetUp();
    core::VexaCore::Instance();  // delivers main-thread tasks on Tick
  }
  void Mount(const std::vector<pack::ChecksumRow>& inner) {
    pack::PackOptions o;
    o.checksumIndex = inner;
    Pack(o);
    VfsTest::Mount();
  }
  // Replaces the copy of the shipped index that the mount left at this path, so call it after
  // Mount.
  void OuterIndex(const std::vector<pack::ChecksumRow>& rows) {
    auto bytes = pack::BuildChecksumIndex(rows);
    PutOuter("VexaSetting/RedundantFileCheckSumInfoFB", std::string(bytes.begin(), bytes.end()));
  }
  std::vector<OuterPackageFileCheckResult> Check(OuterPackageFileCheckType type) {
    // The callback fills this local by reference, so Check must not return before it has run;
    // TickUntil waits for that.
    std::vector<OuterPackageFileCheckResult> results;
    const auto mainThread = std::this_thread::get_id();
    VFileSystem::CheckOuterPackageFile(
        [&results, mainThread](const OuterPackageFileCheckResult& r) {
          EXPECT_EQ(std::this_thread::get_id(), mainThread);
          results.push_back(r);
        },
        type);
    EXPECT_TRUE(TickUntil([&] { return !results.empty(); }));
    // The extra ticks give a second delivery time to arrive, which callers would see as a size of
    // 2 instead of 1.
    Tick(3);  // exactly once
    return results;
  }
  std::string Full(const std::string& rel) const { return (Outer() / rel).string(); }
};

TEST_F(FileCheckTest, ReportsTheFourLists) {
  // The shipped index decides the fate of absent files: same.bundle has equal sums in both indexes
  // and goes unreported, while gone.bundle has v1 here and v2 outside and counts as missing.
  Mount({{"Bundles/ok.bundle", Md5("ok")}, {"Bundles/same.bundle", Md5("s")}, {"Bundles/gone.bundle", Md5("v1")}});
  PutOuter("Bundles/ok.bundle", "ok");
  PutOuter("Bundles/bad.bundle", "tampered");
  PutOuter("Sub/bad.pack", "tampered");
  // The backslash row must still find Bundles/bad.bundle on disk and be reported with forward
  // slashes. A trailing true marks a row as belonging to the subpackage.
  OuterIndex({{"Bundles/ok.bundle", Md5("ok")},
              {"Bundles\\bad.bundle", Md5("good")},
              {"Bundles/same.bundle", Md5("s")},   // missing, but the shipped content is the same
              {"Bundles/gone.bundle", Md5("v2")},  // missing and expected to differ from the shipped one
              {"Sub/missing.pack", Md5("m"), true},
              {"Sub/bad.pack", Md5("p"), true}});
  auto all = Check(OuterPackageFileCheckType::All);
  ASSERT_EQ(all.size(), 1u);
  EXPECT_EQ(all[0].FirstPackageCheckFailFile, std::vector<std::string>{Full("Bundles/bad.bundle")});
  EXPECT_EQ(all[0].FirstPackageMissingFile, std::vector<std::string>{Full("Bundles/gone.bundle")});
  // This list holds the path relative to the outer root, unlike the other three, which hold full
  // paths.
  EXPECT_EQ(all[0].SubPackageMissingFile, std::vector<std::string>{"Sub/missing.pack"});
  EXPECT_EQ(all[0].SubPackageCheckFailFile, std::vector<std::string>{Full("Sub/bad.pack")});

  auto first = Check(OuterPackageFileCheckType::FirstPackage);
  EXPECT_TRUE(first[0].SubPackageMissingFile.empty());
  EXPECT_TRUE(first[0].SubPackageCheckFailFile.empty());
  EXPECT_EQ(first[0].FirstPackageCheckFailFile.size(), 1u);

  // First-package files are not even opened for a subpackage check.
  fs::remove(Outer() / "Bundles/bad.bundle");
  // A folder under the file's name cannot be hashed, so an attempt to check it would show up in
  // the first-package lists.
  fs::create_directories(Outer() / "Bundles/bad.bundle");
  auto sub = Check(OuterPackageFileCheckType::SubPackage);
  EXPECT_TRUE(sub[0].FirstPackageCheckFailFile.empty());
  EXPECT_TRUE(sub[0].FirstPackageMissingFile.empty());
  EXPECT_EQ(sub[0].SubPackageCheckFailFile, std::vector<std::string>{Full("Sub/bad.pack")});
}

TEST_F(FileCheckTest, MissingOrDamagedIndexDeliversEmptyListsOnce) {
  Mount({{"a", Md5("a")}});
  fs::remove(Outer() / "VexaSetting/RedundantFileCheckSumInfoFB");  // the start-up copy
  auto r = Check(OuterPackageFileCheckType::All);
  ASSERT_EQ(r.size(), 1u);
  EXPECT_TRUE(r[0].FirstPackageCheckFailFile.empty() && r[0].FirstPackageMissingFile.empty() &&
              r[0].SubPackageCheckFailFile.empty() && r[0].SubPackageMissingFile.empty());
  EXPECT_TRUE(
      log().Contains(LogLevel::Error, "try check outerpackage files but outer == null(True)  inner == null(False)"));

  // The length is given because the literal contains zero bytes: 4 bytes of offset plus 7 of text
  // make 11, while a plain C string would end after the first byte.
  PutOuter("VexaSetting/RedundantFileCheckSumInfoFB", std::string("\x04\0\0\0garbage", 11));
  EXPECT_FALSE(RedundantFileCheckSumInfo::LoadOuterInfosFromFB());
  EXPECT_TRUE(log().ContainsFragment(LogLevel::Error, "RedundantFileCheckSumInfoFB is damaged"));
  EXPECT_EQ(Check(OuterPackageFileCheckType::All).size(), 1u);
}

// A file that cannot be read fails its check and the walk goes on to the files after it.
TEST_F(FileCheckTest, UnreadableFileFailsItsCheckAndTheWalkGoesOn) {
  Mount({});
  for (const char* name : {"Bundles/a.bundle", "Bundles/b.bundle", "Bundles/c.bundle", "Sub/d.pack"})
    PutOuter(name, "content");
  OuterIndex({{"Bundles/a.bundle", Md5("content")},
              {"Bundles/b.bundle", Md5("content")},  // unreadable
              {"Bundles/c.bundle", Md5("other")},
              {"Sub/d.pack", Md5("other"), true},
              {"../outside.txt", Md5("x")}});
  // Throws for b.bundle and really hashes the others, so c.bundle and d.pack fail by true
  // mismatch.
  OuterPackageFileChecker::HashFileFunc() = [](const std::string& full) -> std::string {
    if (full.find("b.bundle") != std::string::npos) throw vexa::IOException("Input/output error");
    return core::MD5Util::GetMD5FromFile(full);
  };
  auto r = Check(OuterPackageFileCheckType::All);
  ASSERT_EQ(r.size(), 1u);
  // The order counts in this comparison. Finding c.bundle after b.bundle proves that the exception
  // did not end the walk.
  EXPECT_EQ(r[0].FirstPackageCheckFailFile,
            (std::vector<std::string>{Full("Bundles/b.bundle"), Full("Bundles/c.bundle")}));
  EXPECT_EQ(r[0].SubPackageCheckFailFile, std::vector<std::string>{Full("Sub/d.pack")});
  EXPECT_TRUE(log().ContainsFragment(LogLevel::Error, "Input/output error"));
  EXPECT_TRUE(log().ContainsFragment(LogLevel::Error, "Refused path \"../outside.txt\""));
}

TEST_F(FileCheckTest, MissingCallbackIsRefused) {
  Mount({});
  VFileSystem::CheckOuterPackageFile(nullptr, OuterPackageFileCheckType::All);
  EXPECT_TRUE(log().Contains(LogLevel::Error, "[OuterPackageFileChecker] onFinish can not be null"));
}

TEST(ChecksumIndex, LaterRowsReplaceAndBackslashesMatch) {
  // Three rows give two keys, since both spellings of a/b.txt are one path. The third row's sum
  // replaces the first's, yet the key keeps its place ahead of c.txt.
  auto info = RedundantFileCheckSumInfo::FromBuffer(
      pack::BuildChecksumIndex({{"a\\b.txt", "1"}, {"c.txt", "2", true}, {"a/b.txt", "3"}}));
  std::string sum;
  ASSERT_TRUE(info.TryGetCheckSum("a/b.txt", sum));
  EXPECT_EQ(sum, "3");
  ASSERT_TRUE(info.TryGetCheckSum("a\\b.txt", sum));
  EXPECT_EQ(info.InfoDic().size(), 2u);
  EXPECT_EQ(info.InfoDic()[0].first, "a/b.txt");
  EXPECT_TRUE(info.SubPackageFiles().count("c.txt"));
  EXPECT_FALSE(info.TryGetCheckSum("d.txt", sum));
}

}  // namespace
}  // namespace vexa::vfs::test
