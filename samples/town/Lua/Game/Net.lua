-- The game-server link: a framed byte session to the address in Config/GameServer.json, which
-- whoever starts the server writes into the outer package. Without it the town plays offline.
local cjson = require "cjson"

local configPath = "Config/GameServer.json"
local MSG_HELLO, MSG_TRADE = 1, 2

local Net = {}
Net.__index = Net

function Net.Open(town)
  if not VFileSystem.ExistsFile(configPath) then
    Debug.Log("[net] no game server configured; playing offline")
    return nil
  end
  local config = cjson.decode(VFileSystem.ReadAllText(configPath))
  local self = setmetatable({ replies = 0, session = LuaByteSession.New() }, Net)
  self.session:ListenDisconnected(function(err)
    Debug.Log("[net] disconnected" .. (err and (": " .. tostring(err)) or ""))
  end)
  -- The wire carries no message id: every body arrives with id 0.
  self.session.LuaByteReceiver:Listen(function(_, body)
    self.replies = self.replies + 1
    Debug.Log("[net] server answered: " .. body)
  end)
  self.session:Connect(config.host, config.port, function(ok)
    Debug.Log("[net] connect to " .. config.host .. ":" .. config.port .. (ok and " succeeded" or " failed"))
    if ok then
      self.session.LuaByteSender:Send(MSG_HELLO, cjson.encode({ town = town.root.name, buildings = #town.buildings }))
    end
  end)
  return self
end

function Net:Trade(what, gold)
  if self.session.IsConnected then
    self.session.LuaByteSender:Send(MSG_TRADE, cjson.encode({ sell = what, gold = gold }))
  end
end

function Net:Close()
  if self.session.IsConnected then
    self.session:Disconnect()
  end
  Debug.Log("[net] closed after " .. self.replies .. " replies")
end

return Net
