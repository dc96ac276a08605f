// Lets stored templates and scripts' AddComponent create the town's components by type name.
#pragma once

namespace vexa::game {

// Registers the factories with the current runtime's component registry.
void RegisterGameComponents();

}  // namespace vexa::game
