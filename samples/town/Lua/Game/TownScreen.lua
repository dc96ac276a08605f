-- The town screen, built from the templates of the "ui" bundle: a header with the town's
-- figures, the news line, the map with its plots and building tiles, the list of buildings,
-- one build button per kind on offer, a status line and the quit button.
local Town = require "Town"

local TownScreen = {}
TownScreen.__index = TownScreen

local cell, gap = 160, 10  -- plot size and spacing on the map, in reference pixels

local function Retained(path, type)
  local ref = AssetManager.LoadAsset(path, type)
  ref:Retain()
  return ref
end

local function Under(template, parent, name)
  local go = template.AssetObject:Instantiate()
  go.name = name
  go.transform:SetParent(parent)
  return go
end

local function Label(go)
  return go.transform:Find("Label"):GetComponent("Text")
end

function TownScreen.Open(town, offers)
  local self = setmetatable({ town = town, refs = {}, sprites = {}, buttons = {}, tiles = {} }, TownScreen)
  local screenRef = Retained("UI/Town", GameObject)
  self.refs[#self.refs + 1] = screenRef
  self.go = screenRef.AssetObject:Instantiate()
  local facade = self.go:GetComponent("UIFacade")
  for _, name in ipairs({ "Title", "Stats", "Version", "Player", "News", "Map", "Plots", "Rows", "ListTitle",
                          "BuildBar", "Status", "QuitButton", "Background", "ViewButton", "ViewLabel" }) do
    self[name] = facade:GetReferenceByName(name)
  end
  for _, name in ipairs({ "Plot", "Tile", "BuildButton", "Row" }) do
    self[name .. "Ref"] = Retained("UI/" .. name, GameObject)
  end
  self.Title.text = town.root.name

  for row = 0, Town.rows - 1 do
    for column = 0, Town.columns - 1 do
      local name = Town.PlotName(column, row)
      local plot = Under(self.PlotRef, self.Plots, "Plot " .. name)
      plot.transform.anchoredPosition = self:PlotOffset(name)
      Label(plot).text = name
      if row == Town.rows - 1 then
        plot:GetComponent("Image").color = Color.New(0.45, 0.7, 0.95, 0.55)
      end
    end
  end
  for i, kind in ipairs(offers) do
    local button = Under(self.BuildButtonRef, self.BuildBar, "Build " .. kind)
    self.buttons[kind] = button
    self:ShowOffer(kind)
  end
  Debug.Log(string.format("[screen] %s on a %dx%d screen: %d plots, %d build buttons", self.go.name, Screen.width,
                          Screen.height, Town.columns * Town.rows, #offers))
  return self
end

-- The top-left corner of a plot inside the map.
function TownScreen:PlotOffset(plot)
  local column, row = Town.PlotCell(plot)
  return Vector2.New(5 + column * (cell + gap), -(5 + row * (cell + gap)))
end

-- The plot under a screen position (pixels from the bottom-left corner), or nil.
function TownScreen:PlotAt(position)
  local corners = self.Map:GetWorldCorners()  -- bottom-left, top-left, top-right, bottom-right
  local left, top = corners[1].x, corners[2].y
  local scale = (corners[3].x - corners[1].x) / self.Map.sizeDelta.x
  local x, y = (position.x - left) / scale - 5, (top - position.y) / scale - 5
  if x < 0 or y < 0 then return nil end
  local column, row = math.floor(x / (cell + gap)), math.floor(y / (cell + gap))
  if x - column * (cell + gap) > cell or y - row * (cell + gap) > cell then return nil end  -- between plots
  if column >= Town.columns or row >= Town.rows then return nil end
  return Town.PlotName(column, row)
end

function TownScreen:Sprite(path)
  if not self.sprites[path] then
    local ref = AssetManager.LoadAsset(path, Sprite)
    if not ref then return nil end
    ref:Retain()
    self.sprites[path] = ref
  end
  return self.sprites[path].AssetObject
end

-- A build button shows the kind, its price, and what keeps it from being built (`note`).
function TownScreen:ShowOffer(kind, note)
  local button = self.buttons[kind]
  if not button then return end
  local info = self.town:Kind(kind)
  local ready = not info.pack or AssetManager.IsSubpackageReady(info.pack)
  local icon = button.transform:Find("Icon"):GetComponent("Image")
  if ready then
    icon.sprite = self:Sprite(info.sprite)
    icon.color = Color.New(1, 1, 1, 1)
  else
    icon.color = Color.New(0.55, 0.45, 0.3, 0.35)
  end
  Label(button).text = note or (ready and (kind .. "\n" .. info.cost .. " gold") or (kind .. "\ndownload"))
end

function TownScreen:Select(kind)
  for k, button in pairs(self.buttons) do
    button:GetComponent("Image").color = k == kind and Color.New(1, 0.82, 0.35, 1) or Color.New(0.98, 0.93, 0.8, 1)
  end
end

function TownScreen:OnBuild(kind, handler)
  self.buttons[kind]:GetComponent("Button").onClick:AddListener(function() handler(kind) end)
end

function TownScreen:AddBuilding(building)
  local tile = Under(self.TileRef, self.Plots, building.kind .. " " .. building.plot)
  tile.transform.anchoredPosition = self:PlotOffset(building.plot)
  tile.transform:Find("Icon"):GetComponent("Image").sprite = self:Sprite(building.info.sprite)
  Label(tile).text = building.kind
  if Town.Ground(building.plot) == "river" then
    tile:GetComponent("Image").color = Color.New(0.6, 0.8, 0.95, 1)
  end
  -- The newest building heads the list.
  local row = Under(self.RowRef, self.Rows, "Row " .. building.plot)
  row.transform:SetSiblingIndex(0)
  Label(row).text = string.format("%s on %s   +%d gold a day", building.kind, building.plot, building.info.income)
  self.ListTitle.text = "Buildings (" .. #self.town.buildings .. ")"
end

function TownScreen:OnView(handler)
  self.ViewButton.onClick:AddListener(handler)
end

-- With the 3D view shown, the map and the backdrop make way for it: the town shows through
-- everywhere the panels leave free, and taps on the map area go to it.
function TownScreen:ShowView(shown)
  self.Background.gameObject:SetActive(not shown)
  self.Plots.gameObject:SetActive(not shown)
  self.Map:GetComponent("Image").color = shown and Color.New(0, 0, 0, 0) or Color.New(0.42, 0.66, 0.33, 1)
  for _, name in ipairs({ "Road", "River" }) do self.Map:Find(name).gameObject:SetActive(not shown) end
  self.ViewLabel.text = shown and "Map" or "3D"
end

function TownScreen:ShowFigures(economy, weather, version)
  self.Stats.text = string.format("Day %d · %d gold · +%d/day", economy.day, economy.gold, self.town:Income())
  self.Version.text = "v" .. version .. (weather and (" · " .. weather) or "")
end

function TownScreen:Say(text)
  self.Status.text = text
  Debug.Log("[screen] " .. text)
end

function TownScreen:Close()
  for _, ref in ipairs(self.refs) do ref:Release() end
  for _, name in ipairs({ "Plot", "Tile", "BuildButton", "Row" }) do self[name .. "Ref"]:Release() end
  for _, ref in pairs(self.sprites) do ref:Release() end
end

return TownScreen
