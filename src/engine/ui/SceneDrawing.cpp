/*
 * Turns the live scene into flat coloured polygons in screen pixels. ProjectScene finds the light
 * direction, walks the scene objects and passes mesh renderers to AddBox and particle systems to
 * AddParticles. Both append to the same output vector, giving each polygon a depth along the view,
 * and the final sort turns that into a painting order in which nearer shapes cover farther ones.
 * Nothing is kept between calls, so the result reflects the scene at the moment of the call.
 */
#include "engine/ui/SceneDrawing.h"

#include <algorithm>
#include <array>
#include <cmath>

#include "engine/Light.h"
#include "engine/Mesh.h"
#include "engine/ParticleSystem.h"
#include "engine/Runtime.h"

namespace vexa::engine::ui {

namespace {

// The faces of a box by corner index (bit 0 x, bit 1 y, bit 2 z set: the maximum side), with
// the outward normal in the box's own space.
struct Face {
  // Listed around the edge of the face, so neighbouring entries, and the last with the first,
  // share an edge. The clipping in AddBox walks these edges; a crossed order such as 0, 6, 2, 4
  // would cut along diagonals.
  std::array<int, 4> corners;
  glm::vec3 normal;
};
constexpr std::array<Face, 6> kFaces = {{
    {{0, 2, 6, 4}, {-1, 0, 0}},
    {{1, 5, 7, 3}, {1, 0, 0}},
    {{0, 4, 5, 1}, {0, -1, 0}},
    {{2, 3, 7, 6}, {0, 1, 0}},
    {{0, 1, 3, 2}, {0, 0, -1}},
    {{4, 6, 7, 5}, {0, 0, 1}},
}};

// Brightness of a face turned away from the light; the remaining 0.55 scales with the angle. A dot
// product of 0.5 gives 0.45 + 0.55 * 0.5 = 0.725.
constexpr float kAmbient = 0.45f;

// Towards the light: the first directional light's, or light from high up on one side.
glm::vec3 TowardsLight() {
  for (const auto& go : Runtime::Current().sceneObjects()) {
    if (!go || !go->activeInHierarchy()) continue;
    if (auto* l = go->GetComponent<Light>(); l && l->enabled() && l->type == LightType::Directional)
      return -glm::normalize(go->transform()->rotation() * glm::vec3(0.0f, 0.0f, 1.0f));
  }
  return glm::normalize(glm::vec3(-0.4f, 1.0f, -0.3f));
}

Color ColourOf(const Renderer& r) {
  if (const MaterialPtr m = r.sharedMaterial(); m && m->HasProperty("_Color")) {
    const glm::vec4 c = m->GetColor("_Color");
    return {c.r, c.g, c.b, c.a};
  }
  return {0.8f, 0.8f, 0.8f, 1.0f};
}

void AddBox(const Camera& camera, const Renderer& r, const glm::vec3& light, std::vector<ScenePolygon>& out) {
  const Transform* t = r.transform();
  const MeshFilter* filter = r.GetComponent<MeshFilter>();
  // The mesh's own box through the transform keeps a turned building turned.
  Bounds local = filter && filter->sharedMesh ? filter->sharedMesh->bounds() : Bounds();
  glm::mat4 toWorld = t->localToWorldMatrix();
  // Without a mesh the renderer's own bounds stand in. They are taken as world space already, so
  // the matrix becomes the identity to avoid transforming them twice.
  if (!filter || !filter->sharedMesh) {
    local = r.bounds();
    toWorld = glm::mat4(1.0f);
  }
  if (!camera.IsInView(local.Transformed(toWorld))) return;
  std::array<glm::vec3, 8> world{};
  // The bits of i choose the sides: 5 is binary 101, so maximum x, minimum y, maximum z. This must
  // match the numbering used in kFaces.
  for (int i = 0; i < 8; ++i) {
    const glm::vec3 corner(i & 1 ? local.max().x : local.min().x, i & 2 ? local.max().y : local.min().y,
                           i & 4 ? local.max().z : local.min().z);
    world[i] = glm::vec3(toWorld * glm::vec4(corner, 1.0f));
  }
  const glm::vec3 eye = camera.transform()->position();
  const glm::vec3 forward = camera.transform()->rotation() * glm::vec3(0.0f, 0.0f, 1.0f);
  // The inverse transpose keeps normals perpendicular to their faces when the scale differs
  // between axes.
  const glm::mat3 normals = glm::transpose(glm::inverse(glm::mat3(toWorld)));
  const Color base = ColourOf(r);
  // Boxes are drawn farthest corner first: a ground under the town goes before the buildings
  // on it, an outline before the building it surrounds. A convex box's own front faces never
  // overlap, so their order does not matter.
  float farthest = 0.0f;
  for (const glm::vec3& w : world) farthest = std::max(farthest, glm::dot(w - eye, forward));
  std::vector<glm::vec3> clipped;
  for (const Face& f : kFaces) {
    const glm::vec3 n = glm::normalize(normals * f.normal);
    glm::vec3 centre(0.0f);
    for (int c : f.corners) centre += world[c] * 0.25f;
    // Orthographic sight lines are parallel, so the camera's forward serves for any face; in
    // perspective the line from the eye to the face decides.
    const glm::vec3 view = camera.orthographic ? forward : centre - eye;
    if (glm::dot(n, view) >= 0.0f) continue;  // facing away
    // The part of the face in front of the near plane (a ground reaching under the camera).
    clipped.clear();
    // Walks the edges, keeping corners in front of the near plane and adding a point where an edge
    // crosses it. With da = 2 and db = -1 the point lies 2/3 of the way from a to b. One corner
    // behind turns the four-sided face into five points.
    for (int k = 0; k < 4; ++k) {
      const glm::vec3 a = world[f.corners[k]], b = world[f.corners[(k + 1) % 4]];
      const float da = glm::dot(a - eye, forward) - camera.nearClipPlane;
      const float db = glm::dot(b - eye, forward) - camera.nearClipPlane;
      if (da >= 0.0f) clipped.push_back(a);
      if ((da >= 0.0f) != (db >= 0.0f)) clipped.push_back(a + (b - a) * (da / (da - db)));
    }
    if (clipped.size() < 3) continue;
    const float shade = kAmbient + (1.0f - kAmbient) * std::max(0.0f, glm::dot(n, light));
    ScenePolygon p;
    for (const glm::vec3& w : clipped) p.points.emplace_back(glm::vec2(camera.WorldToScreenPoint(w)));
    p.colour = {base.r * shade, base.g * shade, base.b * shade, base.a};
    p.depth = farthest;
    out.push_back(std::move(p));
  }
}

void AddParticles(const Camera& camera, const ParticleSystem& ps, std::vector<ScenePolygon>& out) {
  const bool local = ps.main.simulationSpace == ParticleSystemSimulationSpace::Local;
  // Pixels per world unit, in perspective at distance 1. A 1080 pixel high view with orthographic
  // size 5 gives 108.
  const float focal = camera.orthographic
                          ? camera.pixelRect().height / (2.0f * camera.orthographicSize)
                          : camera.pixelRect().height / (2.0f * std::tan(glm::radians(camera.fieldOfView) * 0.5f));
  float maxPixels = camera.pixelRect().height * 0.5f;
  if (const auto* r = ps.GetComponent<ParticleSystemRenderer>()) {
    if (!r->enabled) return;
    maxPixels = camera.pixelRect().height * r->maxParticleSize;
  }
  for (const Particle& p : ps.particles()) {
    const glm::vec3 world = local ? ps.transform()->TransformPoint(p.position) : p.position;
    const glm::vec3 s = camera.WorldToScreenPoint(world);
    // Also keeps particles behind the camera away from the division by s.z below.
    if (s.z < camera.nearClipPlane || s.z > camera.farClipPlane) continue;
    const float size = std::min(maxPixels, p.startSize * focal / (camera.orthographic ? 1.0f : s.z));
    // At least one pixel each way, so a distant particle still covers a 2 by 2 square.
    const float h = std::max(1.0f, size * 0.5f);
    ScenePolygon q;
    q.points = {{s.x - h, s.y - h}, {s.x + h, s.y - h}, {s.x + h, s.y + h}, {s.x - h, s.y + h}};
    q.colour = {p.startColor.r, p.startColor.g, p.startColor.b, p.startColor.a * 0.7f};
    q.depth = s.z;
    out.push_back(std::move(q));
  }
}

}  // namespace

Camera* SceneCamera() {
  if (Camera* main = Camera::main(); main && main->renderType == CameraRenderType::Base) return main;
  for (Camera* c : Camera::allCameras())
    if (c->renderType == CameraRenderType::Base) return c;
  return nullptr;
}

std::vector<ScenePolygon> ProjectScene(const Camera& camera) {
  std::vector<ScenePolygon> out;
  const glm::vec3 light = TowardsLight();
  for (const auto& go : Runtime::Current().sceneObjects()) {
    if (!go || go->IsDestroyed() || !go->activeInHierarchy() || !camera.ShowsLayer(go->layer())) continue;
    for (const auto& c : go->components()) {
      if (c->IsDestroyed()) continue;
      if (auto* ps = dynamic_cast<const ParticleSystem*>(c.get())) {
        if (ps->enabled()) AddParticles(camera, *ps, out);
      } else if (auto* r = dynamic_cast<const Renderer*>(c.get())) {
        if (r->enabled && (dynamic_cast<const MeshRenderer*>(r) || dynamic_cast<const SkinnedMeshRenderer*>(r)))
          AddBox(camera, *r, light, out);
      }
    }
  }
  // Stable, so faces of one box, which share a depth, stay together in the order they were added.
  std::stable_sort(out.begin(), out.end(),
                   [](const ScenePolygon& a, const ScenePolygon& b) { return a.depth > b.depth; });
  return out;
}

}  // namespace vexa::engine::ui
