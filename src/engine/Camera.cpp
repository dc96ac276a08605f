#include "engine/Camera.h"

#include <algorithm>
#include <glm/gtc/matrix_transform.hpp>

#include "base/Exceptions.h"
#include "engine/Runtime.h"
#include "engine/ui/Input.h"

namespace vexa::engine {

namespace {

// The projection works in a right-handed view space that looks along -z; the camera's own
// space looks along +z, so the view matrix mirrors z.
const glm::mat4 kMirrorZ = glm::scale(glm::mat4(1.0f), glm::vec3(1.0f, 1.0f, -1.0f));

}  // namespace

Camera* Camera::main() {
  for (Camera* c : allCameras())
    if (c->gameObject()->CompareTag("MainCamera")) return c;
  return nullptr;
}

std::vector<Camera*> Camera::allCameras() {
  std::vector<Camera*> out;
  for (const auto& go : Runtime::Current().sceneObjects()) {
    if (!go || !go->activeInHierarchy()) continue;
    for (Camera* c : go->GetComponents<Camera>())
      if (c->enabled()) out.push_back(c);
  }
  std::stable_sort(out.begin(), out.end(), [](const Camera* a, const Camera* b) { return a->depth < b->depth; });
  return out;
}

glm::ivec2 Camera::screenSize() {
  return {ui::Screen::width(), ui::Screen::height()};
}

Rect Camera::pixelRect() const {
  const glm::vec2 screen(screenSize());
  // The viewport is clipped to the screen, as a display would.
  const float x0 = std::clamp(rect.x, 0.0f, 1.0f), y0 = std::clamp(rect.y, 0.0f, 1.0f);
  const float x1 = std::clamp(rect.xMax(), 0.0f, 1.0f), y1 = std::clamp(rect.yMax(), 0.0f, 1.0f);
  return Rect{x0 * screen.x, y0 * screen.y, std::max(0.0f, x1 - x0) * screen.x, std::max(0.0f, y1 - y0) * screen.y};
}

float Camera::aspect() const {
  const Rect r = pixelRect();
  return r.height > 0.0f ? r.width / r.height : 1.0f;
}

glm::mat4 Camera::worldToCameraMatrix() const {
  const Transform* t = transform();
  // Scale never changes what a camera sees.
  const glm::mat4 placement = glm::translate(glm::mat4(1.0f), t->position()) * glm::mat4_cast(t->rotation());
  return kMirrorZ * glm::inverse(placement);
}

glm::mat4 Camera::projectionMatrix() const {
  if (orthographic) {
    const float h = orthographicSize, w = orthographicSize * aspect();
    return glm::ortho(-w, w, -h, h, nearClipPlane, farClipPlane);
  }
  return glm::perspective(glm::radians(fieldOfView), aspect(), nearClipPlane, farClipPlane);
}

glm::vec3 Camera::WorldToViewportPoint(const glm::vec3& world) const {
  const glm::vec4 view = worldToCameraMatrix() * glm::vec4(world, 1.0f);
  const glm::vec4 clip = projectionMatrix() * view;
  // A point behind a perspective camera projects through the centre; w keeps its sign so
  // the mirrored position a renderer would see is what comes out.
  const float w = clip.w != 0.0f ? clip.w : 1e-7f;
  return {(clip.x / w + 1.0f) * 0.5f, (clip.y / w + 1.0f) * 0.5f, -view.z};
}

glm::vec3 Camera::WorldToScreenPoint(const glm::vec3& world) const {
  return ViewportToScreenPoint(WorldToViewportPoint(world));
}

glm::vec3 Camera::ViewportToScreenPoint(const glm::vec3& v) const {
  const Rect r = pixelRect();
  return {r.x + v.x * r.width, r.y + v.y * r.height, v.z};
}

glm::vec3 Camera::ScreenToViewportPoint(const glm::vec3& s) const {
  const Rect r = pixelRect();
  return {r.width > 0 ? (s.x - r.x) / r.width : 0.0f, r.height > 0 ? (s.y - r.y) / r.height : 0.0f, s.z};
}

namespace {
// The world points on the near and far planes that show at a viewport point.
std::pair<glm::vec3, glm::vec3> NearFar(const glm::mat4& inverseViewProjection, const glm::vec3& v) {
  const glm::vec2 ndc(v.x * 2.0f - 1.0f, v.y * 2.0f - 1.0f);
  const glm::vec4 n = inverseViewProjection * glm::vec4(ndc, -1.0f, 1.0f);
  const glm::vec4 f = inverseViewProjection * glm::vec4(ndc, 1.0f, 1.0f);
  return {glm::vec3(n) / n.w, glm::vec3(f) / f.w};
}
}  // namespace

glm::vec3 Camera::ViewportToWorldPoint(const glm::vec3& v) const {
  const auto [nearPoint, farPoint] = NearFar(glm::inverse(ViewProjection()), v);
  // Depth along the forward axis is affine along the line, so one interpolation serves both
  // projections.
  const float span = farClipPlane - nearClipPlane;
  const float k = span != 0.0f ? (v.z - nearClipPlane) / span : 0.0f;
  return nearPoint + (farPoint - nearPoint) * k;
}

glm::vec3 Camera::ScreenToWorldPoint(const glm::vec3& s) const {
  return ViewportToWorldPoint(ScreenToViewportPoint(s));
}

Ray Camera::ViewportPointToRay(const glm::vec3& v) const {
  // Straight from the view's shape, without inverting matrices: picking makes thousands.
  const Transform* t = transform();
  const glm::vec3 position = t->position();
  const glm::quat rotation = t->rotation();
  const float nx = v.x * 2.0f - 1.0f, ny = v.y * 2.0f - 1.0f;
  if (orthographic) {
    const float h = orthographicSize, w = orthographicSize * aspect();
    return Ray(position + rotation * glm::vec3(nx * w, ny * h, nearClipPlane), rotation * glm::vec3(0.0f, 0.0f, 1.0f));
  }
  const float th = std::tan(glm::radians(fieldOfView) * 0.5f);
  const glm::vec3 direction = rotation * glm::vec3(nx * th * aspect(), ny * th, 1.0f);
  return Ray(position + direction * nearClipPlane, direction);
}

Ray Camera::ScreenPointToRay(const glm::vec3& s) const {
  return ViewportPointToRay(ScreenToViewportPoint(s));
}

bool Camera::IsInView(const Bounds& b) const {
  // The six clip planes from the rows of the view-projection matrix; a box is outside when it
  // lies wholly behind one of them.
  const glm::mat4 m = glm::transpose(ViewProjection());
  const glm::vec4 planes[6] = {m[3] + m[0], m[3] - m[0], m[3] + m[1], m[3] - m[1], m[3] + m[2], m[3] - m[2]};
  for (const glm::vec4& p : planes) {
    const glm::vec3 n(p);
    const float reach = glm::dot(glm::abs(n), b.extents);
    if (glm::dot(n, b.center) + p.w + reach < 0.0f) return false;
  }
  return true;
}

void Camera::AddToStack(Camera* overlay) {
  if (!overlay) throw ArgumentNullException("overlay");
  cameraStack.emplace_back(overlay);
}

void Camera::RemoveFromStack(Camera* overlay) {
  auto it =
      std::find_if(cameraStack.begin(), cameraStack.end(), [&](const ObjPtr<Camera>& c) { return c.get() == overlay; });
  if (it != cameraStack.end()) cameraStack.erase(it);
}

}  // namespace vexa::engine
