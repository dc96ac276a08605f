// Facts about the running build that the engine reports to game code.
#pragma once

namespace vexa::engine {

class BuildInfo {
 public:
  // A development build (extra checks and logs allowed); false unless the runner sets it.
  static bool isDevelopmentBuild();
  static void SetDevelopmentBuild(bool value);
};

}  // namespace vexa::engine
