-- The small components from a script: icons dragged into a slot, a sound toggle whose animator
-- state is watched, a button that asks for an effect through the event bridge, chat bubbles
-- held to their maximum width, and the status line saying what happened.
local status

local function Show(text)
  status.text = text
  Debug.Log("[toolkit] " .. text)
end

function LuaGameAppStart()
  local ref = AssetManager.LoadAsset("UI/Toolkit", GameObject)
  ref:Retain()
  local screen = ref.AssetObject:Instantiate()
  local facade = screen:GetComponent("UIFacade")
  status = facade:GetReferenceByName("Status")

  local icons = facade:GetReferenceByName("Icons")
  local dragged
  for _, name in ipairs({ "gem", "coin", "wood" }) do
    local drag = icons:GetObject(name):GetComponent("DragImage")
    drag.BeginDragEvent = function(id)
      dragged = name
      Show("Dragging the " .. name .. " (icon " .. id .. ")")
    end
  end
  local slotLabel = facade:GetReferenceByName("SlotLabel")
  facade:GetReferenceByName("Slot").DropEvent = function(id)
    slotLabel.text = dragged
    Show("The " .. dragged .. " landed in slot " .. id)
  end

  VexaAnimator.SetOnEnterState(facade:GetReferenceByName("SoundAnimator"), "On", 0, function(animator, info, layer)
    Show("Sound on: the toggle entered its On state (layer " .. layer .. ")")
  end)
  VexaAnimator.SetOnExitState(facade:GetReferenceByName("SoundAnimator"), "On", 0, function()
    Show("Sound off")
  end)

  LuaEventBridge.Instance:SetStringEventHandler(function(id, sender, param, tag)
    if id == "UI_EVENT_Play_UIEffect" then Show("Effect " .. param .. " asked for by " .. sender.name) end
  end)

  local held = false
  local bubble = facade:GetReferenceByName("LongBubble")
  bubble.OnRectTransformDimensionsChangeAction:AddListener(function()
    local size = bubble.gameObject:GetComponent("RectTransform").sizeDelta
    if not held and size.x <= 350 then
      held = true
      Debug.Log(string.format("[toolkit] the long bubble is held at %.0f x %.0f", size.x, size.y))
    end
  end)
end
