-- Interface events reach the scripts through the event bridge.
local Events = {}

function Events.Install(town, economy)
  LuaEventBridge.Instance:SetStringEventHandler(function(eventId, sender, param, tag)
    Debug.Log("[events] " .. eventId .. " from " .. tostring(sender) .. " with " .. tostring(param))
    if eventId == "UI_EVENT_Play_UIEffect" then economy.gold = economy.gold + 1 end
  end)
end

function Events.Tap(building)
  LuaEventBridge.Instance:SendToLuaEvent("UI_EVENT_Play_UIEffect", building, 1, nil)
end

return Events
