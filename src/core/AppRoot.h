// The behaviour that counts frames and ticks the async and timer managers. The start scene
// carries one; without it neither manager is ticked.
#pragma once

#include <cstdint>

#include "engine/GameObject.h"

namespace vexa::core {

class AppRoot : public engine::Behaviour {
 public:
  // The live AppRoot, or nullptr.
  static AppRoot* Instance();
  int64_t FrameNumber() const noexcept { return m_FrameNumber; }

  const char* TypeName() const noexcept override { return "AppRoot"; }
  void Awake() override;
  void Update() override;

 private:
  int64_t m_FrameNumber = 0;
};

}  // namespace vexa::core
