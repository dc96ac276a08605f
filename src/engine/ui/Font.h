// Fonts and text layout: FreeType faces, HarfBuzz shaping (advances and kerning), line breaking
// and alignment. The result is one quad per drawn character, in the text's rectangle space.
#pragma once

#include <cstdint>
#include <glm/glm.hpp>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "engine/Object.h"
#include "engine/RectTransform.h"

typedef struct FT_FaceRec_* FT_Face;
struct hb_font_t;

namespace vexa::engine::ui {

struct Color {
  float r = 1, g = 1, b = 1, a = 1;
  bool operator==(const Color&) const = default;
  Color operator*(const Color& o) const { return {r * o.r, g * o.g, b * o.b, a * o.a}; }
};

// A colour name ("red", "white", ...) or "#RRGGBB" / "#RRGGBBAA", as rich text and screen data
// write them; false for anything else.
bool ParseColor(std::string_view text, Color& out);

enum class FontStyle : int32_t { Normal = 0, Bold = 1, Italic = 2, BoldAndItalic = 3 };

// A font family: one file per style (a missing style falls back to the normal one). Sized faces
// are opened on demand and kept.
class Font : public Object {
 public:
  // DejaVu Sans, the default font of every text, with WenQuanYi Micro Hei (when installed) as its
  // fallback; process-wide.
  static std::shared_ptr<Font> Default();
  // Opens font files (normal, bold, italic, bold italic; empty: use normal). Throws
  // FileNotFoundException when the normal one cannot be opened.
  static std::shared_ptr<Font> Load(const std::string& name, const std::string& normal, const std::string& bold = {},
                                    const std::string& italic = {}, const std::string& boldItalic = {});
  ~Font() override;
  const char* TypeName() const noexcept override { return "Font"; }

  struct SizedFace {
    FT_Face face = nullptr;
    hb_font_t* hb = nullptr;
    float ascender = 0, descender = 0, lineHeight = 0;  // pixels; descender negative
  };
  // The face of a style at a pixel size (1..500).
  const SizedFace& Face(FontStyle style, int32_t pixelSize) const;
  struct GlyphBox {
    float bearingX = 0, bearingY = 0, width = 0, height = 0;  // pixels, y up from the baseline
  };
  GlyphBox Glyph(FontStyle style, int32_t pixelSize, uint32_t glyph) const;
  // The file of a style (drawing opens its own faces on it).
  const std::string& FilePath(FontStyle style) const;
  // The font that draws the characters this one has no glyph for (Chinese, Japanese and Korean
  // for the default font), or nullptr.
  const Font* Fallback() const;
  void SetFallback(std::shared_ptr<Font> fallback);

  struct Impl;

 private:
  explicit Font(std::string name);
  std::unique_ptr<Impl> impl_;
};

enum class TextAnchor : int32_t {
  UpperLeft = 0,
  UpperCenter = 1,
  UpperRight = 2,
  MiddleLeft = 3,
  MiddleCenter = 4,
  MiddleRight = 5,
  LowerLeft = 6,
  LowerCenter = 7,
  LowerRight = 8,
};
enum class HorizontalWrapMode : int32_t { Wrap = 0, Overflow = 1 };
enum class VerticalWrapMode : int32_t { Truncate = 0, Overflow = 1 };

struct TextSettings {
  std::shared_ptr<Font> font;  // empty: the default font
  int32_t fontSize = 14;
  FontStyle fontStyle = FontStyle::Normal;
  float lineSpacing = 1.0f;
  bool richText = true;
  TextAnchor alignment = TextAnchor::UpperLeft;
  HorizontalWrapMode horizontalOverflow = HorizontalWrapMode::Wrap;
  VerticalWrapMode verticalOverflow = VerticalWrapMode::Truncate;
  bool resizeTextForBestFit = false;
  int32_t resizeTextMinSize = 10;
  int32_t resizeTextMaxSize = 40;
  Color color;
  bool operator==(const TextSettings&) const = default;
};

// One drawn character: its glyph, pen origin on the baseline and its box, in the rectangle's
// local space (y up). charIndex counts characters (code points) of the text without markup,
// sourceIndex those of the text as given, markup included.
struct GlyphQuad {
  uint32_t glyph = 0;
  int32_t charIndex = 0;
  int32_t sourceIndex = 0;
  int32_t line = 0;
  int32_t fontSize = 0;
  FontStyle style = FontStyle::Normal;
  bool fallback = false;  // the glyph is the fallback font's
  glm::vec2 origin{0.0f};
  glm::vec2 min{0.0f}, max{0.0f};
  Color color;
};

struct TextLine {
  int32_t firstChar = 0;
  float baseline = 0;  // local y
  float height = 0;
  float width = 0;
};

struct TextLayout {
  std::vector<GlyphQuad> quads;
  std::vector<TextLine> lines;
  std::string plainText;       // the text without rich-text markup
  int32_t characterCount = 0;  // code points of plainText
  int32_t fontSizeUsed = 0;
  float width = 0, height = 0;  // extent of the laid-out lines
};

// One quad per character of the text as given (markup and line breaks included), up to the last
// character shown. Characters that draw no glyph of their own have an empty box at the pen
// position of the next glyph shown (or after the last one).
struct CharacterQuad {
  glm::vec2 min{0.0f}, max{0.0f};
  const GlyphQuad* glyph = nullptr;
  int32_t line = 0;
};
void CharacterQuads(const TextLayout& layout, std::vector<CharacterQuad>& out);

// Lays text out in rect (the text's local rectangle). With an infinite width nothing wraps.
TextLayout LayoutText(const std::string& text, const TextSettings& settings, const Rect& rect);
// Width of the text unwrapped and height when wrapped at width (the preferred sizes).
float PreferredTextWidth(const std::string& text, const TextSettings& settings);
float PreferredTextHeight(const std::string& text, const TextSettings& settings, float width);

}  // namespace vexa::engine::ui
