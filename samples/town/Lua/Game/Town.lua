-- Buildings are scene objects under one root, made from templates in the "buildings" bundle;
-- what each earns comes from the Data/Buildings table in the "data" bundle.
local cjson = require "cjson"

local Town = {}
Town.__index = Town

function Town.New(name)
  local self = setmetatable({}, Town)
  self.root = GameObject.New(name)
  self.buildings = {}
  -- Held for the town's lifetime: released, the bundle would close after its cache time.
  self.tableRef = AssetManager.LoadAsset("Data/Buildings", TextAsset)
  self.tableRef:Retain()
  self.kinds = cjson.decode(self.tableRef.AssetObject.text)
  Debug.Log("[town] founded " .. self.root.name)
  return self
end

function Town:Build(kind, position)
  local ref = AssetManager.LoadAsset("Art/Buildings/" .. kind, GameObject)
  local go = ref.AssetObject:Instantiate()
  go.name = kind
  go.transform:SetParent(self.root.transform)
  go.transform.localPosition = position
  self.buildings[#self.buildings + 1] = go
  Debug.Log(string.format("[town] built %s at %s from its template (%d parts; %d buildings)", kind,
                          tostring(go.transform.position), go.transform.childCount, self.root.transform.childCount))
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
      local kind = self.kinds[b.name]
      income = income + (kind and kind.income or 0)
    end
  end
  return income
end

function Town:Close()
  self.tableRef:Release()
end

return Town
