-- Gold, days and the town's buildings, saved to the outer package as protocol-buffer bytes and
-- read back at start.
local pb = require "pb"

local Building = { {1, "kind", "string"}, {2, "plot", "string"} }
local SaveGame = { {1, "day", "uint32"}, {2, "gold", "int64"}, {3, "buildings", Building, "repeated"},
                   {4, "log", "string", "repeated"} }
local savePath = "Saves/town.pb"

local Economy = {}
Economy.__index = Economy

function Economy.Load()
  local self = setmetatable({ day = 0, gold = 150, buildings = nil, log = {} }, Economy)
  local bytes = VFileSystem.ExistsFile(savePath) and VFileSystem.ReadAllBytes(savePath)
  if bytes then
    local saved = pb.decode(SaveGame, bytes)
    self.day = saved.day or 0
    self.gold = saved.gold or self.gold
    self.buildings = saved.buildings or {}
    self.log = saved.log or {}
    Debug.Log("[economy] loaded a save of day " .. self.day .. " with " .. self.gold .. " gold and " ..
              #self.buildings .. " buildings")
  end
  local launches = PlayerPrefs.GetInt("launches", 0) + 1
  PlayerPrefs.SetInt("launches", launches)
  Debug.Log("[economy] launch #" .. launches .. ", gold " .. self.gold)
  return self
end

function Economy:Spend(cost)
  if self.gold < cost then return false end
  self.gold = self.gold - cost
  return true
end

function Economy:EndOfDay(town)
  self.day = self.day + 1
  local income = town:Income()
  self.gold = self.gold + income
  self.log[#self.log + 1] = "day " .. self.day .. ": +" .. income
  Debug.Log("[economy] " .. self.log[#self.log] .. " gold, now " .. self.gold)
end

function Economy:Save(town)
  local buildings = {}
  for _, b in ipairs(town.buildings) do buildings[#buildings + 1] = { kind = b.kind, plot = b.plot } end
  -- The last week of the ledger is enough.
  while #self.log > 7 do table.remove(self.log, 1) end
  local bytes = pb.encode(SaveGame, { day = self.day, gold = self.gold, buildings = buildings, log = self.log })
  local f = VFileSystem.OpenFile(savePath, FileMode.Create, FileAccess.Write)
  f:Write(bytes)
  f:Close()
  Debug.Log(string.format("[economy] saved %d bytes to %s: day %d, %d gold, %d buildings", #bytes, savePath,
                          self.day, self.gold, #buildings))
end

return Economy
