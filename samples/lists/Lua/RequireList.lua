-- A ledger of 10,000 rows in a recycling list: the script gives the row count, each row's height
-- and its text; the list keeps a screenful of row objects and reuses them as the rows scroll by.
local rowCount = 10000
local made = 0
local status, view

local function Goods(i)
  local names = { "timber", "stone", "wheat", "fish", "cloth", "iron", "honey", "salt" }
  return names[i % #names + 1]
end

function LuaGameAppStart()
  local screenRef = AssetManager.LoadAsset("UI/Lists", GameObject)
  screenRef:Retain()
  local rowRef = AssetManager.LoadAsset("UI/Row", GameObject)
  rowRef:Retain()
  local screen = screenRef.AssetObject:Instantiate()
  local facade = screen:GetComponent("UIFacade")
  status = facade:GetReferenceByName("Status")
  view = facade:GetReferenceByName("RowsView")

  local rows = facade:GetReferenceByName("Rows")
  rows.cellViewPrefabs = { rowRef.AssetObject }
  rows.getNumberOfCellsFunc = function() return rowCount end
  -- Every tenth row is a taller day heading.
  rows.getCellViewSizeFunc = function(i) return i % 10 == 0 and 160 or 120 end
  rows.onInitCell = function(rt) made = made + 1 end
  rows.onRefreshCellView = function(rt, dataIndex, cellIndex)
    local label = rt:Find("Label"):GetComponent("Text")
    if dataIndex % 10 == 0 then
      label.text = string.format("<b>Day %d</b>", math.floor(dataIndex / 10) + 1)
    else
      label.text = string.format("#%05d  %d crates of %s", dataIndex, (dataIndex * 37) % 90 + 10, Goods(dataIndex))
    end
  end
  rows:Refresh()
  Debug.Log("[lists] " .. view.NumberOfCells .. " rows")
end

local lastFirst = -1
function LuaGameAppUpdate()
  local first = math.floor(view.ScrollPosition)
  if first ~= lastFirst then
    lastFirst = first
    status.text = string.format("%.0f px down, %d row objects, %d rows", view.ScrollPosition, made, rowCount)
  end
end

function LuaGameAppQuit()
  Debug.Log(string.format("[lists] %d row objects made for %d rows, scrolled %.0f px", made, rowCount,
                          view.ScrollPosition))
end
