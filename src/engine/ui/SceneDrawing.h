// The 3D scene as the headless renderer shows it under the interface: every drawn mesh renderer
// as the shaded faces of its box, and live particles as small squares, seen from the base
// camera and ordered back to front.
#pragma once

#include <vector>

#include "engine/Camera.h"
#include "engine/ui/Font.h"

namespace vexa::engine::ui {

struct ScenePolygon {
  std::vector<glm::vec2> points;  // screen pixels, y up
  Color colour;
  float depth = 0.0f;  // distance from the camera, for the drawing order
};

// The camera the scene is drawn from: the main camera when it is a base camera, otherwise the
// first enabled base camera; nullptr without one.
Camera* SceneCamera();
// The polygons of the current scene from `camera`, farthest first.
std::vector<ScenePolygon> ProjectScene(const Camera& camera);

}  // namespace vexa::engine::ui
