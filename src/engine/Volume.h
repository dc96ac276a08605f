// Post-processing volumes as scene state. Headless frames are not post-processed, so a volume
// changes no pixel; it keeps the settings scenes and scripts give it, in the order a renderer
// that post-processes would blend them.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "engine/GameObject.h"

namespace vexa::engine {

class Volume : public Behaviour {
 public:
  const char* TypeName() const noexcept override { return "Volume"; }

  bool isGlobal = true;
  float weight = 1.0f;         // 0..1, how much of the profile applies
  float priority = 0.0f;       // higher blends last
  float blendDistance = 0.0f;  // local volumes: the fade-in distance, world units
  std::string profile;         // the settings asset's name

  // Enabled volumes on active objects, in blending order: by priority, then creation order.
  static std::vector<Volume*> active();
};

}  // namespace vexa::engine
