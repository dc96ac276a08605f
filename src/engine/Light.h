// Lights as scene state. The headless renderer draws unlit, so a light changes no pixel; it
// keeps what scenes and scripts set, for the scripts that read it back and for a renderer
// that shades.
#pragma once

#include <cstdint>

#include "engine/GameObject.h"
#include "engine/ui/Font.h"

namespace vexa::engine {

enum class LightType : int32_t { Spot = 0, Directional = 1, Point = 2, Area = 3 };
enum class LightShadows : int32_t { None = 0, Hard = 1, Soft = 2 };

class Light : public Behaviour {
 public:
  const char* TypeName() const noexcept override { return "Light"; }

  LightType type = LightType::Directional;
  ui::Color color;
  float intensity = 1.0f;
  float range = 10.0f;      // point and spot lights, world units
  float spotAngle = 30.0f;  // degrees
  LightShadows shadows = LightShadows::None;
  float shadowStrength = 1.0f;
  // Bit n set: objects on layer n are lit.
  int32_t cullingMask = -1;
};

}  // namespace vexa::engine
