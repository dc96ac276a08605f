/*
 * Computes the enclosing box of a transformed box and the distance at which a ray meets a plane.
 * The constructors normalise directions and normals, so the value Raycast returns is a distance in
 * world units.
 */
#include "engine/Geometry.h"

#include <cmath>

namespace vexa::engine {

Bounds Bounds::Transformed(const glm::mat4& m) const {
  // The new half size is the absolute matrix applied to the old one: exact for boxes.
  const glm::mat3 basis(m);
  glm::vec3 half(0.0f);
  for (int axis = 0; axis < 3; ++axis) half += glm::abs(basis[axis]) * extents[axis];
  Bounds out;
  out.center = glm::vec3(m * glm::vec4(center, 1.0f));
  out.extents = half;
  return out;
}

Ray::Ray(const glm::vec3& o, const glm::vec3& d) : origin(o) {
  const float len = glm::length(d);
  // A zero direction stays zero instead of being divided by zero; Raycast then treats the ray as
  // parallel.
  direction = len > 0.0f ? d / len : glm::vec3(0.0f);
}

Plane::Plane(const glm::vec3& n, const glm::vec3& point) : normal(glm::normalize(n)) {
  distance = -glm::dot(normal, point);
}

Plane::Plane(const glm::vec3& n, float d) : normal(glm::normalize(n)), distance(d) {}

std::optional<float> Plane::Raycast(const Ray& ray) const {
  const float denom = glm::dot(ray.direction, normal);
  if (std::abs(denom) < 1e-7f) return std::nullopt;
  // From 5 above the plane, looking straight down: -5 / -1 gives 5.
  const float t = -GetDistanceToPoint(ray.origin) / denom;
  if (t < 0.0f) return std::nullopt;
  return t;
}

}  // namespace vexa::engine
