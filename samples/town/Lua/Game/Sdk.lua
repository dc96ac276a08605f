-- The store platform and the advertising SDK: the player signs in, the play-time kit admits
-- them, and one rewarded video is offered.
local Sdk = {}

-- onAdmitted(playerId, nickname) runs once the play-time kit lets the player play.
function Sdk.SignIn(onAdmitted)
  SDKHelper.Init()  -- the store checks for a newer version of the game
  SDKHelper.Login(function(id, nickname, avatar)
    Debug.Log("[sdk] signed in as " .. (nickname or "a player without a nickname") .. " (" .. id .. ")")
    SDKHelper.StartupAntiAddiction(id, function()
      Debug.Log("[sdk] the play-time kit admits " .. id)
      onAdmitted(id, nickname)
    end)
  end, function()
    Debug.Log("[sdk] sign-in cancelled; playing as a guest")
  end)
end

-- A rewarded video: loaded at once, shown when offered, its outcome read from the bridge.
local Reward = {}
Reward.__index = Reward

function Sdk.RewardedVideo()
  local bridge = GameObject.New("AdBridge"):AddComponent("AdBridge")
  bridge:SetUserName()
  bridge:LoadRewardAd()
  return setmetatable({ bridge = bridge, state = "loading" }, Reward)
end

function Reward:Offer()
  if self.state ~= "loading" then return end
  if self.bridge.isLoad == 1 then
    self.state = "unavailable"
    Debug.Log("[ads] no rewarded video to offer")
    return
  end
  self.bridge.result = 0
  self.bridge:ShowRewardAd()
  self.state = "showing"
end

-- "watched" or "closed" once, when the video ends; nil otherwise.
function Reward:Poll()
  if self.state ~= "showing" then return nil end
  if self.bridge.result == 1 then
    self.state = "watched"
  elseif self.bridge.information == "rewardVideoAd close" then
    self.state = "closed"
  else
    return nil
  end
  return self.state
end

return Sdk
