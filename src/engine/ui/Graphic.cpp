/*
 * Computes how interface elements are sorted, scaled, hit-tested, faded and turned into meshes.
 * Canvas questions are answered by walking up the transform parents on every call, so nothing has
 * to be refreshed when objects are moved in the tree. Sprites, textures and materials given by
 * path go through one resolver held in the current Runtime and are then kept on the component.
 * Text works in two cached stages, layout and then mesh, tied together by a version number that
 * rises with each new layout.
 */
#include "engine/ui/Graphic.h"

#include <algorithm>
#include <cmath>

#include "engine/Runtime.h"
#include "engine/Time.h"
#include "engine/ui/Layout.h"

namespace vexa::engine::ui {

namespace {

// The resolver lives in the Runtime's state rather than in a global, so each Runtime has its own.
struct ResolverState : RuntimeState {
  AssetResolver resolver;
};

// The search starts at go itself, passes over disabled canvases and returns null for a null go or
// when no enabled canvas is found.
Canvas* NearestCanvas(const GameObject* go) {
  for (Transform* t = go ? go->transform() : nullptr; t; t = t->parent())
    if (auto* c = t->gameObject()->GetComponent<Canvas>(); c && c->enabled()) return c;
  return nullptr;
}

}  // namespace

void SetAssetResolver(AssetResolver resolver) {
  Runtime::Current().State<ResolverState>().resolver = std::move(resolver);
}

// Returns null when no resolver is installed or the path is empty, so callers must be ready for a
// null asset.
std::shared_ptr<Object> ResolveAsset(const std::string& path, const std::string& typeName) {
  auto* s = Runtime::Current().TryState<ResolverState>();
  if (!s || !s->resolver || path.empty()) return nullptr;
  return s->resolver(path, typeName);
}

// ---- canvas ----

bool Canvas::isRootCanvas() const {
  // The search starts at the parent because starting here would find this canvas itself. A canvas
  // below only disabled canvases counts as a root.
  const Transform* p = transform()->parent();
  return !p || NearestCanvas(p->gameObject()) == nullptr;
}

Canvas* Canvas::rootCanvas() const {
  Canvas* root = const_cast<Canvas*>(this);
  // Each enabled canvas on the way up replaces the previous one, so the last one kept is the
  // outermost.
  for (Transform* t = transform()->parent(); t; t = t->parent())
    if (auto* c = t->gameObject()->GetComponent<Canvas>(); c && c->enabled()) root = c;
  return root;
}

// Climbs until a canvas with an override or a root supplies the value. With a root at 5, a plain
// nested canvas gives 5; below a nested canvas that overrides with 10, it gives 10.
int32_t Canvas::renderOrder() const {
  if (overrideSorting || isRootCanvas()) return sortingOrder;
  const Canvas* parent = NearestCanvas(transform()->parent()->gameObject());
  return parent ? parent->renderOrder() : sortingOrder;
}

// With an 800x600 reference and a 1600x600 screen the ratios are 2 and 1: Expand gives 1, Shrink
// gives 2, and a match of 0.5 gives the square root of 2, about 1.41.
float CanvasScaler::ComputeScaleFactor(float w, float h, float dpi) const {
  switch (uiScaleMode) {
    case ScaleMode::ConstantPixelSize:
      return scaleFactor;
    case ScaleMode::ConstantPhysicalSize:
      return dpi > 0 ? dpi / defaultSpriteDPI : 1.0f;
    case ScaleMode::ScaleWithScreenSize:
      break;
  }
  const float rx = referenceResolution.x > 0 ? w / referenceResolution.x : 1.0f;
  const float ry = referenceResolution.y > 0 ? h / referenceResolution.y : 1.0f;
  switch (screenMatchMode) {
    case ScreenMatchMode::Expand:
      return std::min(rx, ry);
    case ScreenMatchMode::Shrink:
      return std::max(rx, ry);
    case ScreenMatchMode::MatchWidthOrHeight:
      break;
  }
  // Blend in log space, so a half match of a 2x and a 0.5x ratio gives 1.
  const float m = std::clamp(matchWidthOrHeight, 0.0f, 1.0f);
  return std::pow(2.0f, std::log2(rx) * (1.0f - m) + std::log2(ry) * m);
}

// ---- graphics ----

RectTransform* Graphic::rectTransform() const {
  return dynamic_cast<RectTransform*>(transform());
}

Canvas* Graphic::canvas() const {
  return NearestCanvas(gameObject());
}

// Taking the minimum and maximum of two opposite corners keeps the test working when a negative
// scale swaps them. Points on the edges count as hits.
bool Graphic::Raycast(const glm::vec2& p) const {
  const RectTransform* rt = rectTransform();
  if (!rt) return false;
  const auto c = rt->GetWorldCorners();
  const float x0 = std::min(c[0].x, c[2].x), x1 = std::max(c[0].x, c[2].x);
  const float y0 = std::min(c[0].y, c[2].y), y1 = std::max(c[0].y, c[2].y);
  return p.x >= x0 && p.x <= x1 && p.y >= y0 && p.y <= y1;
}

void Graphic::CrossFadeAlpha(float alpha, float duration, bool ignoreTimeScale) {
  // A new fade starts from the alpha reached so far, so interrupting a running fade causes no
  // jump.
  fadeFrom_ = fadeAlpha_;
  fadeTo_ = std::clamp(alpha, 0.0f, 1.0f);
  fadeDuration_ = std::max(0.0f, duration);
  fadeElapsed_ = 0.0f;
  fadeUnscaled_ = ignoreTimeScale;
  // A zero duration takes effect here, without waiting for the next Update.
  if (fadeDuration_ == 0.0f) fadeAlpha_ = fadeTo_;
}

void Graphic::Update() {
  if (fadeAlpha_ == fadeTo_) return;
  fadeElapsed_ += fadeUnscaled_ ? Time::unscaledDeltaTime() : Time::deltaTime();
  const float u = fadeDuration_ > 0 ? std::min(1.0f, fadeElapsed_ / fadeDuration_) : 1.0f;
  fadeAlpha_ = fadeFrom_ + (fadeTo_ - fadeFrom_) * u;
}

void Image::set_fillAmount(float v) {
  fillAmount = std::clamp(v, 0.0f, 1.0f);
}

// An asset that is missing or of another type leaves sprite null and clears the path, so the
// lookup is not repeated on every draw. A destroyed sprite gives null but still occupies the
// field, so the path is not looked up again.
Sprite* Image::activeSprite() {
  if (!sprite && !spritePath.empty()) {
    sprite = std::dynamic_pointer_cast<Sprite>(ResolveAsset(spritePath, "Sprite"));
    if (!sprite) spritePath.clear();  // asked once
  }
  return sprite && !sprite->IsDestroyed() ? sprite.get() : nullptr;
}

void Image::SetNativeSize() {
  Sprite* s = activeSprite();
  RectTransform* rt = rectTransform();
  if (!s || !rt) return;
  // With both anchors at the same point the parent's size no longer contributes, so sizeDelta is
  // the whole size. A sprite 200 wide with a multiplier of 2 becomes 100 wide.
  rt->anchorMax = rt->anchorMin;
  rt->sizeDelta = {s->rect().width / pixelsPerUnitMultiplier, s->rect().height / pixelsPerUnitMultiplier};
}

Texture2D* RawImage::activeTexture() {
  if (!texture && !texturePath.empty()) {
    texture = std::dynamic_pointer_cast<Texture2D>(ResolveAsset(texturePath, "Texture2D"));
    if (!texture) texturePath.clear();
  }
  return texture && !texture->IsDestroyed() ? texture.get() : nullptr;
}

// Follows the same look-up-once pattern as the sprite and texture; null means there is no usable
// material of its own.
Material* Graphic::activeMaterial() {
  if (!material && !materialPath.empty()) {
    material = std::dynamic_pointer_cast<Material>(ResolveAsset(materialPath, "Material"));
    if (!material) materialPath.clear();
  }
  return material && !material->IsDestroyed() ? material.get() : nullptr;
}

void Text::set_text(std::string value) {
  text_ = std::move(value);
}

const VertexHelper& Text::mesh() {
  // Must run before the check below, since it may raise layoutVersion_ and so make the mesh stale.
  layout();
  if (verticesDirty_ || meshVersion_ != layoutVersion_) {
    mesh_.Clear();
    OnPopulateMesh(mesh_);
    meshVersion_ = layoutVersion_;
    // Cleared after OnPopulateMesh, so a SetVerticesDirty call made during the rebuild does not
    // cause another one.
    verticesDirty_ = false;
  }
  return mesh_;
}

void Text::CharacterVertices(const CharacterQuad& c, const Color& emptyColor, UIVertex (&out)[4]) {
  const glm::vec3 corners[4] = {
      {c.min.x, c.max.y, 0}, {c.max.x, c.max.y, 0}, {c.max.x, c.min.y, 0}, {c.min.x, c.min.y, 0}};
  glm::vec4 uv0(0.0f);
  Color color = emptyColor;
  // uv0 carries the glyph number, font size, style and a marker instead of texture coordinates.
  // The marker is 1 for a normal glyph and 2 for a fallback; a character without a glyph keeps all
  // zeros and emptyColor.
  if (c.glyph) {
    uv0 = {static_cast<float>(c.glyph->glyph), static_cast<float>(c.glyph->fontSize),
           static_cast<float>(c.glyph->style), c.glyph->fallback ? 2.0f : 1.0f};
    color = c.glyph->color;
  }
  for (int k = 0; k < 4; ++k) out[k] = {corners[k], color, uv0, glm::vec4(0.0f)};
}

void Text::OnPopulateMesh(VertexHelper& toFill) {
  CharacterQuads(layout(), characters_);
  toFill.Reserve(characters_.size() * 4);
  UIVertex quad[4];
  for (const CharacterQuad& c : characters_) {
    CharacterVertices(c, settings.color, quad);
    toFill.AddUIVertexQuad(quad);
  }
}

const TextLayout& Text::layout() {
  // Done before the comparison below, so the settings compared and stored hold the current colour.
  settings.color = color;  // the graphic's colour is the text's base colour; markup overrides it
  const RectTransform* rt = rectTransform();
  const Rect r = rt ? rt->rect() : Rect{};
  // The inputs of the last layout are kept by value and compared here, so callers may change
  // settings or the rectangle directly without reporting it.
  if (!laid_ || laidText_ != text_ || !(laidSettings_ == settings) || r.x != laidRect_.x || r.y != laidRect_.y ||
      r.width != laidRect_.width || r.height != laidRect_.height) {
    layout_ = LayoutText(text_, settings, r);
    laidText_ = text_;
    laidSettings_ = settings;
    laidRect_ = r;
    laid_ = true;
    ++layoutVersion_;
  }
  return layout_;
}

float Text::preferredWidth() {
  return PreferredTextWidth(text_, settings);
}

// Measures at the rectangle's current width, so the result depends on the width being set first.
// Without a RectTransform the width is 0.
float Text::preferredHeight() {
  const RectTransform* rt = rectTransform();
  return PreferredTextHeight(text_, settings, rt ? rt->rect().width : 0.0f);
}

}  // namespace vexa::engine::ui
