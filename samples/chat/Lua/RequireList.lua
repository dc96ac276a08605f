-- A town chat: lines with inline pictures and links. A tap on a link reports its target, and the
-- status line follows it. The second line is written by the script, the others come with the
-- screen.
local status

function LuaGameAppStart()
  local ref = AssetManager.LoadAsset("UI/Chat", GameObject)
  ref:Retain()
  local screen = ref.AssetObject:Instantiate()
  local facade = screen:GetComponent("UIFacade")
  status = facade:GetReferenceByName("Status")

  local notice = facade:GetReferenceByName("Line2")
  notice.text = "Mira: [heart] the new bakery is open! Ask for <a href=bakery><color=#ffc27a>the bakery on " ..
                "Mill Street by the old bridge</color></a> and try the honey buns [star][star]"
  Debug.Log("[chat] line 2 reads '" .. notice.text .. "'")

  for _, name in ipairs({"Line1", "Line2", "Line3"}) do
    facade:GetReferenceByName(name).onHrefClick:AddListener(function(target)
      Debug.Log("[chat] " .. name .. " link tapped: " .. target)
      status.text = "Opening " .. target
    end)
  end
end
