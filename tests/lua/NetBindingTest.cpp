// A script drives a LuaByteSession against an echo server on 127.0.0.1: connect, send as a
// whole string and as a length-bounded prefix, receive the bodies, see the disconnects.
#include <gtest/gtest.h>

#include "LuaTestSupport.h"
#include "core/VexaCore.h"
#include "lua/LuaBinder.h"
#include "net/EchoServer.h"
#include "support/RuntimeFixture.h"

namespace vexa::test {
namespace {

class NetBinding : public RuntimeFixture {
 protected:
  void SetUp() override {
    RuntimeFixture::SetUp();
    core::VexaCore::Instance();
    state = std::make_unique<lua::bind::LuaState>();
    lua::LuaBinder::Bind(state->L());
    server.Start();
    state->DoString("PORT = " + std::to_string(server.Port()));
  }
  void TearDown() override {
    state.reset();  // the scripts' sessions go with their state
    server.Stop();
    RuntimeFixture::TearDown();
  }
  std::string Eval(const std::string& code) { return test::Eval(*state, code); }
  // Frames of 1 ms beside 1 ms of real time: a busy machine cannot push a loopback connect
  // past the 5-second frame-time limit.
  bool TickUntilLua(const std::string& condition) {
    return TickUntil([&] { return Eval("return " + condition) == "true"; }, 5000, 1, 0.001);
  }

  net::EchoServer server;
  std::unique_ptr<lua::bind::LuaState> state;
};

TEST_F(NetBinding, AScriptConnectsSendsReceivesAndSeesTheDisconnect) {
  state->DoString(R"lua(
    log = {}
    session = LuaByteSession.New()
    session:ListenConnected(function(ok) log[#log + 1] = 'connected:' .. tostring(ok) end)
    session:ListenDisconnected(function(err) log[#log + 1] = 'disconnected:' .. tostring(err) end)
    bodies = {}
    session.LuaByteReceiver:Listen(function(id, body) bodies[#bodies + 1] = id .. ':' .. body end)
    once = 0
    session:Connect('127.0.0.1', PORT, function(ok) once = once + 1 end)
  )lua");
  ASSERT_TRUE(TickUntilLua("#log == 1"));
  EXPECT_EQ(Eval("return log[1]"), "connected:true");
  EXPECT_EQ(Eval("return session.IsConnected"), "true");
  state->DoString(R"lua(
    session.LuaByteSender:Send(1, 'hello\0world')
    session.LuaByteSender:Send(2, 3, 'abcdef')
    session.LuaByteSender:Send(3, '')
  )lua");
  ASSERT_TRUE(TickUntilLua("#bodies == 3"));
  EXPECT_EQ(Eval("return bodies[1]"), std::string("0:hello\0world", 13));
  EXPECT_EQ(Eval("return bodies[2]"), "0:abc");
  EXPECT_EQ(Eval("return bodies[3]"), "0:");
  // A length beyond the string it names is refused instead of reading past it.
  EXPECT_NE(ErrorOf(*state, "session.LuaByteSender:Send(4, 100, 'short')").find("bodyLength"), std::string::npos);

  state->DoString("session:Disconnect()");
  EXPECT_EQ(Eval("return log[2]"), "disconnected:nil");
  EXPECT_EQ(Eval("return session.IsConnected"), "false");
  EXPECT_EQ(Eval("return once"), "1");
  EXPECT_NE(ErrorOf(*state, "session.LuaByteSender:Send(5, 'late')").find("SessionDisconnectException"),
            std::string::npos);

  // The server goes away mid-session: the script hears the error on the next frames.
  state->DoString("session:Connect('127.0.0.1', PORT)");
  ASSERT_TRUE(TickUntilLua("#log == 3"));
  server.ResetConnections();
  ASSERT_TRUE(TickUntilLua("#log == 4"));
  EXPECT_EQ(Eval("return log[4]"), "disconnected:SocketException: Connection reset by peer");
}

TEST_F(NetBinding, SessionEventsAddAndRemoveByFunction) {
  state->DoString(R"lua(
    seen = ''
    local s = TCPSession.New()
    local function a(ok) seen = seen .. 'a' .. tostring(ok) end
    local function b(ok) seen = seen .. 'b' .. tostring(ok) end
    s.OnConnected:Add(a)
    s.OnConnected:Add(b)
    s.OnConnected:Remove(a)
    s:Connect('127.0.0.1', PORT)
    tcp = s
  )lua");
  ASSERT_TRUE(TickUntilLua("seen ~= ''"));
  EXPECT_EQ(Eval("return seen"), "btrue");
  EXPECT_EQ(Eval("return tcp:GetReceiver() == nil and tcp:GetSender() == nil"), "true");
  state->DoString("tcp:Disconnect()");
}

}  // namespace
}  // namespace vexa::test
