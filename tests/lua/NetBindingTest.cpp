// A script drives a LuaByteSession against an echo server on 127.0.0.1: connect, send as a
// whole string and as a length-bounded prefix, receive the bodies, see the disconnects.
#include <gtest/gtest.h>

#include "LuaTestSupport.h"
#include "core/VexaCore.h"
#include "lua/LuaBinder.h"
#include "net/EchoServer.h"
#include "net/NetworkManager.h"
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

// A script may drop its session inside the session's own callbacks and collect at once: the
// manager keeps the session alive while it updates it, and a connected session nobody
// references any more is disconnected with its OnDisconnected, never closed silently.
TEST_F(NetBinding, AScriptDropsItsSessionInsideItsOwnCallbacks) {
  state->DoString(R"lua(
    events = {}
    local function open(name, onConnected)
      local s = LuaByteSession.New()
      -- The handlers never capture s: the session holds them, so they must not hold it.
      s:ListenConnected(function(ok) events[#events + 1] = name .. ':connected:' .. tostring(ok); onConnected() end)
      s:ListenDisconnected(function(err)
        events[#events + 1] = name .. ':disconnected:' .. tostring(err)
        if name == 'first' then
          current = nil
          local junk = {}
          for i = 1, 20000 do junk[i] = { i } end
          collectgarbage(); collectgarbage()
          current = open('second', function() current.LuaByteSender:Send(1, 'ping') end)
        end
      end)
      s.LuaByteReceiver:Listen(function(id, body)
        events[#events + 1] = name .. ':received:' .. body
        current = nil
        collectgarbage(); collectgarbage()
      end)
      s:Connect('127.0.0.1', PORT)
      return s
    end
    current = open('first', function() end)
  )lua");
  ASSERT_TRUE(TickUntilLua("#events == 1"));
  server.ResetConnections();
  // first: connected, disconnected (reset); second: connected, received, then dropped while
  // connected: the manager disconnects it on the same update, with its handler told.
  ASSERT_TRUE(TickUntilLua("#events == 5"));
  EXPECT_EQ(Eval("return table.concat(events, ' | ')"),
            "first:connected:true | first:disconnected:SocketException: Connection reset by peer | "
            "second:connected:true | second:received:ping | second:disconnected:nil");
  EXPECT_TRUE(TickUntil([] { return net::NetworkManager::Instance().SessionCount() == 0; }, 100));
}

// One object has one handle, of the most derived bound class, whichever accessor came first.
TEST_F(NetBinding, EachPartOfASessionHasOneHandleOfItsOwnType) {
  EXPECT_EQ(Eval(R"lua(
    local s = LuaByteSession.New()
    local r, w = s:GetReceiver(), s:GetSender()
    assert(rawequal(r, s.LuaByteReceiver) and rawequal(w, s.LuaByteSender))
    assert(type(s.LuaByteReceiver.Listen) == 'function' and type(s.LuaByteSender.Send) == 'function')
    local t = LuaByteSession.New()
    local r2 = t.LuaByteReceiver
    assert(rawequal(t:GetReceiver(), r2) and type(t:GetReceiver().Listen) == 'function')
    return 'ok'
  )lua"),
            "ok");
}

TEST_F(NetBinding, BadArgumentsAreNamedWithTheirTypes) {
  state->DoString("s = LuaByteSession.New()");
  struct Case {
    const char* code;
    const char* expected;
  };
  const Case cases[] = {
      {"s.LuaByteReceiver:Listen(nil)", "function expected for 'onReceived', got nil"},
      {"s:ListenConnected(nil)", "function expected for 'callback', got nil"},
      {"s:ListenDisconnected(42)", "function expected for 'callback', got number"},
      {"s.OnConnected:Add('x')", "function expected for 'handler', got string"},
      {"s:Connect(nil, 1)", "non-empty string expected for 'address', got nil"},
      {"s:Connect('', 1)", "non-empty string expected for 'address', got an empty string"},
      {"s:Connect('127.0.0.1', 'x')", "integer expected for 'port', got string"},
      // Numbers never wrap into a valid port.
      {"s:Connect('127.0.0.1', 2^32 + PORT)", "'port' must be an integer in 0..65535, got 4295"},
      {"s:Connect('127.0.0.1', 65536)", "'port' must be an integer in 0..65535, got 65536"},
      {"s:Connect('127.0.0.1', 80.5)", "'port' must be an integer in 0..65535, got 80.5"},
      {"s.LuaByteSender:Send(2^31, 'x')", "out of range for a 32-bit integer"},
  };
  for (const Case& c : cases) {
    const std::string error = ErrorOf(*state, c.code);
    EXPECT_NE(error.find(c.expected), std::string::npos) << c.code << " -> " << error;
  }
  EXPECT_EQ(Eval("return s.IsConnected"), "false");
}

// A script feeding bytes to its receiver while traffic flows goes through the single writer
// and its own framing: every frame arrives intact, none is corrupted.
TEST_F(NetBinding, ScriptReceivesWhileTrafficFlows) {
  state->DoString(R"lua(
    got, fed = 0, 0
    session = LuaByteSession.New()
    session.LuaByteReceiver:Listen(function(id, body)
      assert(body == 'echoed body' or body == 'fed by the script', body)
      got = got + 1
    end)
    session:ListenDisconnected(function(err) failed = tostring(err) end)
    session:Connect('127.0.0.1', PORT)
  )lua");
  ASSERT_TRUE(TickUntilLua("session.IsConnected"));
  const std::string frame = "'\\0\\0\\0\\17fed by the script'";
  for (int round = 0; round < 20; ++round) {
    state->DoString(R"lua(
      for i = 1, 200 do session.LuaByteSender:Send(1, 'echoed body') end
      for i = 1, 50 do session.LuaByteReceiver:Receive()lua" +
                    frame + R"lua() fed = fed + 1 end
    )lua");
    Tick(1, 0.001);
  }
  ASSERT_TRUE(TickUntilLua("got == 20 * 250"));
  EXPECT_EQ(Eval("return tostring(failed)"), "nil");
  EXPECT_EQ(Eval("return session.IsConnected"), "true");
  state->DoString("session:Disconnect()");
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
