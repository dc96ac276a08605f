// LuaEventBridge from C++ senders to script handlers, and VFileSystem as scripts see it.
#include <gtest/gtest.h>

#include "HostFixture.h"
#include "engine/GameObject.h"
#include "lua/LuaEventBridge.h"

namespace vexa::test {
namespace {

using lua::LuaEventBridge;

// Checks two bridges between C++ and Lua: events sent to handlers that scripts install, and the
// virtual file system that scripts call. Each test puts its content files first and then boots,
// because booting packs the content folder into the archive that the runtime mounts. Handlers are
// usually installed by RequireList.lua during that boot, after which C++ sends events and reads
// the outcome from Lua globals or from the log.
TEST_F(HostTest, EventBridgeWithoutHandlerLogsAndReturns) {
  Put("Vexa/Lua/Framework/RequireList.lua", "");
  Boot();
  // The type of the id picks the channel: a string goes to the string handler and an int32_t to
  // the integer one. Each channel has its own handler and its own error text.
  LuaEventBridge::Instance().SendToLuaEvent("UI_EVENT_Play_UIEffect", nullptr, int32_t{3}, {});
  LuaEventBridge::Instance().SendToLuaEvent(int32_t{7}, nullptr, {}, {});
  EXPECT_TRUE(log().Contains(engine::LogLevel::Error, "SendToLuaEvent handler is null"));
  EXPECT_TRUE(log().Contains(engine::LogLevel::Error, "SendToLuaEventInt Handler is null"));
}

TEST_F(HostTest, EventBridgeDeliversToTheCurrentHandler) {
  Put("Vexa/Lua/Framework/RequireList.lua", R"lua(
    got = ''
    local bridge = LuaEventBridge.Instance
    assert(bridge == LuaEventBridge.Instance)
    bridge:SetStringEventHandler(function(id, sender, param, tag)
      got = got .. 'first:' .. id .. ':' .. sender.name .. ':' .. param .. ':' .. tostring(tag) .. ';'
    end)
    bridge:SetIntEventHandler(function(id, sender, param, tag)
      got = got .. 'int:' .. id .. ':' .. tostring(sender) .. ':' .. tostring(param) .. ';'
    end)
  )lua");
  Boot();
  auto button = engine::GameObject::Create("button");
  // The sender arrives as an object whose name Lua can read, the integer as a number, and the
  // empty tag as nil.
  LuaEventBridge::Instance().SendToLuaEvent("UI_EVENT_Play_UIEffect", engine::ObjPtr<engine::Object>(button),
                                            int32_t{12}, {});
  // A null sender becomes nil, and the string parameter arrives as it is.
  LuaEventBridge::Instance().SendToLuaEvent(int32_t{5}, nullptr, std::string("p"), {});
  EXPECT_EQ(Lua("got"), "first:UI_EVENT_Play_UIEffect:button:12:nil;int:5:nil:p;");
  // A second handler replaces the first; scripts can send too, and tables arrive unchanged.
  Exec(R"lua(
    got = ''
    LuaEventBridge.Instance:SetStringEventHandler(function(id, sender, param, tag) got = got .. 'second:' .. id .. ':' .. param.v .. ';' end)
    LuaEventBridge.Instance:SendToLuaEvent("from_lua", nil, { v = 'tbl' }, nil)
  )lua");
  // The empty parameter makes the handler fail while it is still building the new text, before it
  // assigns to got. That is why the next checks find one exception and only the from_lua entry.
  LuaEventBridge::Instance().SendToLuaEvent("again", nullptr, {}, {});
  EXPECT_EQ(log().Count(engine::LogLevel::Exception), 1u);  // param.v on nil
  EXPECT_EQ(Lua("got"), "second:from_lua:tbl;");
  // Removing the handler.
  Exec("LuaEventBridge.Instance:SetIntEventHandler(nil)");
  // Setting nil puts the integer channel back to having no handler, so this event ends in the log
  // instead of reaching the function installed at boot.
  LuaEventBridge::Instance().SendToLuaEvent(int32_t{1}, nullptr, {}, {});
  EXPECT_TRUE(log().Contains(engine::LogLevel::Error, "SendToLuaEventInt Handler is null"));
}

// A handler's error must not travel back into the sender, be it C++ or Lua. Each failed send adds
// one line to the log, and the log is not cleared in between, so the count goes from 1 to 2.
TEST_F(HostTest, FailingHandlerIsLoggedOnceAndTheSenderContinues) {
  Put("Vexa/Lua/Framework/RequireList.lua", R"lua(
    LuaEventBridge.Instance:SetStringEventHandler(function(id) error("handler broke on " .. id) end)
  )lua");
  Boot();
  LuaEventBridge::Instance().SendToLuaEvent("tap", nullptr, {}, {});
  const auto lines = log().Lines(engine::LogLevel::Exception);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].find("handler broke on tap"), std::string::npos);
  // From a script sender the failure is logged as well, and the script goes on.
  Exec("LuaEventBridge.Instance:SendToLuaEvent('tap2', nil, nil, nil); after = true");
  EXPECT_EQ(Lua("after"), "true");
  EXPECT_EQ(log().Count(engine::LogLevel::Exception), 2u);
}

TEST_F(HostTest, VFileSystemIsReachableFromScripts) {
  Put("Vexa/Lua/Framework/RequireList.lua", "");
  // Has to be written before Boot: the archive is packed there, and a file put into the content
  // folder later would not be in it.
  Put("Data/items.txt", "a\nb\n");
  Boot();
  // Reads past the end give what is left and then an empty string, while reading a missing file as
  // bytes gives nil. The saved text is 10 characters long, and its replacement is just as long, so
  // writing from position 0 covers the old content completely.
  Exec(R"lua(
    assert(VFileSystem.ExistsFile("Data/items.txt") and not VFileSystem.ExistsFile("Data/none.txt"))
    assert(VFileSystem.ReadAllText("Data/items.txt") == "a\nb\n")
    local lines = VFileSystem.ReadAllLines("Data/items.txt", TextEncoding.UTF8)
    assert(#lines == 2 and lines[2] == "b")
    assert(VFileSystem.ReadAllBytes("Data/items.txt") == "a\nb\n" and VFileSystem.ReadAllBytes("none") == nil)
    VFileSystem.WriteAllText("Saves/slot1.json", '{"gold":5}')
    assert(VFileSystem.ReadAllText("Saves/slot1.json") == '{"gold":5}' and VFileSystem.ExistsDirectory("Saves"))
    assert(VFileSystem.GetVexaSettingPath("x.json") == "VexaSetting/x.json")
    assert(VFileSystem.GetRealPath("Saves/slot1.json"):find("OuterPackage/Saves/slot1.json", 1, true))
    assert(VFileSystem.IsObbBuild == false)
    local s = VFileSystem.OpenFile("Data/items.txt", FileMode.Open, FileAccess.Read)
    assert(s:Read(2) == "a\n" and s:Read(100) == "b\n" and s:Read(1) == "")
    s:Close()
    local w = VFileSystem.OpenFile("Saves/slot1.json", FileMode.Open, FileAccess.ReadWrite)
    assert(w:Read(2) == '{"' and w.Position == 2 and w.Length == 10)
    w:Seek(0, SeekOrigin.Begin)
    w:Write('{"gold":7}')
    w:Dispose()
    local ok, e = pcall(VFileSystem.ReadAllText, "")
    assert(not ok and e:find("ArgumentNullException", 1, true) and e:find("virtualPath", 1, true), e)
    ok, e = pcall(VFileSystem.OpenFile, "x", FileMode.Create, FileAccess.Read)
    assert(not ok and e:find("'fileMode' and 'fileAccess' do not cooperate.", 1, true), e)
  )lua");
  // Reads the real file under OuterPackage, proving that script writes land there and that Dispose
  // left the rewritten text on disk.
  EXPECT_EQ(ReadFile(Outer() / "Saves" / "slot1.json"), "{\"gold\":7}");
}

}  // namespace
}  // namespace vexa::test
