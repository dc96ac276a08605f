-- The game-server link: a framed byte session to the address in Config/GameServer.json, which
-- whoever starts the server writes into the app. Without it the town plays offline.
local cjson = require "cjson"

local configPath = "Config/GameServer.json"
local MSG_HELLO, MSG_BUILD = 1, 2

local Net = {}
Net.__index = Net

-- onReply(message) runs for every message the server sends back.
function Net.Open(town, onReply)
  if not VFileSystem.ExistsFile(configPath) then
    Debug.Log("[net] no game server configured; playing offline")
    return nil
  end
  local config = cjson.decode(VFileSystem.ReadAllText(configPath))
  local self = setmetatable({ replies = 0, session = LuaByteSession.New() }, Net)
  self.session:ListenDisconnected(function(err)
    Debug.Log("[net] disconnected" .. (err and (": " .. tostring(err)) or ""))
  end)
  -- The wire carries no message id: every body arrives with id 0, so the body says what it is.
  self.session.LuaByteReceiver:Listen(function(_, body)
    self.replies = self.replies + 1
    local ok, message = pcall(cjson.decode, body)
    if not ok or type(message) ~= "table" then
      Debug.LogWarning("[net] the server sent something that is not a message: " .. body)
      return
    end
    if message.sent then message.roundTripMs = (Time.realtimeSinceStartup - message.sent) * 1000 end
    onReply(message)
  end)
  self.session:Connect(config.host, config.port, function(ok)
    Debug.Log("[net] connect to " .. config.host .. ":" .. config.port .. (ok and " succeeded" or " failed"))
    if ok then
      self:Send(MSG_HELLO, { hello = town.root.name, buildings = #town.buildings })
    end
  end)
  return self
end

function Net:Send(id, message)
  if not self.session.IsConnected then return false end
  message.sent = Time.realtimeSinceStartup
  self.session.LuaByteSender:Send(id, cjson.encode(message))
  return true
end

function Net:Built(building, gold)
  return self:Send(MSG_BUILD, { built = building.kind, plot = building.plot, gold = gold })
end

function Net:Close()
  if self.session.IsConnected then
    self.session:Disconnect()
  end
  Debug.Log("[net] closed after " .. self.replies .. " replies")
end

return Net
