// Facts about the running build that the engine reports to game code.
#pragma once

namespace vexa::engine {

class BuildInfo {
 public:
  // A development build (the engine's debug-build flag); false unless the runner sets it.
  static bool isDevelopmentBuild();
  static void SetDevelopmentBuild(bool value);
};

}  // namespace vexa::engine
