/*
 * Fills meshes with geometry and derives boxes from it. Vertices have to be set before triangles,
 * because the triangle indices are checked against the vertices held at that moment. A renderer
 * takes the local box of its filter's mesh and carries it through its transform into world space.
 */
#include "engine/Mesh.h"

#include "base/Exceptions.h"
#include "engine/Material.h"

namespace vexa::engine {

void Mesh::set_vertices(std::vector<glm::vec3> v) {
  vertices_ = std::move(v);
  ++revision_;
  RecalculateBounds();
}

void Mesh::set_triangles(std::vector<int32_t> t) {
  if (t.size() % 3 != 0)
    throw ArgumentException("The number of triangle indices must be a multiple of 3.", "triangles");
  // The checks run before the move, so a throw leaves the old triangles and revision untouched.
  for (int32_t i : t)
    if (i < 0 || static_cast<size_t>(i) >= vertices_.size())
      throw ArgumentException("A triangle index points past the vertices.", "triangles");
  triangles_ = std::move(t);
  ++revision_;
}

void Mesh::RecalculateBounds() {
  if (vertices_.empty()) {
    bounds_ = Bounds();
    return;
  }
  glm::vec3 lo = vertices_.front(), hi = vertices_.front();
  for (const glm::vec3& p : vertices_) {
    lo = glm::min(lo, p);
    hi = glm::max(hi, p);
  }
  bounds_ = Bounds::FromMinMax(lo, hi);
}

std::shared_ptr<Mesh> Mesh::CreateCube(std::string name) {
  auto mesh = std::make_shared<Mesh>(std::move(name));
  std::vector<glm::vec3> v;
  std::vector<int32_t> t;
  // Four vertices per face so each face could carry its own normal.
  for (int axis = 0; axis < 3; ++axis)
    for (float side : {-0.5f, 0.5f}) {
      // The cyclic choice makes u cross w point along +axis: axis 1 gives u = 2 and w = 0.
      const int u = (axis + 1) % 3, w = (axis + 2) % 3;
      const int32_t base = static_cast<int32_t>(v.size());
      for (auto [a, b] : {std::pair{-0.5f, -0.5f}, {0.5f, -0.5f}, {0.5f, 0.5f}, {-0.5f, 0.5f}}) {
        glm::vec3 p(0.0f);
        p[axis] = side;
        p[u] = a;
        p[w] = b;
        v.push_back(p);
      }
      // Corners 0, 1, 2 turn counter-clockwise about +axis; the low side swaps two indices so its
      // faces point outwards too.
      if (side > 0)
        t.insert(t.end(), {base, base + 1, base + 2, base, base + 2, base + 3});
      else
        t.insert(t.end(), {base, base + 2, base + 1, base, base + 3, base + 2});
    }
  mesh->set_vertices(std::move(v));
  mesh->set_triangles(std::move(t));
  return mesh;
}

Bounds Renderer::bounds() const {
  const Transform* t = transform();
  if (!t) return Bounds();
  const auto* filter = GetComponent<MeshFilter>();
  const Bounds local = filter && filter->sharedMesh ? filter->sharedMesh->bounds() : Bounds();
  return local.Transformed(t->localToWorldMatrix());
}

}  // namespace vexa::engine
