-- The town camera rig from its template: the camera itself, the touch controller that pans,
-- zooms and turns it, and the trigger that hides what the camera enters.
local TownCamera = {}
TownCamera.__index = TownCamera

function TownCamera.Create()
  local ref = AssetManager.LoadAsset("Town/CameraRig", GameObject)
  assert(ref, "missing template Town/CameraRig")
  ref:Retain()
  -- The town brings its own main camera; the start scene's one gives way to it.
  local start = GameObject.Find("Main Camera")
  if start then start:SetActive(false) end
  local rig = ref.AssetObject:Instantiate()
  local self = setmetatable({ rig = rig, camera = rig:GetComponent("Camera"), move = rig:GetComponent("CameraMove") }, TownCamera)
  return self
end

-- "x, y, z, heading" of the rig, for logs.
function TownCamera:Describe()
  local p = self.rig.transform.position
  -- The heading in whole degrees, 0 to 359: a rounding error below zero reads as 0, not -0.
  local heading = math.floor(self.rig.transform.rotation.eulerAngles.y + 0.5) % 360
  return string.format("(%.0f, %.0f, %.0f) heading %d", p.x, p.y, p.z, heading)
end

-- Stops or resumes camera motion (a dialog over the town, say); gestures still arrive.
function TownCamera:SetMotion(allowed)
  self.move.moveAllow = allowed
end

return TownCamera
