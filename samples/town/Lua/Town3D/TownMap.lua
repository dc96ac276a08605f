-- The town's buildings as boxes on a ground plane, made from the bundle's templates. A layout
-- is a list of {name, x, z, width, depth, height, colour = {r, g, b}}; buildings sit on the
-- picking layer so rays find them and nothing else.
local TownMap = {}
TownMap.__index = TownMap

TownMap.BUILDING_LAYER = 8
TownMap.PICK_MASK = 256 -- 1 << BUILDING_LAYER

local templates = {}

local function Template(path)
  if not templates[path] then
    local ref = AssetManager.LoadAsset(path, GameObject)
    assert(ref, "missing template " .. path)
    ref:Retain()
    templates[path] = ref
  end
  return templates[path].AssetObject
end

-- An empty town: the ground only; `Add` places buildings one at a time.
function TownMap.New()
  local self = setmetatable({ buildings = {}, byObject = {} }, TownMap)
  self.ground = Template("Town/Ground"):Instantiate()
  return self
end

function TownMap.Build(layout)
  local self = TownMap.New()
  for _, b in ipairs(layout) do self:Add(b) end
  return self
end

-- Places one building of the layout's form; returns its entry ({id, name, object}).
function TownMap:Add(b)
  local id = #self.buildings + 1
  local go = Template("Town/Building"):Instantiate()
  go.name = b.name
  go.transform.localScale = Vector3.New(b.width, b.height, b.depth)
  go.transform.position = Vector3.New(b.x, b.height / 2, b.z)
  if b.colour then
    local material = go:GetComponent("MeshRenderer").materials[1]
    material:SetColor("_Color", Vector4.New(b.colour[1], b.colour[2], b.colour[3], 1))
  end
  local entry = { id = id, name = b.name, object = go }
  self.buildings[id] = entry
  self.byObject[go:GetInstanceID()] = entry
  return entry
end

-- The building behind a scene object (a ray's hit), or nil.
function TownMap:Find(go)
  return go and self.byObject[go:GetInstanceID()]
end

function TownMap:Count()
  return #self.buildings
end

-- A grid of blocks: rows of buildings of varied size and colour, `spacing` units apart.
function TownMap.GridLayout(columns, rows, spacing)
  local palette = {
    {0.86, 0.78, 0.64}, {0.78, 0.42, 0.36}, {0.55, 0.62, 0.78}, {0.9, 0.9, 0.86}, {0.7, 0.56, 0.42},
  }
  local layout = {}
  for row = 0, rows - 1 do
    for col = 0, columns - 1 do
      local n = row * columns + col
      layout[#layout + 1] = {
        name = string.format("Building %d", n + 1),
        x = col * spacing, z = row * spacing,
        width = 24 + (n * 7) % 16, depth = 24 + (n * 11) % 14, height = 14 + (n * 13) % 46,
        colour = palette[n % #palette + 1],
      }
    end
  end
  return layout
end

return TownMap
