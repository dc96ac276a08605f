// Unpacking one archive: parallel workers, streamed large entries, the temporary folder, the
// checksum index placed last, and archives that must be refused before anything is written.
#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <random>

#include "HotfixFixture.h"
#include "hotfix/HotFixUnzip.h"
#include "hotfix/UnzipUtil.h"
#include "vfs/RedundantFileCheckSumInfo.h"

namespace vexa::hotfix::test {
namespace {

using Entries = std::vector<std::pair<std::string, std::string>>;

std::string Random(size_t n, uint32_t seed) {
  std::mt19937 rng(seed);
  std::string s(n, '\0');
  for (auto& c : s) c = static_cast<char>(rng() & 0xff);
  return s;
}

// Runs one unpack to its end (the callback comes from the unpacking thread).
void RunUnzip(UnzipUtil& unzip, const std::string& out, const std::string& temp = "",
              UnzipUtil::ModifyFileUnzipPath modify = nullptr, std::string first = "",
              std::function<void()> atEnd = nullptr, UnzipUtil::HandleExtractException handler = nullptr) {
  std::mutex m;
  std::condition_variable cv;
  bool done = false;
  unzip.SetUnzipParams(
      out,
      [&] {
        if (atEnd) atEnd();
        std::lock_guard lock(m);
        done = true;
        cv.notify_all();
      },
      temp, std::move(handler), std::move(first), std::move(modify));
  unzip.Start();
  std::unique_lock lock(m);
  ASSERT_TRUE(cv.wait_for(lock, std::chrono::seconds(30), [&] { return done; }));
  unzip.Join();
}

class UnsafeEntryTest : public ::testing::TestWithParam<std::string> {};

TEST_P(UnsafeEntryTest, ArchiveIsRefusedAndNothingIsWritten) {
  vexa::test::TempDir dir;
  const std::string zip = (dir / "p.zip").string();
  pack::WriteZipArchive(zip, {{"ok.txt", "fine"}, {GetParam(), "escaped"}});
  UnzipUtil unzip(zip, 4);
  EXPECT_EQ(unzip.TopPriorityError(), UnzipError::WrongZipFile);
  RunUnzip(unzip, (dir / "out" / "inner").string());
  EXPECT_TRUE(fs::is_empty(dir / "out" / "inner"));
  for (const auto& e : fs::recursive_directory_iterator(dir.path()))
    EXPECT_TRUE(e.is_directory() || e.path().filename() == "p.zip") << e.path();
}

INSTANTIATE_TEST_SUITE_P(Hotfix, UnsafeEntryTest,
                         ::testing::Values("../up.txt", "a/../../up.txt", "/abs.txt", "a\\..\\..\\up.txt",
                                           "C:/drive.txt", "a//b.txt"));

TEST(UnzipUtilTest, MissingEmptyAndDamagedArchives) {
  vexa::test::TempDir dir;
  EXPECT_EQ(UnzipUtil((dir / "none.zip").string()).Error(), UnzipError::MissingZipFile);
  const std::string empty = (dir / "empty.zip").string();
  pack::WriteZipArchive(empty, {{"folder/", ""}});
  EXPECT_EQ(UnzipUtil(empty).Error(), UnzipError::WrongZipFile);
  WriteFile(dir / "junk.zip", "not a zip at all");
  EXPECT_EQ(UnzipUtil((dir / "junk.zip").string()).Error(), UnzipError::WrongZipFile);

  // A flipped byte in entry data: the entry fails its check and takes no final name.
  const std::string bad = (dir / "bad.zip").string();
  pack::WriteZipArchive(bad, {{"big.bin", std::string(200000, 'x') + Random(1000, 1)}}, 0);
  std::string bytes = ReadFile(bad);
  bytes[100] ^= 0x55;
  WriteFile(bad, bytes);
  UnzipUtil unzip(bad, 2);
  ASSERT_EQ(unzip.Error(), UnzipError::Null);
  RunUnzip(unzip, (dir / "out").string());
  EXPECT_EQ(unzip.TopPriorityError(), UnzipError::WrongZipFile);
  EXPECT_FALSE(fs::exists(dir / "out" / "big.bin"));
  EXPECT_FALSE(fs::exists(dir / "out" / "big.bin.unzipTemp"));
}

class ParallelUnzipTest : public ::testing::TestWithParam<bool> {};

// Many small entries and a large one that is streamed, directly and through a temporary folder.
TEST_P(ParallelUnzipTest, EveryFileArrivesWhole) {
  vexa::test::TempDir dir;
  Entries entries;
  for (int i = 0; i < 300; ++i)
    entries.push_back({"d" + std::to_string(i % 7) + "/f" + std::to_string(i) + ".txt", Random(100 + i * 37, i)});
  entries.push_back({"large/blob.bin", Random(9 << 20, 99)});
  entries.push_back({"large/zeros.bin", std::string(12 << 20, '\0')});
  const std::string zip = (dir / "p.zip").string();
  pack::WriteZipArchive(zip, entries);
  UnzipUtil unzip(zip, 4);
  ASSERT_EQ(unzip.Error(), UnzipError::Null);
  const std::string out = (dir / "out").string();
  // An older copy of a file is replaced.
  WriteFile(dir / "out" / "d0" / "f0.txt", "old");
  RunUnzip(unzip, out, GetParam() ? (dir / "tmp").string() : "");
  EXPECT_EQ(unzip.Error(), UnzipError::Null) << unzip.UnHandleExceptionText();
  EXPECT_EQ(unzip.UnzipSize(), unzip.TargetSize());
  for (const auto& [name, content] : entries) ASSERT_EQ(ReadFile(fs::path(out) / name), content) << name;
  if (GetParam()) {
    for (const auto& e : fs::recursive_directory_iterator(dir / "tmp")) EXPECT_TRUE(e.is_directory()) << e.path();
  }
}

INSTANTIATE_TEST_SUITE_P(Hotfix, ParallelUnzipTest, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "TempFolder" : "Direct"; });

// The archive's checksum index is parked beside its place while the others unpack and is the
// last file to take its final name.
TEST_F(HotfixTest, ChecksumIndexReachesItsPlaceLast) {
  Install({}, BaseConfig());
  const std::string name = vfs::RedundantFileCheckSumInfo::RedundantFileCheckSumInfoFBName;
  Entries entries = {{"VexaSetting/" + name, "index"}};
  for (int i = 0; i < 50; ++i) entries.push_back({"f" + std::to_string(i), Random(5000, i)});
  const std::string zip = (root_ / "p.zip").string();
  pack::WriteZipArchive(zip, entries);
  const std::string final = vfs::RedundantFileCheckSumInfo::RedundantFileCheckSumInfoFB_OuterPackageFullPath();
  const std::string parked = vfs::RedundantFileCheckSumInfo::TempRedundantFileCheckSumInfoFB_OuterPackageFullPath();
  for (bool temp : {false, true}) {
    fs::remove(final);
    UnzipUtil unzip(zip, 4);
    bool othersInPlace = true;
    RunUnzip(unzip, Outer().string(), temp ? (root_ / "unzip-temp").string() : "",
             &HotFixUnzipBase::ModifyFileUnzipPath, name, [&] {
               for (size_t i = 1; i < entries.size(); ++i) othersInPlace &= fs::exists(Outer() / entries[i].first);
             });
    EXPECT_TRUE(othersInPlace);
    EXPECT_EQ(ReadFile(parked), "index");
    EXPECT_FALSE(fs::exists(final));
  }
}

// Unpacking straight into the outer package: a file that cannot be replaced now is written
// beside it and takes its place at the next start.
TEST_F(HotfixTest, EntryThatCannotReplaceItsFileIsMovedAtNextStart) {
  Install({}, BaseConfig());
  const std::string zip = (root_ / "p.zip").string();
  pack::WriteZipArchive(zip, {{"a.txt", "new"}, {"b.txt", "b"}});
  WriteFile(Outer() / "a.txt" / "held", "in use");
  UnzipUtil unzip(zip, 2);
  RunUnzip(unzip, Outer().string(), "", nullptr, "", nullptr, &HotFixUnzipBase::TryHandleException);
  EXPECT_EQ(unzip.Error(), UnzipError::Null) << unzip.UnHandleExceptionText();
  EXPECT_EQ(unzip.UnzipSize(), unzip.TargetSize());
  EXPECT_EQ(ReadFile(Outer() / "b.txt"), "b");
  fs::remove_all(Outer() / "a.txt");
  Restart();
  EXPECT_EQ(ReadFile(Outer() / "a.txt"), "new");
}

}  // namespace
}  // namespace vexa::hotfix::test
