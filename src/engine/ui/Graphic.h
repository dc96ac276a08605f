// Interface drawing components: canvases and their scaler and groups, and the graphics that draw
// inside them (images, raw images, texts) with the masks that clip them.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/Assets.h"
#include "engine/Camera.h"
#include "engine/FrameCapture.h"
#include "engine/GameObject.h"
#include "engine/Material.h"
#include "engine/RectTransform.h"
#include "engine/ui/Font.h"
#include "engine/ui/VertexHelper.h"

namespace vexa::engine::ui {

enum class RenderMode : int32_t { ScreenSpaceOverlay = 0, ScreenSpaceCamera = 1, WorldSpace = 2 };

// The root of a drawn interface tree, or a nested canvas with its own sorting.
class Canvas : public Behaviour {
 public:
  const char* TypeName() const noexcept override { return "Canvas"; }
  RenderMode renderMode = RenderMode::ScreenSpaceOverlay;
  int32_t sortingOrder = 0;
  bool overrideSorting = false;
  bool pixelPerfect = false;
  // Set by the scaler (1 without one); a root screen-space canvas is sized screen ÷ scaleFactor.
  float scaleFactor = 1.0f;
  float referencePixelsPerUnit = 100.0f;
  // The camera of a screen-space-camera canvas (drawing does not depend on it headless).
  ObjPtr<Camera> worldCamera;

  bool isRootCanvas() const;
  // The outermost canvas this one belongs to.
  Canvas* rootCanvas() const;
  // Sorting order actually used: own with override (or as a root), else the parent canvas's.
  int32_t renderOrder() const;
};

// Sets the root canvas's scale factor from the screen size each layout pass.
class CanvasScaler : public Behaviour {
 public:
  enum class ScaleMode : int32_t { ConstantPixelSize = 0, ScaleWithScreenSize = 1, ConstantPhysicalSize = 2 };
  enum class ScreenMatchMode : int32_t { MatchWidthOrHeight = 0, Expand = 1, Shrink = 2 };
  const char* TypeName() const noexcept override { return "CanvasScaler"; }
  ScaleMode uiScaleMode = ScaleMode::ConstantPixelSize;
  float scaleFactor = 1.0f;
  glm::vec2 referenceResolution{800.0f, 600.0f};
  ScreenMatchMode screenMatchMode = ScreenMatchMode::MatchWidthOrHeight;
  float matchWidthOrHeight = 0.0f;  // 0 width, 1 height
  float referencePixelsPerUnit = 100.0f;
  float defaultSpriteDPI = 96.0f;
  // The factor for a screen of this size and dpi.
  float ComputeScaleFactor(float screenWidth, float screenHeight, float dpi) const;
};

// Fades and disables a sub-tree: alpha multiplies, interactable and blocksRaycasts combine down.
class CanvasGroup : public Behaviour {
 public:
  const char* TypeName() const noexcept override { return "CanvasGroup"; }
  float alpha = 1.0f;
  bool interactable = true;
  bool blocksRaycasts = true;
  bool ignoreParentGroups = false;
};

// Anything drawn: a colour and whether it catches pointer rays.
class Graphic : public Behaviour {
 public:
  const char* TypeName() const noexcept override { return "Graphic"; }
  Color color;
  // Set by a widget's state (normal, pressed, disabled...); multiplies color when drawn.
  Color tint;
  bool raycastTarget = true;
  // What the graphic draws with; a material named in a screen's data is looked up when first used.
  MaterialPtr material;
  std::string materialPath;
  Material* activeMaterial();
  RectTransform* rectTransform() const;
  Canvas* canvas() const;  // the nearest canvas above (or on) this object
  // Hit test in screen pixels against the laid-out rectangle.
  virtual bool Raycast(const glm::vec2& screenPoint) const;
  // Fades what is drawn (not the colour) to alpha over duration seconds.
  void CrossFadeAlpha(float alpha, float duration, bool ignoreTimeScale);
  // The fade's current alpha, multiplied into what is drawn.
  float fadeAlpha() const noexcept { return fadeAlpha_; }
  void Update() override;
  // Called by the layout pass before drawing: graphics recompute what they cache.
  virtual void Rebuild() {}

 private:
  float fadeAlpha_ = 1.0f, fadeFrom_ = 1.0f, fadeTo_ = 1.0f;
  float fadeDuration_ = 0.0f, fadeElapsed_ = 0.0f;
  bool fadeUnscaled_ = false;
};

class Image : public Graphic {
 public:
  enum class Type : int32_t { Simple = 0, Sliced = 1, Tiled = 2, Filled = 3 };
  enum class FillMethod : int32_t { Horizontal = 0, Vertical = 1, Radial90 = 2, Radial180 = 3, Radial360 = 4 };
  const char* TypeName() const noexcept override { return "Image"; }
  SpritePtr sprite;
  // A sprite named in a screen's data, looked up when first drawn (see SetAssetResolver).
  std::string spritePath;
  Type type = Type::Simple;
  FillMethod fillMethod = FillMethod::Horizontal;
  int32_t fillOrigin = 0;  // horizontal: 0 left, 1 right; vertical: 0 bottom, 1 top
  float fillAmount = 1.0f;
  bool fillClockwise = true;
  bool fillCenter = true;
  bool preserveAspect = false;
  // Sliced borders in sprite pixels: left, bottom, right, top.
  glm::vec4 border{0.0f};
  float pixelsPerUnitMultiplier = 1.0f;
  bool hasBorder() const { return border.x > 0 || border.y > 0 || border.z > 0 || border.w > 0; }
  void SetNativeSize();
  void set_fillAmount(float v);
  // The sprite to draw, resolving spritePath once.
  Sprite* activeSprite();
};

class RawImage : public Graphic, public IRawImage {
 public:
  const char* TypeName() const noexcept override { return "RawImage"; }
  Texture2DPtr RawTexture() const override { return texture; }
  void SetRawTexture(Texture2DPtr value) override { texture = std::move(value); }
  Texture2DPtr texture;
  std::string texturePath;
  Rect uvRect{0, 0, 1, 1};
  Texture2D* activeTexture();
};

class Text : public Graphic {
 public:
  const char* TypeName() const noexcept override { return "Text"; }
  const std::string& text() const noexcept { return text_; }
  // Every setter of the text (scripts, screen data, widgets) comes through here.
  virtual void set_text(std::string value);
  TextSettings settings;
  // The layout for the current rectangle, recomputed when text, settings or size change.
  const TextLayout& layout();
  // The drawn mesh, rebuilt through OnPopulateMesh after the layout changed or SetVerticesDirty.
  const VertexHelper& mesh();
  void SetVerticesDirty() { verticesDirty_ = true; }
  float preferredWidth();
  float preferredHeight();
  void Rebuild() override { mesh(); }

 protected:
  // One quad per character of the text as given (CharacterQuads), each naming its glyph.
  virtual void OnPopulateMesh(VertexHelper& toFill);
  // The quad of one character as OnPopulateMesh emits it.
  static void CharacterVertices(const CharacterQuad& c, const Color& emptyColor, UIVertex (&out)[4]);
  // Sets the text the layout shows without going through set_text.
  void SetOutputText(std::string value) { text_ = std::move(value); }

 private:
  std::string text_;
  TextLayout layout_;
  TextSettings laidSettings_;
  std::string laidText_;
  Rect laidRect_{};
  bool laid_ = false;
  uint64_t layoutVersion_ = 0, meshVersion_ = ~uint64_t{0};
  bool verticesDirty_ = true;
  VertexHelper mesh_;
  std::vector<CharacterQuad> characters_;
};

// Clips the children to the rectangle of this object's graphic; the graphic itself is drawn when
// showMaskGraphic is set.
class Mask : public Behaviour {
 public:
  const char* TypeName() const noexcept override { return "Mask"; }
  bool showMaskGraphic = true;
};

// Clips the children to this object's rectangle, with no graphic needed.
class RectMask2D : public Behaviour {
 public:
  const char* TypeName() const noexcept override { return "RectMask2D"; }
};

// Finds interface assets named in screen data (sprites, textures) for the current runtime; the
// host installs one that reads the loaded bundles. Without one, named assets are not drawn.
using AssetResolver = std::function<std::shared_ptr<Object>(const std::string& path, const std::string& typeName)>;
void SetAssetResolver(AssetResolver resolver);
std::shared_ptr<Object> ResolveAsset(const std::string& path, const std::string& typeName);

}  // namespace vexa::engine::ui
