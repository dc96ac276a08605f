-- A screen from a bundle: the play button counts clicks (and long presses), the list reports
-- its drags and scroll position, and the status line shows what happened. The second click
-- opens a modal over a blurred still of the screen.
local clicks = 0
local status
local backdrop, modal

local function Show(text)
  status.text = text
  Debug.Log("[screen] " .. text)
end

function LuaGameAppStart()
  local ref = AssetManager.LoadAsset("UI/Main", GameObject)
  ref:Retain()
  local screen = ref.AssetObject:Instantiate()
  local facade = screen:GetComponent("UIFacade")
  status = facade:GetReferenceByName("Status")
  backdrop = facade:GetReferenceByName("Backdrop")
  modal = facade:GetReferenceByName("Modal")
  Debug.Log("[screen] " .. screen.name .. " on a " .. Screen.width .. "x" .. Screen.height .. " screen, title '" ..
            facade:GetReferenceByName("Title").text .. "'")

  facade:GetReferenceByName("PlayButton").onClick:AddListener(function()
    clicks = clicks + 1
    Show("Play clicked " .. clicks .. (clicks == 1 and " time" or " times"))
    if clicks == 2 then
      local path = Application.persistentDataPath .. "/second-click.png"
      Screen.Capture(path)
      Debug.Log("[screen] captured " .. path)
      -- The backdrop blurs the screen as it is now; the modal shows once the still is taken.
      backdrop.gameObject:SetActive(true)
    end
  end)
  local play = facade:GetReferenceByName("PlayTrigger")
  play.onBeginLongPress:AddListener(function() Show("Play held") end)
  play.onEndLongPress:AddListener(function() Debug.Log("[screen] Play released after a long press") end)

  local list = facade:GetReferenceByName("List")
  local trigger = facade:GetReferenceByName("ListTrigger")
  trigger:AddListenerHelper(EventTriggerType.BeginDrag, function(data)
    Debug.Log(string.format("[screen] list drag began at (%.0f, %.0f)", data.pressPosition.x, data.pressPosition.y))
  end)
  trigger:AddListenerHelper(EventTriggerType.EndDrag, function(data)
    Show(string.format("List at %.2f after a drag", list.verticalNormalizedPosition))
  end)
end

function LuaGameAppUpdate()
  if backdrop.gameObject.activeSelf and not backdrop.enabled and not modal.gameObject.activeSelf then
    modal.gameObject:SetActive(true)
    Debug.Log("[screen] modal shown over the blurred screen")
  end
  if Input.touchCount > 0 and Input.GetTouch(0).phase == TouchPhase.Began then
    local t = Input.GetTouch(0)
    Debug.Log(string.format("[screen] touch %d began at (%.0f, %.0f), tap count %d", t.fingerId, t.position.x,
                            t.position.y, t.tapCount))
  end
end
