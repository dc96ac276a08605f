-- Gold and days, saved to the outer package as protocol-buffer bytes and read back at start.
local pb = require "pb"
local cjson = require "cjson"
local serialize = require "serialize"

local SaveGame = { {1, "day", "uint32"}, {2, "gold", "int64"}, {3, "log", "string", "repeated"} }
local savePath = "Saves/town.pb"

local Economy = {}
Economy.__index = Economy

function Economy.Load()
  local self = setmetatable({ day = 0, gold = 100, log = {} }, Economy)
  local bytes = VFileSystem.ExistsFile(savePath) and VFileSystem.ReadAllBytes(savePath)
  if bytes then
    local saved = pb.decode(SaveGame, bytes)
    self.gold = saved.gold or self.gold
    Debug.Log("[economy] loaded a save with " .. tostring(self.gold) .. " gold")
  end
  local launches = PlayerPrefs.GetInt("launches", 0) + 1
  PlayerPrefs.SetInt("launches", launches)
  Debug.Log("[economy] launch #" .. launches .. ", gold " .. self.gold)
  return self
end

function Economy:EndOfDay(town)
  self.day = self.day + 1
  local income = town:Income()
  self.gold = self.gold + income
  self.log[#self.log + 1] = "day " .. self.day .. ": +" .. income
  Debug.Log("[economy] " .. self.log[#self.log] .. " gold, now " .. self.gold)
end

function Economy:Save()
  local bytes = pb.encode(SaveGame, { day = self.day, gold = self.gold, log = self.log })
  local f = VFileSystem.OpenFile(savePath, FileMode.Create, FileAccess.Write)
  f:Write(bytes)
  f:Close()
  local summary = cjson.encode({ day = self.day, gold = self.gold })
  local copy = serialize.decode(serialize.encode(self.log))
  Debug.Log("[economy] saved " .. #bytes .. " bytes to " .. savePath .. ": " .. summary .. ", " .. #copy .. " log lines")
end

return Economy
