#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "net/LuaByteReceiver.h"
#include "net/LuaByteSender.h"
#include "net/LuaByteSession.h"
#include "support/RuntimeFixture.h"

namespace vexa::net {
namespace {

using Bytes = std::vector<uint8_t>;

Bytes Frame(const std::string& body) {
  const auto n = static_cast<uint32_t>(body.size());
  Bytes out(4 + body.size());
  out[0] = static_cast<uint8_t>(n >> 24);
  out[1] = static_cast<uint8_t>(n >> 16);
  out[2] = static_cast<uint8_t>(n >> 8);
  out[3] = static_cast<uint8_t>(n);
  std::copy(body.begin(), body.end(), out.begin() + 4);
  return out;
}

Bytes Concat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

struct Delivered {
  int32_t id;
  std::string body;
  bool operator==(const Delivered&) const = default;
};

class Framing : public test::RuntimeFixture {
 protected:
  void Listen() {
    receiver.Listen([this](int32_t id, const ByteBuffer& body) {
      auto b = body.bytes();
      got.push_back({id, std::string(b.begin(), b.end())});
    });
  }
  void Feed(const Bytes& bytes, size_t chunk) {
    for (size_t at = 0; at < bytes.size(); at += chunk)
      receiver.Receive(bytes.data() + at, static_cast<int32_t>(std::min(chunk, bytes.size() - at)));
  }
  LuaByteReceiver receiver;
  std::vector<Delivered> got;
};

TEST_F(Framing, DecodesSplitAndMergedChunks) {
  struct Case {
    const char* name;
    Bytes stream;
    size_t chunk;
    std::vector<Delivered> expected;
  } cases[] = {
      {"ABC", {0x00, 0x00, 0x00, 0x03, 0x41, 0x42, 0x43}, 64, {{0, "ABC"}}},
      {"one byte per chunk", Frame("hello, server"), 1, {{0, "hello, server"}}},
      {"two in one chunk", Concat({Frame("first"), Frame("second")}), 4096, {{0, "first"}, {0, "second"}}},
      {"empty body", Concat({Frame(""), Frame("x")}), 4096, {{0, ""}, {0, "x"}}},
      {"split inside the length",
       Concat({Frame(std::string(300, 'a')), Frame("tail")}),
       3,
       {{0, std::string(300, 'a')}, {0, "tail"}}},
      {"large body", Frame(std::string(70000, 'z')), 1000, {{0, std::string(70000, 'z')}}},
  };
  Listen();
  for (const auto& c : cases) {
    got.clear();
    Feed(c.stream, c.chunk);
    receiver.Update();
    EXPECT_EQ(got, c.expected) << c.name;
    EXPECT_EQ(receiver.DecodeState(), ReceiveReadState::BodyLength) << c.name;  // waiting at a frame start
  }
}

TEST_F(Framing, ImpossibleLengthsAreDecodeErrors) {
  const Bytes cases[] = {
      {0xFF, 0xFF, 0xFF, 0xFF},  // -1
      {0x80, 0x00, 0x00, 0x00},  // most negative
      {0x00, 0x80, 0x00, 0x01},  // one above the largest body
  };
  for (const auto& bytes : cases) {
    LuaByteReceiver r;
    Bytes stream = Concat({bytes, Frame("never")});
    EXPECT_THROW(r.Receive(stream.data(), static_cast<int32_t>(stream.size())), vexa::FormatException);
  }
  // The largest body is accepted.
  LuaByteReceiver r;
  Bytes big = Frame(std::string(8388608, 'q'));
  int delivered = 0;
  r.Listen([&](int32_t, const ByteBuffer& b) { delivered += b.length == 8388608 && b.bytes().back() == 'q'; });
  r.Receive(big.data(), static_cast<int32_t>(big.size()));
  r.Update();
  EXPECT_EQ(delivered, 1);
}

TEST_F(Framing, MessagesWaitForTheFirstListenerAndListenerErrorsAreContained) {
  Bytes stream = Concat({Frame("a"), Frame("b")});
  Feed(stream, stream.size());
  receiver.Update();  // nobody listens: both stay queued
  receiver.Listen([](int32_t, const ByteBuffer&) { throw vexa::Exception("listener broke"); });
  Listen();
  receiver.Update();
  EXPECT_EQ(got, (std::vector<Delivered>{{0, "a"}, {0, "b"}}));
  EXPECT_EQ(log().Count(engine::LogLevel::Error), 2u);
  EXPECT_TRUE(log().Contains(engine::LogLevel::Error, "Exception: listener broke"));
}

TEST_F(Framing, ResetDropsPartialBytesButKeepsQueuedMessages) {
  Bytes stream = Concat({Frame("kept"), Bytes{0x00, 0x00, 0x00, 0x09, 'p', 'a'}});
  Feed(stream, stream.size());
  receiver.Reset();
  Bytes fresh = Frame("fresh");
  Feed(fresh, 2);
  Listen();
  receiver.Update();
  EXPECT_EQ(got, (std::vector<Delivered>{{0, "kept"}, {0, "fresh"}}));
}

TEST_F(Framing, SenderFramesBodiesAndRefusesWhileDisconnected) {
  LuaByteSession session;
  LuaByteSender& sender = session.LuaByteSender();
  const char body[] = "12345";
  // Not connected: the caller hears it, the framed bytes wait in the buffer.
  EXPECT_THROW(sender.Send(7, 5, body), SessionDisconnectException);
  EXPECT_THROW(sender.Send(7, 0, nullptr), SessionDisconnectException);
  EXPECT_THROW(sender.Send(7, -1, body), vexa::ArgumentOutOfRangeException);
  EXPECT_THROW(sender.Send(7, 3, nullptr), vexa::ArgumentNullException);
  EXPECT_EQ(sender.Pending(), 13);
  Bytes wire(13);
  sender.GetBuffer().ReadBytes(wire, 13);
  EXPECT_EQ(wire, (Bytes{0, 0, 0, 5, '1', '2', '3', '4', '5', 0, 0, 0, 0}));
}

TEST_F(Framing, AFrameIsQueuedWholeOrNotAtAllAtTheSendCap) {
  LuaByteSession session;
  LuaByteSender& sender = session.LuaByteSender();
  sender.maxQueuedBytes = 100;
  const std::string body(30, 'x');  // 34 bytes framed: two fit, the third would pass the cap
  sender.Encode(1, 30, body.data());
  sender.Encode(2, 30, body.data());
  EXPECT_THROW(sender.Encode(3, 30, body.data()), SendBufferFullException);
  EXPECT_THROW(sender.Send(4, 30, body.data()), SendBufferFullException);
  EXPECT_EQ(sender.Pending(), 68);
  // What is queued still frames cleanly: a decoder sees exactly the two whole frames.
  Bytes wire(68);
  sender.GetBuffer().ReadBytes(wire, 68);
  Feed(wire, 7);
  Listen();
  receiver.Update();
  EXPECT_EQ(got, (std::vector<Delivered>{{0, body}, {0, body}}));
  EXPECT_EQ(receiver.DecodeState(), ReceiveReadState::BodyLength);
}

TEST_F(Framing, AFloodIsDeliveredAtABudgetPerUpdateAndTheQueueIsBounded) {
  // Twice the queue's room of empty frames in one chunk: decoding stops at the bound and holds
  // the rest back, as the receive worker would stop reading.
  const int32_t total = 2 * LuaByteReceiver::kMaxQueuedMessages;
  Bytes flood;
  for (int32_t i = 0; i < total; ++i) {
    const Bytes f = Frame(std::to_string(i));
    flood.insert(flood.end(), f.begin(), f.end());
  }
  Feed(flood, flood.size());
  EXPECT_EQ(receiver.QueuedCount(), LuaByteReceiver::kMaxQueuedMessages);
  EXPECT_TRUE(receiver.HeldBack());
  receiver.deliveryBudgetSeconds = 0;  // the count alone, for exact figures
  Listen();
  receiver.Update();
  EXPECT_EQ(got.size(), static_cast<size_t>(LuaByteReceiver::kMessagesPerUpdate));
  int updates = 1;
  while (got.size() < static_cast<size_t>(total) && updates < 100) {
    if (receiver.HeldBack()) receiver.DecodeBuffered();
    receiver.Update();
    ++updates;
  }
  ASSERT_EQ(got.size(), static_cast<size_t>(total));
  EXPECT_EQ(updates, total / LuaByteReceiver::kMessagesPerUpdate);
  EXPECT_FALSE(receiver.HeldBack());
  for (int32_t i = 0; i < total; ++i) ASSERT_EQ(got[static_cast<size_t>(i)].body, std::to_string(i));

  // Slow listeners: the time budget ends the update long before the count would.
  got.clear();
  receiver.deliveryBudgetSeconds = 0.005;
  receiver.Listen([](int32_t, const ByteBuffer&) { std::this_thread::sleep_for(std::chrono::milliseconds(1)); });
  Bytes slow;
  for (int i = 0; i < 200; ++i) {
    const Bytes f = Frame("s");
    slow.insert(slow.end(), f.begin(), f.end());
  }
  Feed(slow, slow.size());
  receiver.Update();
  EXPECT_EQ(got.size(), 16u);  // the budget is looked at every 16 messages
}

// Reset and a script's Receive come from the main thread while the worker decodes: the
// buffer and the decode state have one writer at a time (the sanitizer builds check it).
TEST_F(Framing, MainThreadResetsAndFeedsWhileTheWorkerDecodes) {
  Bytes stream;
  for (int i = 0; i < 4000; ++i) {
    const Bytes f = Frame(std::string(static_cast<size_t>(i % 300), 'w'));
    stream.insert(stream.end(), f.begin(), f.end());
  }
  std::atomic<bool> done{false};
  std::thread worker([&] {
    for (size_t at = 0; at < stream.size() && !done.load();) {
      const size_t n = std::min<size_t>(1 + at % 977, stream.size() - at);
      try {
        receiver.Receive(stream.data() + at, static_cast<int32_t>(n));
      } catch (const vexa::FormatException&) {
        // A reset in the middle of a frame leaves the rest unframeable; start over at a frame.
        receiver.Reset();
      }
      at += n;
    }
    done.store(true);
  });
  const Bytes mine = Frame("main");
  int fed = 0;
  while (!done.load()) {
    receiver.Reset();
    receiver.ReceiveFromScript(mine.data(), static_cast<int32_t>(mine.size()));
    ++fed;
    if (receiver.HeldBack()) done.store(true);
  }
  worker.join();
  Listen();
  while (receiver.QueuedCount() > 0) receiver.Update();
  EXPECT_GE(std::count(got.begin(), got.end(), Delivered{0, "main"}), fed);
}

TEST_F(Framing, BytesFromAScriptAreFramedApartFromTheSocketStream) {
  // The socket's stream stops inside a frame; a script's frame arriving then must neither be
  // spliced into it nor break it.
  const Bytes net = Frame("from the socket");
  Feed(Bytes(net.begin(), net.begin() + 6), 6);
  const Bytes mine = Frame("from a script");
  receiver.ReceiveFromScript(mine.data(), 3);
  receiver.ReceiveFromScript(mine.data() + 3, static_cast<int32_t>(mine.size() - 3));
  Feed(Bytes(net.begin() + 6, net.end()), 4);
  Listen();
  receiver.Update();
  EXPECT_EQ(got, (std::vector<Delivered>{{0, "from a script"}, {0, "from the socket"}}));
  // A script's malformed length is the script's error; the socket's stream is untouched.
  const Bytes bad{0xff, 0xff, 0xff, 0xff};
  EXPECT_THROW(receiver.ReceiveFromScript(bad.data(), 4), vexa::FormatException);
  Feed(Frame("after"), 100);
  receiver.Update();
  EXPECT_EQ(got.back(), (Delivered{0, "after"}));
}

}  // namespace
}  // namespace vexa::net
