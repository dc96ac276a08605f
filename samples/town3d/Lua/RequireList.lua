-- The start file of the 3D town: a grid of buildings under the town camera. Touches pan, zoom
-- and turn the camera; a tap picks a building by ray, outlines it and opens a construction
-- site on it, which finishes a few seconds later.
local TownMap = require "Town3D.TownMap"
local TownCamera = require "Town3D.TownCamera"
local Picking = require "Town3D.Picking"
local Construction = require "Town3D.Construction"

local BUILD_SECONDS = 3

local town, view, sites, selection
local finishing = {}
local reported = -1

function LuaGameAppStart()
  town = TownMap.Build(TownMap.GridLayout(5, 5, 75))
  view = TownCamera.Create()
  selection = GameObject.New("Selections"):AddComponent("GameSelection")
  sites = Construction.New(selection)
  Debug.Log(string.format("[town3d] %d buildings, camera at %s", town:Count(), view:Describe()))
  Picking.Install(view.camera, TownMap.PICK_MASK, function(go, x, y)
    local building = town:Find(go)
    if not building then
      Debug.Log(string.format("[town3d] tap at (%.0f, %.0f) hit no building", x, y))
      return
    end
    Debug.Log(string.format("[town3d] picked %s at (%.0f, %.0f)", building.name, x, y))
    sites:Start(building)
    finishing[building.id] = { building = building, at = Time.time + BUILD_SECONDS }
  end)
end

function LuaGameAppUpdate()
  for id, f in pairs(finishing) do
    if Time.time >= f.at then
      sites:Finish(f.building)
      finishing[id] = nil
      Debug.Log("[town3d] " .. f.building.name .. " built")
    end
  end
  -- The camera's position once it has settled after each gesture.
  local frame = Time.frameCount
  if frame % 60 == 0 and frame ~= reported then
    reported = frame
    Debug.Log(string.format("[town3d] frame %d: camera at %s", frame, view:Describe()))
  end
  if frame >= 480 then Application.Quit() end
end
