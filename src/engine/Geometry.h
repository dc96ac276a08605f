// Value types of 3D space: axis-aligned boxes, rays and planes.
#pragma once

#include <glm/glm.hpp>
#include <optional>

namespace vexa::engine {

// An axis-aligned box given by its centre and half size.
struct Bounds {
  glm::vec3 center{0.0f};
  glm::vec3 extents{0.0f};

  Bounds() = default;
  Bounds(const glm::vec3& c, const glm::vec3& size) : center(c), extents(size * 0.5f) {}
  static Bounds FromMinMax(const glm::vec3& min, const glm::vec3& max) { return Bounds((min + max) * 0.5f, max - min); }

  glm::vec3 size() const { return extents * 2.0f; }
  glm::vec3 min() const { return center - extents; }
  glm::vec3 max() const { return center + extents; }
  void SetMinMax(const glm::vec3& lo, const glm::vec3& hi) { *this = FromMinMax(lo, hi); }
  void Encapsulate(const glm::vec3& point) { SetMinMax(glm::min(min(), point), glm::max(max(), point)); }
  void Encapsulate(const Bounds& other) { SetMinMax(glm::min(min(), other.min()), glm::max(max(), other.max())); }
  void Expand(float amount) { extents += glm::vec3(amount * 0.5f); }
  bool Contains(const glm::vec3& p) const { return glm::all(glm::lessThanEqual(glm::abs(p - center), extents)); }
  bool Intersects(const Bounds& o) const {
    return glm::all(glm::lessThanEqual(glm::abs(center - o.center), extents + o.extents));
  }
  // The box that holds this one after `m` is applied to it (a transform's local-to-world matrix).
  Bounds Transformed(const glm::mat4& m) const;
  bool operator==(const Bounds&) const = default;
};

// A half line from an origin; the direction is always of unit length.
struct Ray {
  glm::vec3 origin{0.0f};
  glm::vec3 direction{0.0f, 0.0f, 1.0f};

  Ray() = default;
  Ray(const glm::vec3& o, const glm::vec3& d);
  glm::vec3 GetPoint(float distance) const { return origin + direction * distance; }
};

// The points p with dot(normal, p) + distance = 0; the normal is of unit length.
struct Plane {
  glm::vec3 normal{0.0f, 1.0f, 0.0f};
  float distance = 0.0f;

  Plane() = default;
  Plane(const glm::vec3& n, const glm::vec3& point);
  Plane(const glm::vec3& n, float d);
  float GetDistanceToPoint(const glm::vec3& p) const { return glm::dot(normal, p) + distance; }
  bool GetSide(const glm::vec3& p) const { return GetDistanceToPoint(p) > 0.0f; }
  // Distance along the ray to the plane; none when the ray is parallel or the plane lies behind.
  std::optional<float> Raycast(const Ray& ray) const;
};

}  // namespace vexa::engine
