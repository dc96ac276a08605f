// The small behaviours of the screens, by kind, and their factories for screen data.
#pragma once

#include "ui/AnimationToggleComponents.h"
#include "ui/DragDropComponents.h"
#include "ui/EffectImageComponents.h"
#include "ui/LayoutComponents.h"

namespace vexa::ui {

// Lets stored templates carry the small components, and an Animator with its controller written
// inline (RegisterInterfaceComponents calls it).
void RegisterSmallComponents();

}  // namespace vexa::ui
