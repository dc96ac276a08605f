-- The game once the content is up to date: the town and its economy from the save, the town
-- screen, the game server, resource packs and the rewarded video. Taps on the map build what
-- the build bar has selected; the map's "3D" button shows the town in 3D instead, where the
-- camera moves by touch and taps pick by ray.
local Catalog = require "Catalog"
local Economy = require "Economy"
local Net = require "Net"
local Packs = require "Packs"
local Sdk = require "Sdk"
local Town = require "Town"
local TownScreen = require "TownScreen"
local TownView3D = require "TownView3D"

local Game = {}

local town, economy, screen, view3d, net, reward, player
local selected          -- the kind the next tap on the map builds
local weather
local dayLength = 1.0   -- seconds of game time per day
local nextDay = 0
local rewardDay = 2     -- the day a rewarded video is offered

local function Refresh()
  screen:ShowFigures(economy, weather, Catalog.version)
end

local function Placed(building)
  if net and net:Built(building, economy.gold) then return end
  Debug.Log("[town] " .. building.kind .. " on " .. building.plot .. " built offline")
end

local function Build(kind, plot, free)
  local info = town:Kind(kind)
  if not free and not economy:Spend(info.cost) then
    screen:Say(string.format("A %s costs %d gold; the town has %d", kind, info.cost, economy.gold))
    return nil
  end
  local building = town:Build(kind, plot, not free and Placed or nil)
  screen:AddBuilding(building)
  view3d:Add(building, not free)
  Refresh()
  return building
end

local function DownloadPack(kind)
  local tag = town:Kind(kind).pack
  local started = Packs.Download(tag, function(percent)
    screen:ShowOffer(kind, kind .. "\n" .. percent .. "%")
  end, function(ok, err)
    screen:ShowOffer(kind)
    if ok then
      -- The pack brought a text file besides its bundle.
      local notes = "Data/" .. kind .. ".txt"
      notes = VFileSystem.ExistsFile(notes) and VFileSystem.ReadAllText(notes):gsub("%s+$", "") or ""
      screen:Say("The " .. kind .. " pack is here. " .. notes)
    else
      screen:Say("The " .. kind .. " pack could not be downloaded (" .. err .. "); try again")
    end
  end)
  if started then screen:Say("Downloading the " .. kind .. " pack...") end
end

local function OnBuildButton(kind)
  local info = town:Kind(kind)
  if info.pack and not Packs.Ready(info.pack) then
    DownloadPack(kind)
    return
  end
  selected = kind
  screen:Select(kind)
  screen:Say(string.format("Tap a %s plot to build a %s (%d gold)", info.ground == "river" and "river" or "free",
                           kind, info.cost))
end

local function OnReply(message)
  if message.built then
    screen:Say(string.format("The server confirmed the %s on %s", message.built, message.plot))
    Debug.Log(string.format("[net] round trip for the %s on %s: %.1f ms", message.built, message.plot,
                            message.roundTripMs or 0))
  elseif message.hello then
    Debug.Log(string.format("[net] the server greeted %s (%.1f ms)", message.hello, message.roundTripMs or 0))
  end
end

function Game.Start(signedIn)
  player = signedIn
  economy = Economy.Load()
  town = Town.New("Riverside")
  screen = TownScreen.Open(town, Catalog.offers)
  view3d = TownView3D.Open()
  screen:OnView(function()
    view3d:Show(not view3d.shown)
    screen:ShowView(view3d.shown)
  end)
  for _, kind in ipairs(Catalog.offers) do screen:OnBuild(kind, OnBuildButton) end
  screen.QuitButton.onClick:AddListener(function()
    screen:Say("Saving the town...")
    Application.Quit()
  end)
  local news = VFileSystem.ReadAllText("Data/News.txt"):gsub("%s+$", "")
  screen.News.text = news
  Debug.Log("[town] news: " .. news)
  Game.PlayerChanged()

  -- A saved town comes back as it was; a new one starts with its founding buildings.
  for _, b in ipairs(economy.buildings or Catalog.founding) do
    if town:Kind(b.kind) and Town.PlotCell(b.plot) then Build(b.kind, b.plot, true) end
  end
  Packs.Configure()
  net = Net.Open(town, OnReply)
  nextDay = Time.time + dayLength
  LuaInternalFunction.AsyncRequire("Weather", function(name)
    weather = require(name).Today()
    Debug.Log("[town] " .. name .. " loaded one frame later: " .. weather)
    Refresh()
  end)
  screen:Say("Tap a building below, then a plot on the map")
  Refresh()
end

function Game.PlayerChanged()
  if not screen then return end
  screen.Player.text = player.name or "Guest"
  if player.id and not reward then reward = Sdk.RewardedVideo() end
end

function Game.Update()
  view3d:Update()
  local outcome = reward and reward:Poll()
  if outcome == "watched" then
    economy.gold = economy.gold + 25
    screen:Say("Thanks for watching: +25 gold")
    Debug.Log("[ads] rewarded video watched to the end: " .. reward.bridge.errCode)
    Refresh()
  elseif outcome == "closed" then
    Debug.Log("[ads] the rewarded video was closed before its end")
  end
  if Time.time >= nextDay then
    nextDay = nextDay + dayLength
    economy:EndOfDay(town)
    if reward and economy.day >= rewardDay then reward:Offer() end
    Refresh()
  end
end

-- The plot under a screen position, on the map or in the 3D view, whichever is shown.
local function PlotAt(position)
  if view3d.shown then return view3d:Pick(position) end
  return screen:PlotAt(position)
end

function Game.Tap(position)
  local plot = PlotAt(position)
  Debug.Log(string.format("[town] tap at (%.0f, %.0f)%s", position.x, position.y, plot and (" on " .. plot) or ""))
  if not plot then return end
  if not selected then
    local here = town.byPlot[plot]
    screen:Say(here and (here.kind .. " on " .. plot .. ": +" .. here.info.income .. " gold a day") or
               ("Plot " .. plot .. " is free; pick a building below"))
    return
  end
  local target = town:FreePlotNear(selected, plot)
  if not target then
    screen:Say("No free plot left for a " .. selected)
    return
  end
  local kind = selected
  if Build(kind, target) then
    selected = nil
    screen:Select(nil)
    screen:Say(string.format("Built a %s on %s%s", kind, target, target ~= plot and (" (" .. plot .. " was taken)") or ""))
  end
end

function Game.LongPress(position)
  local plot = PlotAt(position)
  local here = plot and town.byPlot[plot]
  if here then screen:Say(here.kind .. " on " .. plot .. ": +" .. here.info.income .. " gold a day") end
end

function Game.Quit()
  economy:Save(town)
  if net then net:Close() end
  screen:Close()
  view3d:Close()
  town:Close()
end

return Game
