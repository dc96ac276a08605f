-- Construction sites: the effect template placed over a building, sized to it by the effect
-- itself, and an outline under the building while it is being built.
local Construction = {}
Construction.__index = Construction

local OUTLINE_HEIGHT, OUTLINE_EXTEND = 2, 6

local effectRef

function Construction.New(selection)
  return setmetatable({ selection = selection, sites = {} }, Construction)
end

-- Starts a site on the building entry (from TownMap); a second start on it does nothing.
function Construction:Start(building, colour)
  if self.sites[building.id] then return self.sites[building.id] end
  if not effectRef then
    effectRef = AssetManager.LoadAsset("Town/ConstructionFX", GameObject)
    effectRef:Retain()
  end
  local fx = effectRef.AssetObject:Instantiate():GetComponent("BuildBuildingFX")
  fx:Begin(building.object)
  local c = colour or {1, 0.85, 0.1, 1}
  self.selection:AddSelection(building.id, building.object.transform, OUTLINE_HEIGHT, OUTLINE_EXTEND, c[1], c[2], c[3], c[4])
  -- The building pops up once as the site opens.
  local t = building.object.transform
  local size = t.localScale
  local seq = Tweens.Sequence()
  seq:Append(Tweens.Scale(t, Vector3.New(size.x * 1.08, size.y * 1.15, size.z * 1.08), 0.15):SetEase(Ease.OutQuad))
  seq:Append(Tweens.Scale(t, size, 0.25):SetEase(Ease.OutBack))
  seq:SetTarget(building.object)
  local site = { building = building, fx = fx }
  self.sites[building.id] = site
  return site
end

-- Ends the site: the effect stops emitting and sinks away, the outline goes.
function Construction:Finish(building)
  local site = self.sites[building.id]
  if not site then return end
  site.fx:End()
  self.selection:RemoveSelection(building.id)
  self.sites[building.id] = nil
end

return Construction
