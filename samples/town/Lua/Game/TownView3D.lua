-- The town in 3D, under the interface: the plots as lots on a ground with the river along the
-- fifth row, each building as a box on its plot, and the town camera that touches pan, pinch
-- and turn once the player switches the map to this view. A building the player builds gets an
-- outline and a construction site for a few seconds; a tap picks a building by ray.
local Town = require "Town"
local TownMap = require "Town3D.TownMap"
local TownCamera = require "Town3D.TownCamera"
local Picking = require "Town3D.Picking"
local Construction = require "Town3D.Construction"

local TownView3D = {}
TownView3D.__index = TownView3D

local SPACING = 60          -- world units between plot centres
local BUILD_SECONDS = 8     -- how long a construction site stays open
local PICK_OUTLINE = 1000   -- outline ids of picked buildings start here, past the sites' ids
local PICK_COLOUR = { 0.35, 0.85, 1, 1 }

-- Box sizes (width, height, depth) and colours of the kinds; others get the house's.
local shapes = {
  House = { 26, 22, 26, { 0.86, 0.52, 0.4 } },
  Cottage = { 24, 18, 32, { 0.93, 0.8, 0.56 } },
  Farm = { 46, 12, 36, { 0.92, 0.8, 0.32 } },
  Market = { 40, 32, 40, { 0.55, 0.63, 0.82 } },
  Harbour = { 48, 14, 30, { 0.58, 0.42, 0.28 } },
}

local function Template(path)
  local ref = AssetManager.LoadAsset(path, GameObject)
  assert(ref, "missing template " .. path)
  ref:Retain()
  return ref
end

-- The world point (x, z) at the centre of a plot; the first row is the farthest from the river.
function TownView3D.PlotCentre(plot)
  local column, row = Town.PlotCell(plot)
  return column * SPACING, (Town.rows - 1 - row) * SPACING
end

function TownView3D.Open()
  local self = setmetatable({ map = TownMap.New(), byPlot = {}, finishing = {}, shown = false }, TownView3D)
  self.refs = { Template("Town/River"), Template("Town/Lot") }
  self.river = self.refs[1].AssetObject:Instantiate()
  for row = 0, Town.rows - 2 do
    for column = 0, Town.columns - 1 do
      local plot = Town.PlotName(column, row)
      local lot = self.refs[2].AssetObject:Instantiate()
      local x, z = TownView3D.PlotCentre(plot)
      lot.name = "Lot " .. plot
      lot.transform.position = Vector3.New(x, 0.1, z)
    end
  end
  self.view = TownCamera.Create()
  self.view:SetMotion(false)
  self.selection = GameObject.New("Selections"):AddComponent("GameSelection")
  self.sites = Construction.New(self.selection)
  self.logged = self.view:Describe()
  Debug.Log("[town3d] the town in 3D, camera at " .. self.logged)
  return self
end

-- A building of the town (Town:Build's entry) as a box on its plot; `underConstruction` opens
-- a site on it.
function TownView3D:Add(building, underConstruction)
  local shape = shapes[building.kind] or shapes.House
  local x, z = TownView3D.PlotCentre(building.plot)
  local entry = self.map:Add({ name = building.kind .. " " .. building.plot, x = x, z = z, width = shape[1],
                               height = shape[2], depth = shape[3], colour = shape[4] })
  entry.plot = building.plot
  self.byPlot[building.plot] = entry
  if underConstruction then
    self.sites:Start(entry)
    self.finishing[entry.id] = { entry = entry, at = Time.time + BUILD_SECONDS }
    Debug.Log("[town3d] construction site on " .. entry.name .. ": outlined, the effect plays")
  end
  return entry
end

-- Shows the 3D town in place of the map (camera motion on) or hides it behind the map again.
function TownView3D:Show(shown)
  self.shown = shown
  self.view:SetMotion(shown)
  Debug.Log("[town3d] " .. (shown and "3D view, camera at " .. self.view:Describe() or "map view"))
end

-- What a tap at a screen position points at: the plot and the building there, if any. The ray
-- tries the buildings first, then the ground.
function TownView3D:Pick(position)
  local go, ray = Picking.At(self.view.camera, TownMap.PICK_MASK, position.x, position.y)
  local entry = self.map:Find(go)
  if entry then
    if self.picked then self.selection:RemoveSelection(PICK_OUTLINE + self.picked.id) end
    self.picked = entry
    local c = PICK_COLOUR
    self.selection:AddSelection(PICK_OUTLINE + entry.id, entry.object.transform, 2, 6, c[1], c[2], c[3], c[4])
    Debug.Log(string.format("[town3d] ray from (%.0f, %.0f) hit %s: outlined", position.x, position.y, entry.name))
    return entry.plot, entry
  end
  if ray.direction.y >= 0 then return nil end
  local t = -ray.origin.y / ray.direction.y
  local column = math.floor((ray.origin.x + t * ray.direction.x) / SPACING + 0.5)
  local row = Town.rows - 1 - math.floor((ray.origin.z + t * ray.direction.z) / SPACING + 0.5)
  if column < 0 or column >= Town.columns or row < 0 or row >= Town.rows then return nil end
  return Town.PlotName(column, row)
end

function TownView3D:Update()
  for id, f in pairs(self.finishing) do
    if Time.time >= f.at then
      self.sites:Finish(f.entry)
      self.finishing[id] = nil
      Debug.Log("[town3d] " .. f.entry.name .. " finished: the site sinks away")
    end
  end
  -- Where the camera came to rest after a gesture.
  if self.shown and Time.frameCount % 20 == 0 then
    local now = self.view:Describe()
    if now == self.previous and now ~= self.logged then
      self.logged = now
      Debug.Log("[town3d] camera moved to " .. now)
    end
    self.previous = now
  end
end

function TownView3D:Close()
  for _, ref in ipairs(self.refs) do ref:Release() end
end

return TownView3D
