// Camera stacks: the interface camera drawn as an overlay on top of the scene's base camera.
#pragma once

namespace vexa::engine {
class Camera;
}

namespace vexa::game {

class CameraStackHelper {
 public:
  // Marks the interface root's camera as an overlay and appends it to the base camera's stack.
  // Without a base camera or an interface camera nothing changes.
  static void AddUICameraInStack(engine::Camera* baseCamera);
  static void AddInStack(engine::Camera* baseCamera, engine::Camera* overlayCamera);
  // Removes one occurrence of the overlay from the base camera's stack.
  static void RemoveFromeStack(engine::Camera* baseCamera, engine::Camera* overlayCamera);
};

}  // namespace vexa::game
