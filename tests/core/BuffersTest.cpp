/*
 * Checks the byte ring, the queue and the array pool that pass data between two threads.
 * Single-threaded tests first pin the edge cases: wrapping, growth while wrapped, empty reads and
 * size classes. Each container then gets a run with one thread on either side, where the data
 * itself encodes its position so that loss, repetition or reordering shows. The consuming loops
 * look at Count before they take anything, because reading more than is held throws.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <numeric>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "core/CQueue.h"
#include "core/ConcurrentByteArrayPool.h"
#include "core/LoopByteBuffer.h"

namespace vexa::core {
namespace {

// Values run on modulo 256, so a byte tells its place in the stream and Seq(5, 6) is what must
// follow Seq(0, 5).
std::vector<uint8_t> Seq(int from, int count) {
  std::vector<uint8_t> v(static_cast<size_t>(count));
  for (int i = 0; i < count; ++i) v[i] = static_cast<uint8_t>(from + i);
  return v;
}

std::vector<uint8_t> Read(LoopByteBuffer& b, int count) {
  std::vector<uint8_t> out(static_cast<size_t>(count));
  b.ReadBytes(out, count);
  return out;
}

TEST(LoopByteBuffer, SmallCapacitiesAreRaisedAndOneByteStaysFree) {
  EXPECT_EQ(LoopByteBuffer(0).Capacity(), 4);
  EXPECT_EQ(LoopByteBuffer(4).Capacity(), 4);
  EXPECT_EQ(LoopByteBuffer(5).Capacity(), 5);

  LoopByteBuffer b(4);
  // Three bytes fill a ring of four. The last slot stays free so that a full ring can be told from
  // an empty one.
  b.WriteBytes(Seq(1, 3), 0, 3);
  EXPECT_EQ(b.Count(), 3);
  EXPECT_EQ(b.AviliableSize(), 0);
  EXPECT_EQ(b.Capacity(), 4);
  // No slot is available for a fourth byte, so the write enlarges the ring, and the bytes already
  // held must keep their order.
  b.WriteBytes(Seq(4, 1), 0, 1);
  EXPECT_EQ(b.Capacity(), 8);
  EXPECT_EQ(Read(b, 4), Seq(1, 4));
  EXPECT_EQ(b.Count(), 0);
}

TEST(LoopByteBuffer, WrapsAroundAndGrowsWhileWrapped) {
  LoopByteBuffer b(8);
  b.WriteBytes(Seq(0, 6), 0, 6);
  EXPECT_EQ(Read(b, 5), Seq(0, 5));
  // One byte is held in slot 5. The five new ones take slots 6, 7, 0, 1 and 2, which leaves 6
  // bytes held and one slot available.
  b.WriteBytes(Seq(6, 5), 0, 5);  // read 5, write 3: wraps
  EXPECT_EQ(b.Count(), 6);
  EXPECT_EQ(b.Capacity(), 8);

  LoopByteBuffer grown(8);
  grown.WriteBytes(Seq(0, 6), 0, 6);
  Read(grown, 5);
  grown.WriteBytes(Seq(6, 5), 0, 5);
  grown.WriteBytes(Seq(11, 10), 0, 10);  // growth while wrapped moves the content to the start
  EXPECT_EQ(grown.Count(), 16);
  // Sixteen bytes and the free slot need at least 17, so doubling 8 to 16 would not be enough.
  EXPECT_EQ(grown.Capacity(), 19);
  EXPECT_EQ(Read(grown, 16), Seq(5, 16));

  EXPECT_EQ(Read(b, 6), Seq(5, 6));  // across the wrap
  EXPECT_EQ(b.Count(), 0);
}

TEST(LoopByteBuffer, BigEndianIntegers) {
  struct Case {
    std::vector<uint8_t> bytes;
    int32_t value;
  } cases[] = {
      {{0x01, 0x02, 0x03, 0x04}, 0x01020304},
      {{0xFF, 0xFF, 0xFF, 0xFE}, -2},
      {{0x80, 0x00, 0x00, 0x00}, INT32_MIN},
      {{0x00, 0x00, 0x00, 0x00}, 0},
  };
  for (const auto& c : cases) {
    LoopByteBuffer b(5);
    // Moves both positions to slot 3 of 5, so the integer lies in slots 3, 4, 0 and 1. The
    // WriteInt below then starts at slot 2 and wraps as well.
    b.WriteBytes(Seq(9, 3), 0, 3);  // place the integer across the wrap
    Read(b, 3);
    b.WriteBytes(c.bytes, 0, 4);
    EXPECT_EQ(b.ReadInt(), c.value);
    b.WriteInt(c.value);
    EXPECT_EQ(Read(b, 4), c.bytes);
  }
}

TEST(LoopByteBuffer, ReadingMoreThanHeldThrowsAndKeepsTheContent) {
  LoopByteBuffer b(16);
  b.WriteBytes(Seq(1, 3), 0, 3);
  std::vector<uint8_t> out(8);
  try {
    // The destination has room for 8, so the failure comes from the 3 bytes held.
    b.ReadBytes(out, 5);
    FAIL() << "no exception";
  } catch (const vexa::Exception& e) {
    EXPECT_STREQ(e.what(), "SeekReadBytes has not enough bytes 5");
  }
  EXPECT_THROW(b.ReadInt(), BufferOutOfRangeException);
  // Offset 4 plus 5 bytes ends at 9, beyond the 8 of the destination.
  EXPECT_THROW(b.ReadBytes(out, 4, 5), vexa::ArgumentOutOfRangeException);  // past the destination
  b.ReadBytes(out, 0);                                                      // nothing asked: nothing done
  EXPECT_EQ(b.Count(), 3);
  // Offset 2, count 3. Receiving 1, 2, 3 shows that the failed reads above consumed nothing.
  b.ReadBytes(out, 2, 3);
  EXPECT_EQ(std::vector<uint8_t>(out.begin() + 2, out.begin() + 5), Seq(1, 3));

  b.WriteBytes(Seq(1, 5), 0, 5);
  // Skips 1 and 2 without copying them, so the next read begins at 3.
  b.SeekRead(2);
  EXPECT_EQ(Read(b, 3), Seq(3, 3));
  b.Reset();
  EXPECT_EQ(b.Count(), 0);
  EXPECT_EQ(b.Capacity(), 16);
}

// One writer thread, one reader thread, random chunk sizes, starting small so growth races
// with reads: every byte must arrive once, in order.
TEST(LoopByteBuffer, OneWriterOneReaderKeepTheByteOrder) {
  constexpr int kTotal = 4 << 20;
  LoopByteBuffer b(5);
  std::thread writer([&] {
    std::mt19937 rng(1);
    std::vector<uint8_t> chunk(70000);
    for (int sent = 0; sent < kTotal;) {
      int n = std::min<int>(kTotal - sent, 1 + static_cast<int>(rng() % chunk.size()));
      // Since 7 is odd, the pattern passes through all 256 byte values before it repeats, so a
      // small shift in the stream cannot go unnoticed.
      for (int i = 0; i < n; ++i) chunk[i] = static_cast<uint8_t>((sent + i) * 7);
      b.WriteBytes(chunk, 0, n);
      sent += n;
      // Gives the reader a chance to catch up once more than 1 MiB is waiting. It slows the growth
      // but sets no hard limit.
      if (b.Count() > (1 << 20)) std::this_thread::yield();
    }
  });
  std::mt19937 rng(2);
  std::vector<uint8_t> out(50000);
  int received = 0;
  bool ordered = true;
  while (received < kTotal) {
    // Only this thread removes bytes, so the count can rise but not fall before the read, and
    // asking for at most avail cannot throw.
    int avail = b.Count();
    if (avail == 0) {
      std::this_thread::yield();
      continue;
    }
    int n = std::min<int>(avail, 1 + static_cast<int>(rng() % out.size()));
    // About one read in eight takes an integer, so both ways of reading run against the writer.
    // Its top byte is the first in the stream.
    if (n >= 4 && rng() % 8 == 0) {
      const int32_t v = b.ReadInt();
      for (int i = 0; i < 4; ++i)
        ordered &=
            static_cast<uint8_t>(static_cast<uint32_t>(v) >> (24 - 8 * i)) == static_cast<uint8_t>((received + i) * 7);
      received += 4;
      continue;
    }
    b.ReadBytes(out, n);
    for (int i = 0; i < n; ++i) ordered &= out[i] == static_cast<uint8_t>((received + i) * 7);
    received += n;
  }
  writer.join();
  EXPECT_TRUE(ordered);
  EXPECT_EQ(b.Count(), 0);
}

TEST(CQueue, FifoAcrossWrapAndGrowth) {
  try {
    CQueue<int> bad(-1);
    FAIL() << "no exception";
  } catch (const vexa::ArgumentOutOfRangeException& e) {
    EXPECT_EQ(e.ParamName(), "capacity");
  }
  CQueue<std::string> q(2);
  try {
    q.Dequeue();
    FAIL() << "no exception";
  } catch (const vexa::InvalidOperationException& e) {
    EXPECT_STREQ(e.what(), "EmptyQueue");
  }
  q.Enqueue("a");
  q.Enqueue("b");
  EXPECT_EQ(q.Dequeue(), "a");
  // The queue of two is full with b and c, and c sits in the slot that a left. Growing for d must
  // put b ahead of c again.
  q.Enqueue("c");  // wraps
  q.Enqueue("d");  // grows while wrapped
  q.Enqueue("e");
  EXPECT_EQ(q.Count(), 4);
  for (const char* s : {"b", "c", "d", "e"}) EXPECT_EQ(q.Dequeue(), s);
  EXPECT_EQ(q.Count(), 0);

  CQueue<int> empty;  // zero capacity grows on first use
  empty.Enqueue(7);
  EXPECT_EQ(empty.Dequeue(), 7);
}

TEST(CQueue, OneProducerOneConsumer) {
  constexpr int kItems = 200000;
  // Starts without any capacity, so the array has to grow while the consumer may be reading.
  CQueue<int> q(0);
  std::thread producer([&] {
    for (int i = 0; i < kItems; ++i) q.Enqueue(i);
  });
  int expected = 0;
  bool ordered = true;
  while (expected < kItems) {
    if (q.Count() == 0) {
      std::this_thread::yield();
      continue;
    }
    ordered &= q.Dequeue() == expected++;
  }
  producer.join();
  EXPECT_TRUE(ordered);
}

TEST(ConcurrentByteArrayPool, SizeClasses) {
  ConcurrentByteArrayPool pool(8 * 1024 * 1024);
  ConcurrentByteArrayPool small(64 * 1024);
  EXPECT_EQ(small.LinearShift(), 10);
  struct Case {
    int32_t request;
    // The length is the top of the class. Up to 1023 the classes double (15, 31, 63); from there
    // they go in steps of 1024, so 5000 gets 5 * 1024 - 1 = 5119.
    size_t length;
  } cases[] = {{0, 15},      {1, 15},      {15, 15},     {16, 31},     {31, 31},    {32, 63},
               {1023, 1023}, {1024, 2047}, {2047, 2047}, {2048, 3071}, {5000, 5119}};
  for (const auto& c : cases) EXPECT_EQ(small.GetByteArray(c.request).size(), c.length) << c.request;

  ConcurrentByteArrayPool four(4 * 1024 * 1024);
  // A larger maximum gets wider steps: with shift 12 they are 4096 bytes, so 8192 gets 3 * 4096 -
  // 1 = 12287. Covering 4 MiB takes about 1024 such steps, which keeps the bucket count under
  // 2048.
  EXPECT_EQ(four.LinearShift(), 12);
  EXPECT_EQ(four.GetByteArray(4095).size(), 4095u);
  EXPECT_EQ(four.GetByteArray(4096).size(), 8191u);
  EXPECT_EQ(four.GetByteArray(8192).size(), 12287u);
  EXPECT_LT(four.BucketCount(), 2048);

  EXPECT_GE(pool.GetByteArray(8 * 1024 * 1024).size(), 8u * 1024 * 1024);
  EXPECT_THROW(pool.GetByteArray(16 * 1024 * 1024), vexa::ArgumentOutOfRangeException);
  EXPECT_THROW(pool.GetByteArray(-1), vexa::ArgumentOutOfRangeException);
}

TEST(ConcurrentByteArrayPool, ReusesReturnedArraysAndDropsForeignOnes) {
  ConcurrentByteArrayPool pool(1 << 20);
  auto a = pool.GetByteArray(100);
  std::memcpy(a.data(), "marker", 6);
  const uint8_t* storage = a.data();
  pool.ReturnByteArray(std::move(a));
  // Requests for 100 and 120 both belong to the class of length 127. The array comes back with its
  // old content, so a caller must not expect zeros.
  auto again = pool.GetByteArray(120);  // same class
  EXPECT_EQ(again.data(), storage);
  EXPECT_EQ(std::memcmp(again.data(), "marker", 6), 0);

  // A length of 100 would break the promise of 127 bytes to the next taker, so the pool does not
  // keep it.
  pool.ReturnByteArray(std::vector<uint8_t>(100));  // not a class length: never served
  EXPECT_EQ(pool.GetByteArray(100).size(), 127u);
  pool.ReturnByteArray(std::vector<uint8_t>(64u << 20));  // above every class: dropped
}

// The receive worker takes, the main thread returns: arrays keep their class and content.
TEST(ConcurrentByteArrayPool, OneTakerOneReturner) {
  ConcurrentByteArrayPool pool(1 << 16);
  CQueue<ConcurrentByteArrayPool::ByteArray> handoff(4);
  constexpr int kRounds = 20000;
  std::thread taker([&] {
    for (int i = 0; i < kRounds; ++i) {
      auto a = pool.GetByteArray(i % 5000);
      // Valid even for a request of 0, because the smallest array has 15 bytes.
      a[0] = static_cast<uint8_t>(i);
      handoff.Enqueue(std::move(a));
    }
  });
  bool ok = true;
  for (int i = 0; i < kRounds;) {
    if (handoff.Count() == 0) {
      std::this_thread::yield();
      continue;
    }
    auto a = handoff.Dequeue();
    // The queue keeps the order, so round i can work out the requested size and the low byte of i
    // by itself. A mismatch would mean an array was reused while still in use.
    ok &= a.size() >= static_cast<size_t>(i % 5000) && a[0] == static_cast<uint8_t>(i);
    pool.ReturnByteArray(std::move(a));
    ++i;
  }
  taker.join();
  EXPECT_TRUE(ok);
}

}  // namespace
}  // namespace vexa::core
