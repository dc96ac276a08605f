// The start scene as the shipped game has it: the app root, a main camera and the sun, the
// interface root with its camera and canvas, the update screen with its confirmation box, and
// the bootstrap behaviour. Names are the script interface (docs/startup.md).
#pragma once

#include <cstdint>

namespace vexa::engine {
class GameObject;
}

namespace vexa::app {

class HotFix;

// Game: Town::Game. Minimal: StartGame. Tool: ToolStart (`vexa lua`).
enum class Bootstrap : int32_t { Game = 0, Minimal = 1, Tool = 2 };

// Makes the components of this library known to templates and to scripts' AddComponent
// ("HotFix"), and its types to every Lua state made afterwards. Once per runtime.
void RegisterAppComponents();
// Only the scripts' side: the library's binding group (needs no runtime).
void RegisterAppBindings();

// Builds the scene in the current runtime; the bootstrap acts on the next frame. Returns the
// update screen.
HotFix* BuildStartScene(Bootstrap bootstrap);

}  // namespace vexa::app
