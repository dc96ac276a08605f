-- The town square: the crier's chat line (pictures and a link) above a list of the town's 1,000
-- residents. The list keeps a screenful of row objects and reuses them as the rows scroll by. A
-- tap on the crier's link opens the notice board over a blurred still of the square; Close puts
-- the square back.
local residentCount = 1000
local made = 0
local status, view, backdrop, notice

local firstNames = { "Ada", "Bram", "Cora", "Dov", "Elin", "Finn", "Greta", "Hugo", "Ines", "Jory", "Kaia", "Lenz" }
local families = { "Miller", "Baker", "Cooper", "Fletcher", "Mason", "Thatcher", "Weaver" }
local trades = { "baker", "smith", "fisher", "weaver", "mason", "brewer", "farmer", "carter", "potter" }

local function Show(text)
  status.text = text
  Debug.Log("[square] " .. text)
end

local function Resident(i)
  return string.format("%s %s", firstNames[i % #firstNames + 1], families[(i * 5) % #families + 1]),
         trades[(i * 7) % #trades + 1]
end

function LuaGameAppStart()
  local screenRef = AssetManager.LoadAsset("UI/Square", GameObject)
  screenRef:Retain()
  local rowRef = AssetManager.LoadAsset("UI/Resident", GameObject)
  rowRef:Retain()
  local screen = screenRef.AssetObject:Instantiate()
  local facade = screen:GetComponent("UIFacade")
  status = facade:GetReferenceByName("Status")
  view = facade:GetReferenceByName("ResidentsView")
  backdrop = facade:GetReferenceByName("Backdrop")
  notice = facade:GetReferenceByName("Notice")

  local residents = facade:GetReferenceByName("Residents")
  residents.cellViewPrefabs = { rowRef.AssetObject }
  residents.getNumberOfCellsFunc = function() return residentCount end
  residents.getCellViewSizeFunc = function(i) return 110 end
  residents.onInitCell = function(rt) made = made + 1 end
  residents.onRefreshCellView = function(rt, dataIndex, cellIndex)
    local name, trade = Resident(dataIndex)
    rt:Find("Name"):GetComponent("Text").text = string.format("<b>%d.</b> %s", dataIndex + 1, name)
    rt:Find("Trade"):GetComponent("Text").text = trade
  end
  residents:Refresh()
  Debug.Log("[square] " .. view.NumberOfCells .. " residents in the list")

  local crier = facade:GetReferenceByName("Crier")
  crier.text = "Crier: [star] harvest fair tonight! Read <a href=fair><color=#ffc27a>the notice board</color></a> " ..
               "[heart] and bring a [coin] [smile]"
  crier.onHrefClick:AddListener(function(target)
    Debug.Log("[square] crier link tapped: " .. target)
    if backdrop.gameObject.activeSelf then return end
    notice:Find("Body"):GetComponent("Text").text =
      "The harvest fair opens at dusk by the well.\nAll " .. residentCount .. " residents are welcome."
    -- The backdrop blurs the square as it is now; the notice shows once the still is taken.
    backdrop.gameObject:SetActive(true)
  end)
  facade:GetReferenceByName("CloseButton").onClick:AddListener(function()
    notice.gameObject:SetActive(false)
    backdrop.gameObject:SetActive(false)
    Show("Notice closed")
  end)
end

local lastFirst = -1
function LuaGameAppUpdate()
  if backdrop.gameObject.activeSelf and not backdrop.enabled and not notice.gameObject.activeSelf then
    notice.gameObject:SetActive(true)
    Show("Notice board open over the blurred square")
    return
  end
  local first = math.floor(view.ScrollPosition / 120)
  if first ~= lastFirst and not backdrop.gameObject.activeSelf then
    lastFirst = first
    status.text = string.format("Residents from no. %d on, %d row objects", first + 1, made)
  end
end

function LuaGameAppQuit()
  Debug.Log(string.format("[square] %d row objects made for %d residents, scrolled %.0f px", made, residentCount,
                          view.ScrollPosition))
end
