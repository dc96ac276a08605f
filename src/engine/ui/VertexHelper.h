// The mesh a graphic builds for drawing: quads of four interface vertices (top-left, top-right,
// bottom-right, bottom-left), in the graphic's local space.
#pragma once

#include <cstdint>
#include <glm/glm.hpp>
#include <vector>

#include "engine/ui/Font.h"

namespace vexa::engine::ui {

// For text, the first texture channel names the glyph a quad shows: (glyph, font size, style, 1),
// with 2 in place of the 1 for a glyph of the font's fallback; w is 0 on quads that show no glyph. A second channel
// that is not zero is a position in the picture texture of the graphic's material (see kPictureTextureProperty).
struct UIVertex {
  glm::vec3 position{0.0f};
  Color color;
  glm::vec4 uv0{0.0f};
  glm::vec4 uv1{0.0f};
};

// The material texture that quads with a second texture channel sample, measured from the
// texture's top-left corner.
inline constexpr const char* kPictureTextureProperty = "_EmojiTex";

class VertexHelper {
 public:
  void Clear() { vertices_.clear(); }
  int32_t currentVertCount() const noexcept { return static_cast<int32_t>(vertices_.size()); }
  // Two triangles per quad.
  int32_t currentIndexCount() const noexcept { return currentVertCount() / 4 * 6; }
  void AddUIVertexQuad(const UIVertex (&quad)[4]) { vertices_.insert(vertices_.end(), quad, quad + 4); }
  void PopulateUIVertex(UIVertex& vertex, int32_t i) const { vertex = vertices_.at(static_cast<size_t>(i)); }
  void SetUIVertex(const UIVertex& vertex, int32_t i) { vertices_.at(static_cast<size_t>(i)) = vertex; }
  const std::vector<UIVertex>& vertices() const noexcept { return vertices_; }
  void Reserve(size_t vertexCount) { vertices_.reserve(vertexCount); }

 private:
  std::vector<UIVertex> vertices_;
};

}  // namespace vexa::engine::ui
