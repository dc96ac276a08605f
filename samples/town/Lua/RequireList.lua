-- The start file. It brings the content up to date through the update screen first and only
-- then loads the game's modules, so that they come as the update left them: a patch may have
-- replaced any of them, and a module loaded before it would stay the shipped one.
local Sdk = require "Sdk"

local game              -- the Game module, once the update is over
local hotfix            -- the update screen, when the scene has one
local player = {}       -- who signed in, filled in by the store platform
local lastTouch         -- where the last touch was, for taps on the map

local function StartTheGame(how)
  Debug.Log("[town] " .. how)
  game = require "Game"
  game.Start(player)
end

function LuaGameAppStart()
  Debug.Log("[town] starting on " .. Application.platform .. ", build " .. Application.buildGUID)
  local screen = GameObject.Find("HotFix")
  hotfix = screen and screen:GetComponent("HotFix")
  if not hotfix then
    StartTheGame("no update screen in this scene; playing the content as it is")
    return
  end
  hotfix:StartHotFix()
end

-- The store platform's sign-in runs beside the update; the game shows the player once known.
function LuaGameAppSDKSignIn(userId)
  Sdk.SignIn(function(id, nickname)
    player.id, player.name = id, nickname
    if game then game.PlayerChanged() end
  end)
end

function LuaGameAppUpdate()
  if Input.touchCount > 0 then lastTouch = Input.GetTouch(0).position end
  if game then
    game.Update()
  elseif hotfix and hotfix.isFinished.text == "1" then
    StartTheGame("the update is over: " .. hotfix.title.text)
    -- The town screen covers the update screen, which stays up after a patch was applied.
    hotfix.gameObject:SetActive(false)
  end
end

-- A tap that no interface object kept (the map lets taps through).
function LuaGameAppTap()
  if game and lastTouch then game.Tap(lastTouch) end
end

function LuaGameAppLongPress()
  if game and lastTouch then game.LongPress(lastTouch) end
end

function LuaGameAppPause(paused)
  Debug.Log("[town] " .. (paused and "paused" or "resumed"))
end

function LuaGameAppQuit()
  if game then game.Quit() end
  Debug.Log("[town] goodbye after " .. Time.frameCount .. " frames")
end
