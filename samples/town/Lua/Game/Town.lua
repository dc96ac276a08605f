-- The town: buildings on the plots of a map, each a scene object under one root made from its
-- template ("buildings" bundle, or a resource pack's bundle); what each costs and earns comes
-- from the Data/Buildings table in the "data" bundle.
local cjson = require "cjson"

local Town = {}
Town.__index = Town

-- Six columns (A-F) of five rows; the fifth row is the river, where only a harbour stands.
Town.columns, Town.rows = 6, 5
local plotSpacing = 4  -- world units between plots

function Town.PlotName(column, row)
  return string.char(string.byte("A") + column) .. (row + 1)
end

-- column, row (from 0) of a plot name, or nil.
function Town.PlotCell(name)
  local letter, number = string.match(name or "", "^(%u)(%d)$")
  if not letter then return nil end
  local column, row = string.byte(letter) - string.byte("A"), tonumber(number) - 1
  if column >= Town.columns or row < 0 or row >= Town.rows then return nil end
  return column, row
end

function Town.Ground(plot)
  local _, row = Town.PlotCell(plot)
  return row == Town.rows - 1 and "river" or "land"
end

function Town.New(name)
  local self = setmetatable({ buildings = {}, byPlot = {} }, Town)
  self.root = GameObject.New(name)
  -- Held for the town's lifetime: released, the bundle would close after its cache time.
  self.tableRef = AssetManager.LoadAsset("Data/Buildings", TextAsset)
  self.tableRef:Retain()
  self.kinds = cjson.decode(self.tableRef.AssetObject.text)
  Debug.Log("[town] founded " .. self.root.name)
  return self
end

function Town:Kind(kind)
  return self.kinds[kind]
end

-- The free plot for `kind` nearest to `plot` (the plot itself when free and of the right
-- ground), or nil when the town has none left.
function Town:FreePlotNear(kind, plot)
  local ground = self.kinds[kind].ground
  local c0, r0 = Town.PlotCell(plot)
  if not c0 then return nil end
  local best, bestDistance
  for r = 0, Town.rows - 1 do
    for c = 0, Town.columns - 1 do
      local name = Town.PlotName(c, r)
      if not self.byPlot[name] and Town.Ground(name) == ground then
        local d = (c - c0) ^ 2 + (r - r0) ^ 2
        if not bestDistance or d < bestDistance then best, bestDistance = name, d end
      end
    end
  end
  return best
end

-- Places `kind` on `plot` at once; its scene object follows when the template has loaded
-- (`onPlaced(building)` then runs). Returns the building.
function Town:Build(kind, plot, onPlaced)
  local info = self.kinds[kind]
  local building = { kind = kind, plot = plot, info = info }
  self.buildings[#self.buildings + 1] = building
  self.byPlot[plot] = building
  local column, row = Town.PlotCell(plot)
  local template = "Art/Buildings/" .. (info.template or kind)
  -- A template of a resource pack that is not on the device yet is fetched on demand.
  AssetManager.LoadAssetAsync(template, GameObject, function(ref)
    if not ref then
      Debug.LogError("[town] the template " .. template .. " could not be loaded")
      return
    end
    local go = ref.AssetObject:Instantiate()
    go.name = kind .. " " .. plot
    go.transform:SetParent(self.root.transform)
    go.transform.localPosition = Vector3.New(column * plotSpacing, 0, row * plotSpacing)
    building.object = go
    Debug.Log(string.format("[town] built %s on %s at %s from %s (%d parts; %d buildings)", kind, plot,
                            tostring(go.transform.position), template, go.transform.childCount,
                            self.root.transform.childCount))
    if onPlaced then onPlaced(building) end
  end, nil)
  return building
end

function Town:Income()
  local income = 0
  for _, b in ipairs(self.buildings) do income = income + (b.info.income or 0) end
  return income
end

function Town:Close()
  self.tableRef:Release()
end

return Town
