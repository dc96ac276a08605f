// Meshes as geometry only (vertices and triangles, no drawing), and the filter that gives a
// renderer or a mesh collider its mesh.
#pragma once

#include <cstdint>
#include <glm/glm.hpp>
#include <memory>
#include <string>
#include <vector>

#include "engine/GameObject.h"
#include "engine/Geometry.h"
#include "engine/Object.h"

namespace vexa::engine {

class Mesh : public Object {
 public:
  explicit Mesh(std::string name = {}) : Object(std::move(name)) {}
  const char* TypeName() const noexcept override { return "Mesh"; }

  const std::vector<glm::vec3>& vertices() const noexcept { return vertices_; }
  // Replaces the vertices and recomputes the bounds.
  void set_vertices(std::vector<glm::vec3> v);
  // Three vertex indices per triangle; throws ArgumentException for a count that is no multiple
  // of three or an index past the vertices.
  const std::vector<int32_t>& triangles() const noexcept { return triangles_; }
  void set_triangles(std::vector<int32_t> t);
  // Local-space box around the vertices.
  const Bounds& bounds() const noexcept { return bounds_; }
  void RecalculateBounds();
  // Grows with every change of the geometry, so users of the mesh can tell it changed.
  uint64_t revision() const noexcept { return revision_; }
  // A unit cube centred on the origin (24 vertices, 12 triangles), the common building block.
  static std::shared_ptr<Mesh> CreateCube(std::string name = "Cube");

 private:
  std::vector<glm::vec3> vertices_;
  std::vector<int32_t> triangles_;
  Bounds bounds_;
  uint64_t revision_ = 0;
};

using MeshPtr = std::shared_ptr<Mesh>;

class MeshFilter : public Component {
 public:
  const char* TypeName() const noexcept override { return "MeshFilter"; }
  MeshPtr sharedMesh;
};

}  // namespace vexa::engine
