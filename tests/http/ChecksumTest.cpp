/*
 * Pins down how downloads are verified and how their failures are ranked and logged. CRC-32 and
 * MD5 are checked against known values, over buffers and over whole files. The largest test hashes
 * a file while its segments are still being written: a writer flushes blocks, tells the follower
 * about the progress, and lends it the same blocks so that little has to be read back. The
 * remaining tests cover comparing checksums, picking the most important error flag, and the exact
 * log lines, which are read through the runtime fixture.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>

#include "base/Exceptions.h"
#include "engine/MobilePlatformKeepAlive.h"
#include "http/Crc32Algorithm.h"
#include "http/CurlTransfer.h"
#include "http/DataWriter.h"
#include "http/DownloadArg.h"
#include "http/DownloadVerifier.h"
#include "http/PlatformDownloader.h"
#include "support/Poll.h"
#include "support/RuntimeFixture.h"

namespace vexa::test {
namespace {

using namespace vexa::http;
using engine::HttpNotifications;
using engine::MobilePlatformKeepAlive;

TEST(Crc32Test, KnownValuesAndComposition) {
  const std::string digits = "123456789";
  const std::vector<uint8_t> v(digits.begin(), digits.end());
  // The standard CRC-32 check value for the text 123456789.
  EXPECT_EQ(Crc32Algorithm::Append(0, v), 0xCBF43926u);
  EXPECT_EQ(Crc32Algorithm::Append(0, std::vector<uint8_t>{}), 0u);
  // A zero length returns the running value unchanged, whatever the offset within the data.
  EXPECT_EQ(Crc32Algorithm::Append(0x1234u, v.data(), v.size(), 3, 0), 0x1234u);
  const uint32_t a = Crc32Algorithm::Append(0, v.data(), v.size(), 0, 4);
  // Passing the previous result continues the sum, so 4 bytes and then 5 give the same value as
  // all 9 at once.
  EXPECT_EQ(Crc32Algorithm::Append(a, v.data(), v.size(), 4, 5), 0xCBF43926u);
  // Joins two sums computed independently; the last argument is the length of the second part,
  // here 5 bytes.
  EXPECT_EQ(Crc32Algorithm::Combine(a, Crc32Algorithm::Append(0, v.data(), v.size(), 4, 5), 5), 0xCBF43926u);
  EXPECT_THROW(Crc32Algorithm::Append(0, nullptr, 0, 0, 1), ArgumentNullException);
  // Offset 8 plus 2 bytes ends at 10, past the 9 available. In the next line the offset alone is
  // past the end, which throws even for a zero length.
  EXPECT_THROW(Crc32Algorithm::Append(0, v.data(), v.size(), 8, 2), ArgumentOutOfRangeException);
  EXPECT_THROW(Crc32Algorithm::Append(0, v.data(), v.size(), 10, 0), ArgumentOutOfRangeException);
}

TEST(Crc32Test, WholeFiles) {
  TempDir dir;
  // A missing file gives zero or an empty string rather than an exception. Zero is also the sum of
  // empty data, so the value alone does not tell the two apart.
  EXPECT_EQ(CheckAlgorithmUtil::GetCrc32FromFile((dir / "none.bin").string()), 0u);
  EXPECT_EQ(CheckAlgorithmUtil::GetMd5FromFile((dir / "none.bin").string()), "");
  WriteFile(dir / "d.txt", "123456789");
  EXPECT_EQ(CheckAlgorithmUtil::GetCrc32FromFile((dir / "d.txt").string()), 0xCBF43926u);
  EXPECT_EQ(CheckAlgorithmUtil::GetMd5FromFile((dir / "d.txt").string()), "25f9e794323b453885f5181f1b624d0b");
  try {
    CheckAlgorithmUtil::GetCrc32FromFile(dir.str());  // a folder cannot be read
    ADD_FAILURE() << "no error";
  } catch (const IOException& e) {
    // Only the start of the message is compared, as the rest depends on the system. The text names
    // MD5 although this is the CRC path.
    EXPECT_EQ(std::string(e.what()).rfind("GetMD5HashFromFile() fail, error:", 0), 0u);
  }
}

TEST(Md5FollowerTest, HashesHeldBlocksInFileOrderAndReadsBackOnlyWhatItLetGo) {
  // Three segments whose blocks arrive last segment first. The follower holds at most its
  // window (plus a little): once full, blocks nearer its position push the farthest out, and
  // those it must read back from the file. Every hold ends, so every block can be reused.
  constexpr size_t kBlock = 4096;
  constexpr int kSegments = 3, kBlocksPerSegment = 4;
  TempDir dir;
  const std::string path = (dir / "data.bin").string();
  std::string data(kBlock * kSegments * kBlocksPerSegment, '\0');
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>((i * 7919) >> 5);
  const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  ASSERT_GE(fd, 0);
  std::vector<std::unique_ptr<Segment>> segments;
  std::vector<SegmentProgress*> views;
  for (int k = 0; k < kSegments; ++k) {
    segments.push_back(std::make_unique<Segment>());
    segments.back()->fileOffset = static_cast<int64_t>(k * kBlocksPerSegment * kBlock);
    segments.back()->length = static_cast<int64_t>(kBlocksPerSegment * kBlock);
    views.push_back(segments.back().get());
  }
  std::vector<DataWriter::Block*> used;
  {
    // Filled in once the follower exists. The writer is declared first so that it outlives the
    // follower, which holds the writer's blocks; nothing is submitted before the pointer is set.
    Md5Follower* follower = nullptr;
    // Writes one block at the segment's current end. The progress is stored before Notify, so a
    // woken follower finds the new bytes counted; a short write is reported as an I/O error.
    DataWriter writer(kBlock, {[&](Segment& seg, int f, const uint8_t* bytes, size_t size) {
                        const int64_t at = seg.flushed.load();
                        if (::pwrite(f, bytes, size, seg.fileOffset + at) != static_cast<ssize_t>(size)) return EIO;
                        seg.flushed.store(at + static_cast<int64_t>(size));
                        follower->Notify();
                        return 0;
                      }});
    Md5Follower md5(path, views, 4 * kBlock);
    follower = &md5;
    // The window is 4 blocks and the follower may hold up to 8, which the arrival order below is
    // built around.
    ASSERT_EQ(md5.HoldLimit(kBlock), 8u);
    // With nothing at its position the hash waits for the data, and holds back no connection
    // however far ahead: on a slow link that would leave one connection running.
    ASSERT_TRUE(WaitUntil(
        [&] {
          // A true result is taken back with Resumed and tried again, until the hash has reached
          // the point of waiting for data.
          if (!md5.ShouldPause(static_cast<int64_t>(data.size()))) return true;
          md5.Resumed();
          return false;
        },
        std::chrono::seconds(5)));
    // Blocks arrive as 8 to 11, then 4 to 7, then 0 to 3. The first eight fill the follower, and
    // block 0, the first one the hash can use, comes ninth.
    for (int k = kSegments - 1; k >= 0; --k)
      for (int b = 0; b < kBlocksPerSegment; ++b) {
        const size_t offset = (k * kBlocksPerSegment + b) * kBlock;
        DataWriter::Block* block = writer.Acquire(kSegments * kBlocksPerSegment);
        std::memcpy(block->data.get(), data.data() + offset, kBlock);
        writer.Submit(*segments[k], fd, block, kBlock, true);
        md5.Offer(writer, block, static_cast<int64_t>(offset), kBlock);
        used.push_back(block);
      }
    // All data must be on disk before Finish, because blocks that were pushed out are read back
    // from the file.
    ASSERT_EQ(writer.Drain(), 0);
    const std::atomic<bool> abort{false};
    StreamMd5 whole;
    whole.Update(data.data(), data.size());
    EXPECT_EQ(md5.Finish(abort), whole.Finish());
    // The first block of segment 0 found the follower full and pushed out one of segment 2's
    // blocks; later ones may have found room as the hash moved on.
    EXPECT_GT(md5.BytesReadBack(), 0);
    // At most one segment's worth, 4 blocks or 16384 bytes, and always whole blocks.
    EXPECT_LE(md5.BytesReadBack(), static_cast<int64_t>(kBlocksPerSegment * kBlock));
    EXPECT_EQ(md5.BytesReadBack() % static_cast<int64_t>(kBlock), 0);
    for (DataWriter::Block* b : used) EXPECT_EQ(b->holds, 0);
  }
  ::close(fd);
}

TEST(CheckAlgorithmTest, Equality) {
  struct Case {
    CheckAlgorithm a, b;
    bool equal;
  };
  // Equality needs the same type and a value that fits it. MD5 text is compared with regard to
  // case, a CRC given as text holds no value and so equals nothing, and None does not even equal
  // itself.
  const std::vector<Case> cases = {
      {{CheckAlgorithmType::Crc32, 5}, {CheckAlgorithmType::Crc32, 5}, true},
      {{CheckAlgorithmType::Crc32, 5}, {CheckAlgorithmType::Crc32, 6}, false},
      {{CheckAlgorithmType::Md5, std::string("ab")}, {CheckAlgorithmType::Md5, std::string("ab")}, true},
      {{CheckAlgorithmType::Md5, std::string("ab")}, {CheckAlgorithmType::Md5, std::string("AB")}, false},
      {{CheckAlgorithmType::Crc32, std::string("ab")}, {CheckAlgorithmType::Crc32, std::string("ab")}, false},
      {{CheckAlgorithmType::None, 1}, {CheckAlgorithmType::None, 1}, false},
      {{CheckAlgorithmType::Md5, std::string("5")}, {CheckAlgorithmType::Crc32, 5}, false},
  };
  for (const auto& c : cases) EXPECT_EQ(c.a.Equals(c.b), c.equal);
  CheckAlgorithm textCrc(CheckAlgorithmType::Crc32, std::string("7"));
  EXPECT_FALSE(textCrc.crc32.has_value());
  EXPECT_FALSE(textCrc.md5.has_value());
  EXPECT_EQ(CheckAlgorithm(CheckAlgorithmType::Crc32, 42).GetHashCode(), 42u);
}

TEST(ErrorTypeTest, TopFlagIsTheHighestBit) {
  EXPECT_EQ(TopFlag(ErrorType::None), ErrorType::None);
  EXPECT_EQ(TopFlag(ErrorType::NetError | ErrorType::MissingFile), ErrorType::MissingFile);
  // HardDiskFull ranks above both flags it is combined with, whatever order they are written in.
  EXPECT_EQ(TopFlag(ErrorType::CombineFile | ErrorType::HardDiskFull | ErrorType::IOException),
            ErrorType::HardDiskFull);
  EXPECT_STREQ(ErrorTypeName(ErrorType::CheckFail), "CheckFail");
  EXPECT_EQ(PlatformDownloader::FormatPathSeparator("a\\b/c\\d"), "a/b/c/d");
}

class PlatformLinesTest : public RuntimeFixture {};

TEST_F(PlatformLinesTest, NotificationAndKeepAliveLines) {
  // Colour parts are clamped to 0 through 255: 300 becomes 255 and -5 becomes 0. The empty icon
  // name and the empty message below leave no line.
  HttpNotifications::SetNotificationSmallIcon("icon", "drawable", 300, -5, 128);
  HttpNotifications::SetNotificationSmallIcon("", "drawable", 1, 2, 3);
  HttpNotifications::ShowNotification("");
  HttpNotifications::ShowNotification("done");
  // Out of range, so it logs an error; the valid 0.5 after it logs nothing.
  MobilePlatformKeepAlive::SetMusicVolume(1.5f);
  MobilePlatformKeepAlive::SetMusicVolume(0.5f);
  EXPECT_EQ(log().Lines(engine::LogLevel::Info),
            (std::vector<std::string>{"[Notification] SetNotificationSmallIcon: icon drawable 255 0 128",
                                      "[Notification] done"}));
  EXPECT_EQ(log().Lines(engine::LogLevel::Error),
            (std::vector<std::string>{"[KeepAlive] Music Volume Must Between 0 and 1, Cur Value:1.5"}));
}

TEST_F(PlatformLinesTest, FailedDownloadLogsEveryAddress) {
  DownloadArg arg(DownloadType::WholeFile, "", "");
  arg.sourceUrls = {"http://a/x", "http://b/x"};
  int calls = 0;
  // Success adds 10 and failure 1, so a total of 11 proves exactly one call of each kind.
  arg.set_callback([&](bool ok) { calls += ok ? 10 : 1; });
  arg.OnFinish(false);
  arg.OnFinish(true);
  EXPECT_EQ(calls, 11);
  // Only the failed finish logs. The addresses follow each other without a separator, and the
  // spelling is part of the expected line.
  EXPECT_EQ(log().Lines(engine::LogLevel::Error),
            (std::vector<std::string>{"[HttpDwonloader] Dwonload Fail.URL0:http://a/xURL1:http://b/x"}));
}

}  // namespace
}  // namespace vexa::test
