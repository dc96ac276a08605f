local bit = require "libluabitwise"
local Weather = {}
function Weather.Today()
  local kinds = { "sunny", "cloudy", "rainy", "windy" }
  return kinds[bit.band(Time.frameCount, 3) + 1]
end
return Weather
