/*
 * Checks the stream helpers and the SubStream window against bases that can seek and bases that
 * can only move forward. Test data comes from a computed byte pattern, so expected bytes can be
 * looked up by their absolute offset. ForwardStream imitates awkward sources: it returns short
 * reads, may hide its length and may claim a wrong one. The helpers have to loop until they have
 * enough bytes or a read returns 0.
 */
#include <gtest/gtest.h>

#include <algorithm>

#include "core/StreamUtils.h"
#include "core/SubStream.h"

namespace vexa::core {
namespace {

// Byte i is i * 7 + 3 modulo 256: 3, 10, 17 and so on. As 7 is odd, the pattern repeats only after
// 256 bytes, so a read that is off by a few positions is noticed.
std::vector<uint8_t> Iota(size_t n) {
  std::vector<uint8_t> v(n);
  for (size_t i = 0; i < n; ++i) v[i] = static_cast<uint8_t>(i * 7 + 3);
  return v;
}

// A forward-only stream that hands out at most `chunk` bytes per read, like an inflater.
class ForwardStream : public Stream {
 public:
  ForwardStream(std::vector<uint8_t> bytes, int64_t chunk, bool knownLength)
      : bytes_(std::move(bytes)), chunk_(chunk), known_(knownLength) {}
  int64_t Read(uint8_t* buffer, int64_t count) override {
    ThrowIfDisposed("ForwardStream");
    // The smallest of the request, the chunk size and the bytes left. At the end this is 0, which
    // callers take as the end of the stream.
    const int64_t n = std::min({count, chunk_, static_cast<int64_t>(bytes_.size()) - pos_});
    if (n <= 0) return 0;
    std::copy_n(bytes_.begin() + pos_, n, buffer);
    pos_ += n;
    reads++;
    return n;
  }
  bool CanSeek() const override { return false; }
  bool HasKnownLength() const override { return known_; }
  // A non-negative declaredLength overrides the real size, so a test can make the stream claim
  // more than it holds.
  int64_t Length() const override { return declaredLength >= 0 ? declaredLength : static_cast<int64_t>(bytes_.size()); }
  int64_t Position() const override { return pos_; }
  int64_t declaredLength = -1;
  int reads = 0;

 private:
  std::vector<uint8_t> bytes_;
  int64_t chunk_;
  bool known_;
  int64_t pos_ = 0;
};

TEST(StreamUtils, ReadBytesLoopsOverShortReadsAndStopsAtEnd) {
  ForwardStream s(Iota(100), 7, true);
  std::vector<uint8_t> buf(120, 0xEE);
  // Takes eight reads of 7 bytes and one of 4. The byte after them must keep its 0xEE filler,
  // which shows that nothing is written past the count.
  EXPECT_EQ(StreamUtils::ReadBytes(s, buf.data(), 60), 60);
  const auto data = Iota(100);
  EXPECT_TRUE(std::equal(buf.begin(), buf.begin() + 60, data.begin()));
  EXPECT_EQ(buf[60], 0xEE);
  // 60 of the 100 bytes are gone, so the second call ends short with 40.
  EXPECT_EQ(StreamUtils::ReadBytes(s, buf.data(), 60), 40);
}

TEST(StreamUtils, OffsetReadSeeksOrSkipsAndComesShortPastTheEnd) {
  const auto data = Iota(1'200'000);
  struct Case {
    bool seekable;
    int64_t offset;
    int64_t count;
    int64_t expected;
  };
  for (const Case c : {Case{true, 700'000, 100, 100}, Case{false, 700'000, 100, 100}, Case{false, 1'199'990, 100, 10},
                       Case{false, 2'000'000, 100, 0}, Case{true, 0, 5, 5}}) {
    SCOPED_TRACE(testing::Message() << "seekable=" << c.seekable << " offset=" << c.offset);
    std::unique_ptr<Stream> s;
    if (c.seekable)
      s = std::make_unique<MemoryStream>(data);
    else
      s = std::make_unique<ForwardStream>(data, 4096, false);
    std::vector<uint8_t> buf(c.count);
    // The stream stands at 0, so the offset from the current position is also the index into data.
    // Starting at 1,199,990 leaves 10 bytes of 1,200,000; an offset past the end gives 0 and does
    // not throw.
    ASSERT_EQ(StreamUtils::ReadBytes(*s, buf.data(), c.offset, c.count, SeekOrigin::Current), c.expected);
    for (int64_t i = 0; i < c.expected; ++i) ASSERT_EQ(buf[i], data[c.offset + i]);
  }
}

TEST(StreamUtils, ReadAllBytesOfUnknownLengthGrowsPastInitialBuffer) {
  for (size_t size : {size_t{0}, size_t{2047}, size_t{524288}, size_t{1'300'001}}) {
    // The stream reports its length as unknown and returns at most 1000 bytes a read, so the
    // result has to grow until a read returns 0.
    ForwardStream s(Iota(size), 1000, false);
    EXPECT_EQ(StreamUtils::ReadAllBytes(s), Iota(size)) << size;
  }
}

TEST(StreamUtils, ReadAllBytesOfKnownLengthReadsTheRemainderAndRejectsTruncation) {
  MemoryStream m(Iota(50));
  // Reading starts at the current position, so 40 of the 50 bytes are expected, beginning with
  // byte 10.
  m.Seek(10, SeekOrigin::Begin);
  auto rest = StreamUtils::ReadAllBytes(m);
  ASSERT_EQ(rest.size(), 40u);
  EXPECT_EQ(rest.front(), Iota(50)[10]);

  ForwardStream lying(Iota(30), 8, true);
  lying.declaredLength = 40;  // claims more than it holds
  // With a known length, ending early is an error: 30 bytes arrive where 40 were declared, and no
  // short result is returned.
  EXPECT_THROW(StreamUtils::ReadAllBytes(lying), IOException);
}

TEST(SubStream, WindowOverSeekableAndForwardOnlyBases) {
  const auto data = Iota(2000);
  for (bool seekable : {true, false}) {
    SCOPED_TRACE(seekable);
    StreamPtr base = seekable ? StreamPtr(std::make_unique<MemoryStream>(data))
                              : StreamPtr(std::make_unique<ForwardStream>(data, 300, false));
    base->Read(std::vector<uint8_t>(100).data(), 100);  // the window is relative to the current position
    SubStream sub(std::move(base), 1500, 800);          // only 400 bytes remain after the offset
    // Length is the size asked for, even though the base runs out earlier.
    EXPECT_EQ(sub.Length(), 800);
    std::vector<uint8_t> buf(1000);
    const int64_t n = StreamUtils::ReadBytes(sub, buf.data(), 1000);
    ASSERT_EQ(n, 400);
    EXPECT_EQ(sub.Position(), 400);
    // The window starts at 100 + 1500 = 1600, and 2000 - 1600 leaves the 400 bytes read above.
    for (int i = 0; i < 400; ++i) ASSERT_EQ(buf[i], data[1600 + i]);
    EXPECT_EQ(sub.Read(buf.data(), 10), 0);
    // The window is forward-only even when its base can seek.
    EXPECT_FALSE(sub.CanSeek());
    EXPECT_FALSE(sub.CanWrite());
    EXPECT_THROW(sub.Seek(0, SeekOrigin::Begin), NotSupportedException);
  }
}

TEST(SubStream, LimitsReadsToTheWindowAndOwnsTheBase) {
  auto sub = std::make_unique<SubStream>(std::make_unique<MemoryStream>(Iota(20)), 5, 10);
  std::vector<uint8_t> buf(32);
  // Bytes 5 to 14 form the window. The base has more, but the read stops after 10.
  EXPECT_EQ(sub->Read(buf.data(), 32), 10);
  EXPECT_EQ(buf[0], Iota(20)[5]);
  EXPECT_EQ(sub->Read(buf.data(), 32), 0);
  sub->Dispose();
  EXPECT_THROW(sub->Read(buf.data(), 1), ObjectDisposedException);
  // After Dispose even asking for the position throws, not just reading.
  EXPECT_THROW(sub->Position(), ObjectDisposedException);
  EXPECT_THROW(sub->Flush(), ObjectDisposedException);
}

TEST(SubStream, RejectsBadArguments) {
  EXPECT_THROW(SubStream(nullptr, 0, 1), ArgumentNullException);
  EXPECT_THROW(SubStream(std::make_unique<MemoryStream>(Iota(4)), -1, 1), ArgumentOutOfRangeException);
  // A base that is already disposed is refused at construction instead of at the first read.
  auto closed = std::make_unique<ForwardStream>(Iota(4), 1, false);
  closed->Dispose();
  EXPECT_THROW(SubStream(std::move(closed), 0, 1), ArgumentException);
}

}  // namespace
}  // namespace vexa::core
