/*
 * Drives LuaByteSession over real loopback sockets and checks what a script would see of it:
 * connect outcomes, message bodies, disconnect reasons, log lines and the number of worker
 * threads. A Client turns the session's callbacks into vectors, and the tests tick frames until a
 * condition on those vectors holds, because results reach the main thread as frames run. The peers
 * are an echo server with switchable faults, a listener that leaves a connect unanswered, and raw
 * sockets where the kernel's own behaviour matters. The fixture owns servers and clients, and its
 * teardown also checks that the session threads have ended.
 */
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/time.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "core/VexaCore.h"
#include "net/EchoServer.h"
#include "net/LuaByteSession.h"
#include "net/NetTestSupport.h"
#include "net/NetworkManager.h"
#include "support/Ports.h"
#include "support/RuntimeFixture.h"

namespace vexa::net {
namespace {

using engine::LogLevel;
using test::SessionThreadCount;

// Turns a disconnect reason into text the tests can compare. A null pointer, which a requested
// disconnect delivers, gives "none"; a vexa::Exception gives its type name, a colon and its
// message, as in "FormatException: Invalid message body length -1". Other standard exceptions give
// the message alone, and anything else thrown passes through to the caller.
std::string Describe(const std::exception_ptr& e) {
  if (!e) return "none";
  try {
    std::rethrow_exception(e);
  } catch (const vexa::Exception& ex) {
    return std::string(ex.TypeName()) + ": " + ex.what();
  } catch (const std::exception& ex) {
    return ex.what();
  }
}

// A script-like client: records outcomes, disconnects and bodies as they arrive.
struct Client {
  // The delegates capture this, so a Client must stay at one address for as long as its session
  // can call back. The fixture therefore keeps clients behind unique_ptr, where growth of the
  // vector does not move them.
  Client() {
    session = std::make_unique<LuaByteSession>();
    session->ListenConnected(core::Delegate<void(bool)>::Unique([this](bool ok) { outcomes.push_back(ok); }));
    session->ListenDisconnected(core::Delegate<void(std::exception_ptr)>::Unique([this](std::exception_ptr e) {
      // Text and exception are stored together, so disconnects[i] and errors[i] describe the same
      // event.
      disconnects.push_back(Describe(e));
      errors.push_back(e);
    }));
    session->LuaByteReceiver().Listen([this](int32_t id, const ByteBuffer& body) {
      ids.push_back(id);
      // Copies the bytes into a string of the client's own, so later comparisons do not depend on
      // what the receiver does with its buffer.
      bodies.emplace_back(body.bytes().begin(), body.bytes().end());
    });
  }
  void Connect(const std::string& host, int port) {
    // The callback belongs to this one attempt, while ListenConnected stays registered across
    // attempts. Recording them in separate vectors lets a test notice when one of the two fires
    // twice or not at all.
    session->Connect(host, port, [this](bool ok) { callbacks.push_back(ok); });
  }
  void Send(const std::string& body) {
    session->LuaByteSender().Send(1, static_cast<int32_t>(body.size()), body.data());
  }
  std::unique_ptr<LuaByteSession> session;
  std::vector<bool> outcomes, callbacks;
  std::vector<std::string> disconnects;
  std::vector<std::exception_ptr> errors;
  std::vector<int32_t> ids;
  std::vector<std::string> bodies;
};

class Sessions : public vexa::test::RuntimeFixture {
 protected:
  void SetUp() override {
    RuntimeFixture::SetUp();
    core::VexaCore::Instance();
  }
  // Clients are destroyed first, while the servers they talk to still exist. The thread check
  // comes last because ending the runtime may be what joins a worker, as the shutdown test shows
  // for a pending connect.
  void TearDown() override {
    clients.clear();
    RuntimeFixture::TearDown();
    EXPECT_TRUE(test::SessionThreadsEnded()) << "a session thread outlived the runtime";
  }
  // The returned reference stays valid when a test starts more servers, since the vector holds
  // pointers and its growth moves just those.
  EchoServer& Server(EchoOptions options = {}) {
    servers.push_back(std::make_unique<EchoServer>(options));
    servers.back()->Start();
    return *servers.back();
  }
  Client& NewClient() {
    clients.push_back(std::make_unique<Client>());
    return *clients.back();
  }
  // Frames of 1 ms beside 1 ms of real time: a busy machine cannot push a loopback connect
  // past the 5-second frame-time limit.
  template <class Pred>
  bool Wait(Pred pred) {
    return TickUntil(pred, 5000, 1, 0.001);
  }
  bool ConnectAndWait(Client& c, const std::string& host, int port) {
    // Counting first keeps the result of an earlier attempt from ending the wait. On a retry after
    // a failure, outcomes is {false} and before is 1, so the wait needs a second entry and back()
    // reads that one. On a timeout the && stops before back(), which must not be called on an
    // empty vector.
    const size_t before = c.outcomes.size();
    c.Connect(host, port);
    return Wait([&] { return c.outcomes.size() > before; }) && c.outcomes.back();
  }

  std::vector<std::unique_ptr<EchoServer>> servers;  // outlive the clients
  std::vector<std::unique_ptr<Client>> clients;
};

TEST_F(Sessions, EchoRoundTripByAddressThenDisconnectStopsBothWorkers) {
  EchoServer& server = Server();
  Client& c = NewClient();
  c.Connect("127.0.0.1", server.Port());
  // Numeric: no lookup (a loopback connect may even have completed already).
  EXPECT_NE(c.session->State(), SessionState::Resolving);
  // Connect must have left Disconnected by the time it returns, without a frame in between.
  EXPECT_NE(c.session->State(), SessionState::Disconnected);
  ASSERT_TRUE(Wait([&] { return !c.outcomes.empty(); }));
  EXPECT_EQ(c.outcomes, std::vector<bool>{true});
  EXPECT_EQ(c.callbacks, std::vector<bool>{true});
  EXPECT_TRUE(c.session->IsConnected());
  // The receive worker starts the send worker once connected; it may still be starting.
  EXPECT_TRUE(Wait([] { return SessionThreadCount() == 2; }));

  // An empty body counts as a message of its own, so three sends must give three bodies, in the
  // order sent. The body of 100000 bytes checks that a large message comes back whole.
  c.Send("hello");
  c.Send("");
  c.Send(std::string(100000, 'x'));
  ASSERT_TRUE(Wait([&] { return c.bodies.size() == 3; }));
  EXPECT_EQ(c.bodies[0], "hello");
  EXPECT_EQ(c.bodies[1], "");
  EXPECT_EQ(c.bodies[2], std::string(100000, 'x'));
  // The receiver reports 0 as the id of the echoed frames although Client::Send passes 1 as its
  // first argument, so the two numbers must not be expected to match.
  EXPECT_EQ(c.ids, (std::vector<int32_t>{0, 0, 0}));

  // No frame runs between this call and the checks below: the listener has been told, with a null
  // reason, and both workers have ended before Disconnect returns.
  c.session->Disconnect();
  EXPECT_FALSE(c.session->IsConnected());
  EXPECT_EQ(c.disconnects, std::vector<std::string>{"none"});
  EXPECT_TRUE(test::SessionThreadsEnded());
  EXPECT_EQ(c.callbacks.size(), 1u);  // the one-shot callback was forgotten

  // A repeated Disconnect is tolerated: it logs a warning and does not tell the listener a second
  // time.
  c.session->Disconnect();
  EXPECT_TRUE(log().Contains(LogLevel::Warning, "Session already disconnected"));
  EXPECT_EQ(c.disconnects.size(), 1u);
  EXPECT_THROW(c.Send("late"), SessionDisconnectException);

  // The same session connects again with a fresh attempt; stale bytes were dropped.
  ASSERT_TRUE(ConnectAndWait(c, "127.0.0.1", server.Port()));
  c.Send("again");
  // The client's vectors keep growing across connections, so the first body of the second
  // connection is the fourth overall.
  ASSERT_TRUE(Wait([&] { return c.bodies.size() == 4; }));
  EXPECT_EQ(c.bodies[3], "again");
}

TEST_F(Sessions, HostNamesAreResolvedOffTheMainThread) {
  EchoOptions options;
  options.host = test::FirstLocalhostAddress();
  EchoServer& server = Server(options);
  Client& c = NewClient();
  c.Connect("localhost", server.Port());
  // The lookup runs on the pool, so the attempt may already be past Resolving here; it is
  // never connected before a frame has run on the main thread.
  EXPECT_NE(c.session->State(), SessionState::Disconnected);
  EXPECT_TRUE(c.outcomes.empty());
  // A second Connect is refused while the first attempt is pending, and the refusal must not harm
  // that attempt, which goes on to succeed below.
  EXPECT_THROW(c.session->Connect("localhost", server.Port()), AlreadyConnectException);
  ASSERT_TRUE(Wait([&] { return !c.outcomes.empty(); }));
  EXPECT_EQ(c.outcomes, std::vector<bool>{true});
  c.Send("by name");
  ASSERT_TRUE(Wait([&] { return !c.bodies.empty(); }));
  EXPECT_EQ(c.bodies[0], "by name");
}

TEST_F(Sessions, FailedConnectsReportFalseOnceAndCanBeRetried) {
  EchoServer& server = Server();
  Client& c = NewClient();
  // Nothing listens on this port, so the kernel refuses the connect and the attempt fails quickly,
  // without the time limit.
  c.Connect("127.0.0.1", vexa::test::FreeLoopbackPort());
  try {
    // This call names a server that would accept. Had it replaced the pending attempt, the outcome
    // checked below would be true instead of false.
    c.session->Connect("127.0.0.1", server.Port());
    FAIL() << "second Connect was accepted";
  } catch (const AlreadyConnectException&) {
  }
  try {
    c.session->Disconnect();
    FAIL() << "Disconnect of a pending attempt was accepted";
  } catch (const vexa::Exception& e) {
    // The state appears in the message as a number, so renumbering the values of SessionState
    // breaks this comparison.
    EXPECT_STREQ(e.what(), "Session try Disconnect state: 2");
  }
  ASSERT_TRUE(Wait([&] { return !c.outcomes.empty(); }));
  // A few more frames give a second report of the same failure the chance to show up.
  Tick(3);
  EXPECT_EQ(c.outcomes, std::vector<bool>{false});
  EXPECT_EQ(c.callbacks, std::vector<bool>{false});
  EXPECT_TRUE(log().Contains(LogLevel::Info, "Connection refused"));
  // A connection that never came about does not count as lost, so the disconnect listener stays
  // silent.
  EXPECT_TRUE(c.disconnects.empty());
  EXPECT_EQ(c.session->State(), SessionState::Disconnected);

  ASSERT_TRUE(ConnectAndWait(c, "127.0.0.1", server.Port()));
  EXPECT_EQ(c.outcomes, (std::vector<bool>{false, true}));
  // Two entries, not three: the callback of the failed attempt was dropped and is not called again
  // by the retry.
  EXPECT_EQ(c.callbacks, (std::vector<bool>{false, true}));

  Client& bad = NewClient();
  // An empty host is a caller's error and throws at once, leaving the session free to connect on
  // the next line. Port 70000 lies above the 16-bit maximum of 65535, yet it is reported like a
  // failed connect, through the callback.
  EXPECT_THROW(bad.session->Connect("", 1), vexa::ArgumentNullException);
  bad.Connect("127.0.0.1", 70000);
  ASSERT_TRUE(Wait([&] { return !bad.outcomes.empty(); }));
  EXPECT_EQ(bad.callbacks, std::vector<bool>{false});
}

TEST_F(Sessions, AnUnansweredConnectFailsAfterFiveSecondsOfFrameTime) {
  test::SilentListener silent;
  Client& c = NewClient();
  c.Connect("127.0.0.1", silent.port());
  Tick(290, 1.0 / 60.0);  // 4.83 s: still pending
  EXPECT_EQ(c.session->State(), SessionState::Connecting);
  EXPECT_TRUE(c.outcomes.empty());
  // 290 + 12 frames make 302 / 60 = 5.03 s, just over the limit. The limit counts the frame time
  // passed to Tick, so the test needs no five seconds of waiting, and the failure must be reported
  // within these frames.
  Tick(12, 1.0 / 60.0);  // past 5 s
  EXPECT_EQ(c.outcomes, std::vector<bool>{false});
  EXPECT_EQ(c.callbacks, std::vector<bool>{false});
  EXPECT_EQ(c.session->State(), SessionState::Disconnected);
  // Checks that the abandoned attempt does not report a second time in later frames.
  Tick(60);
  EXPECT_EQ(c.callbacks.size(), 1u);
  EXPECT_EQ(log().Count(LogLevel::Info), 0u);  // the time limit logs nothing
}

TEST_F(Sessions, PeerResetAndPeerCloseEndTheConnectionWithTheError) {
  EchoServer& server = Server();
  Client& reset = NewClient();
  ASSERT_TRUE(ConnectAndWait(reset, "127.0.0.1", server.Port()));
  // The echo shows that the server has taken the connection and that data flows both ways before
  // the reset.
  reset.Send("ping");
  ASSERT_TRUE(Wait([&] { return reset.bodies.size() == 1; }));
  server.ResetConnections();
  ASSERT_TRUE(Wait([&] { return !reset.disconnects.empty(); }));
  EXPECT_FALSE(reset.session->IsConnected());
  // Fatal on purpose: rethrowing a null exception_ptr is undefined behaviour.
  ASSERT_TRUE(reset.errors[0]);
  try {
    std::rethrow_exception(reset.errors[0]);
  } catch (const SocketException& e) {
    EXPECT_EQ(e.ErrorCode(), ECONNRESET);
  }
  EXPECT_TRUE(log().Contains(LogLevel::Info, "Connection reset by peer"));
  EXPECT_TRUE(log().Contains(LogLevel::Info, "at Session.ReceiveWorker"));

  EchoOptions once;
  // With closeAfter set to 1 the server closes the connection after a single message. The client
  // must still deliver that echo and then report the close as a SocketException, unlike the null
  // reason of its own Disconnect.
  once.closeAfter = 1;
  EchoServer& closing = Server(once);
  Client& closed = NewClient();
  ASSERT_TRUE(ConnectAndWait(closed, "127.0.0.1", closing.Port()));
  closed.Send("only one");
  ASSERT_TRUE(Wait([&] { return !closed.disconnects.empty(); }));
  EXPECT_EQ(closed.bodies, std::vector<std::string>{"only one"});  // delivered before the close
  EXPECT_EQ(closed.disconnects[0], "SocketException: Connection closed by the remote host");
  EXPECT_TRUE(test::SessionThreadsEnded());
}

// A client counts as connected once the kernel has finished the handshake, which can be before
// the server's accept loop has taken the connection: a reset right then must still reach it.
TEST_F(Sessions, TheEchoServerResetsAConnectionItHasNotAcceptedYet) {
  EchoServer& server = Server();
  // Whether the reset comes before the accept depends on thread timing, so the test tries twenty
  // times to hit that moment.
  for (int i = 0; i < 20; ++i) {
    // A plain socket is used because the reset must follow the handshake at once, with no worker
    // or frame in between.
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(static_cast<uint16_t>(server.Port()));
    ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    server.ResetConnections();
    // Without a reset, recv would block for good. With the limit it returns -1 and EAGAIN after
    // five seconds, which is why the error is checked as well as the result.
    timeval limit{5, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    char byte = 0;
    const ssize_t r = ::recv(fd, &byte, 1, 0);
    // Saved before close, which may overwrite errno.
    const int error = errno;
    ::close(fd);
    // A result of 0 would mean an orderly close, which is not the reset asked for.
    ASSERT_EQ(r, -1) << "connection " << i << " was not reset";
    ASSERT_EQ(error, ECONNRESET) << "connection " << i << ": " << std::strerror(error);
  }
}

TEST_F(Sessions, AMalformedLengthDisconnectsWithADecodeError) {
  EchoOptions garbage;
  garbage.garbage = true;
  EchoServer& server = Server(garbage);
  Client& c = NewClient();
  ASSERT_TRUE(ConnectAndWait(c, "127.0.0.1", server.Port()));
  c.Send("anything");
  ASSERT_TRUE(Wait([&] { return !c.disconnects.empty(); }));
  // Bad framing is logged as an error and also handed to the disconnect listener as the reason. No
  // body is delivered, since a stream whose length field is wrong offers no place to resume.
  EXPECT_TRUE(log().Contains(LogLevel::Error, "decode error, msg format wrong"));
  EXPECT_EQ(c.disconnects[0], "FormatException: Invalid message body length -1");
  EXPECT_TRUE(c.bodies.empty());
  EXPECT_FALSE(c.session->IsConnected());
}

TEST_F(Sessions, APeerThatNeverReadsMeetsTheSendCapAndTheSessionEnds) {
  // Listening but never accepting: the handshake completes in the kernel, nothing is ever read.
  const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  // Zero initialisation leaves the port at 0, so bind lets the kernel choose a free one, and
  // getsockname reads it back for the connect below.
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  ASSERT_EQ(::listen(listener, 4), 0);
  socklen_t len = sizeof a;
  ::getsockname(listener, reinterpret_cast<sockaddr*>(&a), &len);

  Client& c = NewClient();
  // The cap is 1048576 bytes, which holds at most 16 bodies of 65536 bytes. Once the kernel's
  // buffers are full and the send worker is stuck, a few more sends reach it.
  c.session->LuaByteSender().maxQueuedBytes = 1 << 20;
  ASSERT_TRUE(ConnectAndWait(c, "127.0.0.1", ntohs(a.sin_port)));
  const std::string chunk(64 * 1024, 'z');
  std::string failure;
  // The bound keeps the test finite: 2000 chunks are 125 MiB, far more than the cap. The loop ends
  // at the first refused send.
  for (int i = 0; i < 2000 && failure.empty(); ++i) {
    try {
      c.Send(chunk);
    } catch (const SendBufferFullException& e) {
      failure = e.what();
    }
    if (i % 16 == 15) Tick(1, 0.001);  // lets the send worker fill the kernel's buffers
  }
  ASSERT_FALSE(failure.empty()) << "the send queue never reached its cap";
  EXPECT_NE(failure.find("would pass the cap of 1048576"), std::string::npos) << failure;
  // The refused message was not queued, so the pending bytes stay within the cap.
  EXPECT_LE(c.session->LuaByteSender().Pending(), 1 << 20);
  // The session ends with that reason on the next update, as a socket error would end it.
  ASSERT_TRUE(Wait([&] { return !c.disconnects.empty(); }));
  EXPECT_NE(c.disconnects[0].find("SendBufferFullException"), std::string::npos) << c.disconnects[0];
  EXPECT_FALSE(c.session->IsConnected());
  ::close(listener);
}

TEST_F(Sessions, AFloodOfTinyFramesIsDeliveredAtTheGamesPace) {
  EchoServer& server = Server();
  Client& c = NewClient();
  ASSERT_TRUE(ConnectAndWait(c, "127.0.0.1", server.Port()));
  // Three times what the receive queue may hold, so the receiver has to hold back and let the main
  // thread catch up. Losing a frame would leave the count below total.
  const int total = 3 * LuaByteReceiver::kMaxQueuedMessages;  // echoed back as one burst of empty frames
  LuaByteSender& sender = c.session->LuaByteSender();
  // Encode only queues the frames; the single Send below releases them together, which makes the
  // echo a burst.
  for (int i = 0; i < total; ++i) sender.Encode(1, 0, nullptr);
  c.session->Send();
  size_t most = 0;
  ASSERT_TRUE(Wait([&] {
    // The session is updated here by hand, with the count taken just before and after, so most
    // holds the deliveries of one Update. Bodies that arrive during the frame itself fall outside
    // the measurement. The equality at the end also fails if a frame is delivered twice.
    const size_t before = c.bodies.size();
    c.session->Update();
    most = std::max(most, c.bodies.size() - before);
    return c.bodies.size() == static_cast<size_t>(total);
  }));
  EXPECT_LE(most, static_cast<size_t>(LuaByteReceiver::kMessagesPerUpdate));
  EXPECT_LE(c.session->LuaByteReceiver().QueuedCount(), LuaByteReceiver::kMaxQueuedMessages);
  EXPECT_TRUE(c.session->IsConnected());
}

TEST_F(Sessions, QuitDisconnectsEverySessionAndShutdownJoinsPendingOnes) {
  EchoServer& server = Server();
  test::SilentListener silent;
  Client& a = NewClient();
  Client& b = NewClient();
  Client& idle = NewClient();
  Client& pending = NewClient();
  ASSERT_TRUE(ConnectAndWait(a, "127.0.0.1", server.Port()));
  ASSERT_TRUE(ConnectAndWait(b, "127.0.0.1", server.Port()));
  pending.Connect("127.0.0.1", silent.port());
  EXPECT_EQ(NetworkManager::Instance().SessionCount(), 4u);
  EXPECT_EQ(SessionThreadCount(), 5);  // two per connection, one waiting connect

  // Quit acts at once: both connected sessions have reported a null reason before this returns.
  // The idle session gets neither a notification nor a warning, so quitting must skip sessions
  // that are not connected, and the pending attempt is left as it is.
  rt().RaiseQuit();
  EXPECT_EQ(a.disconnects, std::vector<std::string>{"none"});
  EXPECT_EQ(b.disconnects, std::vector<std::string>{"none"});
  EXPECT_TRUE(idle.disconnects.empty());
  EXPECT_FALSE(log().Contains(LogLevel::Warning, "Session already disconnected"));
  EXPECT_EQ(pending.session->State(), SessionState::Connecting);
  // The runtime goes away with the attempt still pending; the sessions outlive it.
  StopRuntime();
  EXPECT_TRUE(test::SessionThreadsEnded());
  // Stopping the runtime must end the waiting connect as well and leave its session in a settled
  // state, since the client object is destroyed only in TearDown.
  EXPECT_EQ(pending.session->State(), SessionState::Disconnected);
}

}  // namespace
}  // namespace vexa::net
