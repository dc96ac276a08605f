-- Buildings are scene objects under one root; their positions are transforms.
local Town = {}
Town.__index = Town

function Town.New(name)
  local self = setmetatable({}, Town)
  self.root = GameObject.New(name)
  self.buildings = {}
  Debug.Log("[town] founded " .. self.root.name)
  return self
end

function Town:Build(kind, position)
  local go = GameObject.New(kind)
  go.tag = "Building"
  go.transform:SetParent(self.root.transform)
  go.transform.localPosition = position
  self.buildings[#self.buildings + 1] = go
  Debug.Log(string.format("[town] built %s at %s (%d buildings)", kind, tostring(go.transform.position),
                          self.root.transform.childCount))
  return go
end

function Town:Find(name)
  local t = Utility.GetTransformInChildren(self.root.transform, name)
  return t and t.gameObject
end

function Town:Income()
  local income = 0
  for _, b in ipairs(self.buildings) do
    if not Utility.IsObjectNull(b) then
      income = income + (b.name == "Farm" and 5 or b.name == "Market" and 8 or 1)
    end
  end
  return income
end

return Town
