-- Taps on the town: a ray from the camera through the tapped pixel, against the buildings'
-- layer only, hands the building hit (or nothing) to the listener.
local Picking = {}

-- The object on the `mask` layers under the screen pixel (x, y), or nil; the ray as well.
function Picking.At(camera, mask, x, y)
  local ray = camera:ScreenPointToRay(Vector3.New(x, y, 0))
  local hit = Physics.Raycast(ray, 5000, mask)
  return hit and hit.collider.gameObject, ray
end

function Picking.Install(camera, mask, onPick)
  local tap = TapGesture.New()
  tap.StateUpdated:AddListener(function(g)
    if g.State ~= GestureState.Ended then return end
    onPick(Picking.At(camera, mask, g.FocusX, g.FocusY), g.FocusX, g.FocusY)
  end)
  GestureHost.Instance:AddGesture(tap)
  return tap
end

return Picking
