// Cameras: projection, viewport and the conversions between screen, viewport and world space.
// Screen positions are pixels from the bottom-left corner, y up; a camera looks along the
// forward axis (+z) of its transform, with +y up and +x to the right.
#pragma once

#include <cstdint>
#include <glm/glm.hpp>
#include <memory>
#include <vector>

#include "engine/GameObject.h"
#include "engine/Geometry.h"
#include "engine/RectTransform.h"

namespace vexa::engine {

class RenderTexture;

// A base camera draws the scene; overlay cameras draw on top of it, in its stack's order.
enum class CameraRenderType : int32_t { Base = 0, Overlay = 1 };

class Camera : public Behaviour {
 public:
  const char* TypeName() const noexcept override { return "Camera"; }

  float depth = 0.0f;  // cameras draw in increasing depth
  bool orthographic = false;
  float orthographicSize = 5.0f;  // half the view's height in world units
  float fieldOfView = 60.0f;      // vertical, degrees
  float nearClipPlane = 0.3f;
  float farClipPlane = 1000.0f;
  // The viewport as fractions of the screen.
  Rect rect{0.0f, 0.0f, 1.0f, 1.0f};
  // Bit n set: objects on layer n are drawn.
  int32_t cullingMask = -1;
  CameraRenderType renderType = CameraRenderType::Base;
  // Overlay cameras drawn after this base camera.
  std::vector<ObjPtr<Camera>> cameraStack;
  // Where the camera renders instead of the screen (a second camera shown in the interface).
  std::shared_ptr<RenderTexture> targetTexture;

  // The first enabled camera tagged "MainCamera", or nullptr.
  static Camera* main();
  // Enabled cameras on active objects, by depth (creation order among equals).
  static std::vector<Camera*> allCameras();
  // The size of the screen every camera's viewport refers to (ui::Screen's).
  static glm::ivec2 screenSize();

  Rect pixelRect() const;
  int32_t pixelWidth() const { return static_cast<int32_t>(pixelRect().width); }
  int32_t pixelHeight() const { return static_cast<int32_t>(pixelRect().height); }
  float aspect() const;
  glm::mat4 worldToCameraMatrix() const;
  glm::mat4 projectionMatrix() const;

  // x, y in pixels; z is the distance in front of the camera along its forward axis.
  glm::vec3 WorldToScreenPoint(const glm::vec3& world) const;
  glm::vec3 WorldToViewportPoint(const glm::vec3& world) const;
  // The world point at distance z in front of the camera that shows at pixel (x, y).
  glm::vec3 ScreenToWorldPoint(const glm::vec3& screen) const;
  glm::vec3 ViewportToWorldPoint(const glm::vec3& viewport) const;
  glm::vec3 ScreenToViewportPoint(const glm::vec3& screen) const;
  glm::vec3 ViewportToScreenPoint(const glm::vec3& viewport) const;
  // The ray through a pixel (or viewport point), starting on the near plane.
  Ray ScreenPointToRay(const glm::vec3& screen) const;
  Ray ViewportPointToRay(const glm::vec3& viewport) const;

  bool ShowsLayer(int32_t layer) const { return layer >= 0 && layer < 32 && (cullingMask >> layer) & 1; }
  // Whether any part of the box lies inside the view (between the clip planes).
  bool IsInView(const Bounds& bounds) const;

  // Stack editing: appends any camera; removes one occurrence.
  void AddToStack(Camera* overlay);
  void RemoveFromStack(Camera* overlay);

 private:
  glm::mat4 ViewProjection() const { return projectionMatrix() * worldToCameraMatrix(); }
};

}  // namespace vexa::engine
