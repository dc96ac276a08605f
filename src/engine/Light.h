// Lights as state: the headless renderer shades flat, but scripts and the game's settings switch
// lights and their shadows as a device would.
#pragma once

#include <cstdint>
#include <glm/glm.hpp>

#include "engine/GameObject.h"

namespace vexa::engine {

enum class LightType : int32_t { Spot = 0, Directional = 1, Point = 2 };
enum class LightShadows : int32_t { None = 0, Hard = 1, Soft = 2 };

class Light : public Behaviour {
 public:
  const char* TypeName() const noexcept override { return "Light"; }
  LightType type = LightType::Directional;
  glm::vec4 color{1.0f, 1.0f, 1.0f, 1.0f};
  float intensity = 1.0f;
  float range = 10.0f;      // point and spot lights, world units
  float spotAngle = 30.0f;  // degrees
  LightShadows shadows = LightShadows::None;
  float shadowStrength = 1.0f;
  int32_t cullingMask = -1;
};

}  // namespace vexa::engine
