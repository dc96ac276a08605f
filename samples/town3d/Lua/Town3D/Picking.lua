-- Taps on the town: a ray from the camera through the tapped pixel, against the buildings'
-- layer only, hands the building hit (or nothing) to the listener.
local Picking = {}

function Picking.Install(camera, mask, onPick)
  local tap = TapGesture.New()
  tap.StateUpdated:AddListener(function(g)
    if g.State ~= GestureState.Ended then return end
    local ray = camera:ScreenPointToRay(Vector3.New(g.FocusX, g.FocusY, 0))
    local hit = Physics.Raycast(ray, 5000, mask)
    onPick(hit and hit.collider.gameObject, g.FocusX, g.FocusY)
  end)
  GestureHost.Instance:AddGesture(tap)
  return tap
end

return Picking
