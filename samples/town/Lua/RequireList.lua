-- The start file: loads the game's modules and defines the entry points the host calls.
local Town = require "Town"
local Economy = require "Economy"
local Events = require "Events"
local Net = require "Net"
local Sdk = require "Sdk"

local town, economy, net, reward
local physicsSteps, lateFrames = 0, 0
local dayLength = 0.5   -- seconds of game time per day
local nextDay = dayLength
local lastDay = 3

function LuaGameAppStart()
  Debug.Log("[town] starting on " .. Application.platform .. ", build " .. Application.buildGUID)
  town = Town.New("Riverside")
  economy = Economy.Load()
  Events.Install(town, economy)
  town:Build("House", Vector3.New(0, 0, 0))
  town:Build("Farm", Vector3.New(4, 0, 0))
  town:Build("Market", Vector3.New(0, 0, 6))
  Events.Tap(town:Find("Market"))
  net = Net.Open(town)
  Sdk.SignIn(function() reward = Sdk.RewardedVideo() end)
  AssetManager.LoadAssetAsync("Art/Buildings/House", GameObject, function(ref, what)
    Debug.Log("[town] " .. what .. " arrived asynchronously: " .. ref.AssetObject.name)
  end, "a second house template")
  LuaInternalFunction.AsyncRequire("Weather", function(name)
    Debug.Log("[town] " .. name .. " loaded one frame later: " .. require(name).Today())
  end)
end

function LuaGameAppUpdate()
  local outcome = reward and reward:Poll()
  if outcome == "watched" then
    Debug.Log("[ads] rewarded video watched to the end: " .. reward.bridge.errCode)
  elseif outcome == "closed" then
    Debug.Log("[ads] the rewarded video was closed before its end")
  end
  if Time.time >= nextDay then
    nextDay = nextDay + dayLength
    economy:EndOfDay(town)
    if net then net:Trade("wheat", economy.gold) end
    if reward then reward:Offer() end
    if economy.day >= lastDay then
      economy:Save()
      Debug.Log("[town] " .. lastDay .. " days played; quitting")
      Application.Quit()
    end
  end
end

function LuaGameAppFixedUpdate()
  physicsSteps = physicsSteps + 1
end

function LuaGameAppLateUpdate()
  lateFrames = lateFrames + 1
end

function LuaGameAppPause(paused)
  Debug.Log("[town] " .. (paused and "paused" or "resumed"))
end

function LuaGameAppFocus(focused)
  Debug.Log("[town] focus " .. (focused and "gained" or "lost"))
end

function LuaGameAppQuit()
  if net then net:Close() end
  town:Close()
  Debug.Log("[town] " .. physicsSteps .. " physics steps, " .. lateFrames .. " late updates")
  Debug.Log("[town] goodbye after " .. Time.frameCount .. " frames")
end
