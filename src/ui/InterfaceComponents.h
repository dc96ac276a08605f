// Makes the screen classes available to stored templates (screens in bundles) and lets screen
// data name sprites, textures and atlases by their asset paths.
#pragma once

namespace vexa::ui {

// For the current runtime: registers the factories of InterfaceRoot, UIFacade, UICodeGenerator,
// UIEventTrigger, UIBlockPanel, SafeAreaPanel, UIRayCaster, the lists of ScrollLists.h and the small
// components of SmallComponents.h, and installs the asset
// resolver that loads named interface assets through the AssetManager (once it is initialised).
void RegisterInterfaceComponents();

}  // namespace vexa::ui
