/*
 * Draws a laid-out interface frame with cairo on the CPU and delivers it as raw pixels, a PNG file
 * or a texture. CaptureFrame asks UpdateInterface for the frame, DrawFrame paints its canvases'
 * items in order through a Painter, and the surface is then converted to straight RGBA. Fonts,
 * tinted texture copies and the frame surface live in the current Runtime's RendererState, so
 * later captures reuse them. The interface has y up and cairo has y down, so drawing code
 * subtracts y from the frame's height.
 */
#include "engine/ui/UIRenderer.h"

#include <cairo-ft.h>
#include <cairo.h>
#include <ft2build.h>
#include FT_FREETYPE_H

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <map>
#include <memory>
#include <numbers>
#include <system_error>
#include <unordered_map>
#include <variant>

#include "base/Exceptions.h"
#include "engine/Runtime.h"
#include "engine/ui/Input.h"

namespace vexa::engine::ui {

namespace {

// Clamps first, so a tint above 1 saturates instead of wrapping round; 0.5 becomes 127.5 and
// rounds to 128.
uint8_t To8(float v) {
  return static_cast<uint8_t>(std::lround(std::clamp(v, 0.0f, 1.0f) * 255.0f));
}

struct SurfaceDeleter {
  void operator()(cairo_surface_t* s) const { cairo_surface_destroy(s); }
};
using Surface = std::unique_ptr<cairo_surface_t, SurfaceDeleter>;

// Faces for drawing, separate from the layout's so drawing never changes their sizes.
class DrawFaces {
 public:
  // The order matters: each cairo face refers to its FreeType face and goes first, and the library
  // goes last because FT_Done_FreeType also releases the faces still open in it.
  ~DrawFaces() {
    for (auto& [path, f] : faces_) {
      cairo_font_face_destroy(f.cairo);
      FT_Done_Face(f.face);
    }
    if (lib_) FT_Done_FreeType(lib_);
  }
  // Opens the font file on first use and returns the cached face afterwards. The caller borrows
  // the pointer and must not destroy it. A file that fails to open is not remembered, so the next
  // call tries it again.
  cairo_font_face_t* Get(const std::string& path) {
    auto it = faces_.find(path);
    if (it != faces_.end()) return it->second.cairo;
    // The library starts with the first font asked for, so a frame without text never loads
    // FreeType.
    if (!lib_ && FT_Init_FreeType(&lib_) != 0) return nullptr;
    FT_Face face = nullptr;
    if (FT_New_Face(lib_, path.c_str(), 0, &face) != 0) return nullptr;
    // Without hinting the outlines are not snapped to the pixel grid, so a glyph keeps its shape
    // when it is scaled to fit its quad.
    cairo_font_face_t* cf = cairo_ft_font_face_create_for_ft_face(face, FT_LOAD_NO_HINTING);
    faces_[path] = {face, cf};
    return cf;
  }

 private:
  struct Entry {
    FT_Face face;
    cairo_font_face_t* cairo;
  };
  FT_Library lib_ = nullptr;
  std::map<std::string, Entry> faces_;
};

// Textures (a sprite's rectangle, tinted) as premultiplied image surfaces, kept between frames.
class SurfaceCache {
 public:
  // Cuts the rectangle out of the texture, multiplies in the tint's red, green and blue and keeps
  // the result. The tint's alpha is neither applied nor part of the key, so callers pass it when
  // they paint and a fading image keeps using one surface. The pointer is borrowed, and a later
  // Get may empty the cache.
  cairo_surface_t* Get(const Texture2D& tex, const Rect& r, const Color& tint) {
    // Partly covered pixels are included by rounding outwards: a rectangle from 10.2 to 20.5 takes
    // columns 10 up to, but not including, 21. Clamping keeps the copy loop inside the texture's
    // pixels.
    const int x0 = std::clamp(static_cast<int>(std::floor(r.x)), 0, tex.width());
    const int y0 = std::clamp(static_cast<int>(std::floor(r.y)), 0, tex.height());
    const int x1 = std::clamp(static_cast<int>(std::ceil(r.xMax())), 0, tex.width());
    const int y1 = std::clamp(static_cast<int>(std::ceil(r.yMax())), 0, tex.height());
    // An empty area gives null, which Blit and DrawPicture take as nothing to draw.
    if (x1 <= x0 || y1 <= y0) return nullptr;
    // By identity and pixel version: a texture freed and another made at its address, or new
    // pixels in the same texture, never reuse a stale copy.
    Key key{tex.GetInstanceID(),
            tex.version(),
            x0,
            y0,
            x1,
            y1,
            static_cast<uint32_t>(To8(tint.r) | (To8(tint.g) << 8) | (To8(tint.b) << 16))};
    auto it = cache_.find(key);
    if (it != cache_.end()) return it->second.get();
    // A plain bound on memory: once 513 surfaces are held, the next miss drops them all and the
    // cache fills again from what is drawn.
    if (cache_.size() > 512) cache_.clear();
    const int w = x1 - x0, h = y1 - y0;
    Surface s(cairo_image_surface_create(CAIRO_FORMAT_ARGB32, w, h));
    // Cairo requires a flush before its pixels are touched directly, and cairo_surface_mark_dirty
    // after, or it may work from outdated contents.
    cairo_surface_flush(s.get());
    uint8_t* dst = cairo_image_surface_get_data(s.get());
    const int stride = cairo_image_surface_get_stride(s.get());
    const auto& src = tex.pixels();
    for (int y = 0; y < h; ++y) {
      // Textures store the bottom row first; surfaces the top row first.
      const int ty = y1 - 1 - y;
      auto* row = reinterpret_cast<uint32_t*>(dst + static_cast<ptrdiff_t>(y) * stride);
      for (int x = 0; x < w; ++x) {
        // Four bytes per pixel: in a texture 4 pixels wide, row 1 and column 2 start at byte (1 *
        // 4 + 2) * 4 = 24.
        const size_t i = (static_cast<size_t>(ty) * static_cast<size_t>(tex.width()) + static_cast<size_t>(x0 + x)) * 4;
        const float a = src[i + 3] / 255.0f;
        const uint32_t R = To8(src[i] / 255.0f * tint.r * a), G = To8(src[i + 1] / 255.0f * tint.g * a),
                       B = To8(src[i + 2] / 255.0f * tint.b * a);
        // ARGB32 is one native-endian word with alpha in the top byte and colours already
        // multiplied by it. With a white tint, the pixel (200, 100, 0) at alpha 128 is stored as
        // 0x80643200, that is 128, 100, 50, 0.
        row[x] = (static_cast<uint32_t>(src[i + 3]) << 24) | (R << 16) | (G << 8) | B;
      }
    }
    cairo_surface_mark_dirty(s.get());
    return cache_.emplace(key, std::move(s)).first->second.get();
  }

 private:
  // Everything that changes a surface's pixels has to be in both the key and its ordering; a field
  // left out would let two different cuts or tints share one surface. The tint is held as bytes,
  // so tints that round to the same bytes share an entry.
  struct Key {
    int32_t texture;
    uint32_t version;
    int x0, y0, x1, y1;
    uint32_t tint;
    bool operator<(const Key& o) const {
      return std::tie(texture, version, x0, y0, x1, y1, tint) <
             std::tie(o.texture, o.version, o.x0, o.y0, o.x1, o.y1, o.tint);
    }
  };
  std::map<Key, Surface> cache_;
};

// What outlives a single capture. DrawFrame fetches it from the current Runtime and hands it to
// the Painter by reference.
struct RendererState : RuntimeState {
  DrawFaces faces;
  SurfaceCache surfaces;
  // The frame's surface, kept between captures of the same size (fresh pages cost more than
  // the drawing).
  Surface frame;
  // Textures that materials name, by asset path; looked up again once freed.
  std::unordered_map<std::string, std::weak_ptr<Texture2D>> materialTextures;

  // Finds the texture whose asset path the material stores under this property. Gives null without
  // a material, for a missing property, for one that is not a string, for an empty path and when
  // the asset is not a live Texture2D. The caller's shared pointer keeps the texture alive while
  // it is drawn.
  Texture2DPtr MaterialTexture(Material* material, const std::string& property) {
    if (!material) return nullptr;
    auto it = material->properties().find(property);
    if (it == material->properties().end()) return nullptr;
    const auto* path = std::get_if<std::string>(&it->second);
    if (!path || path->empty()) return nullptr;
    // The weak pointer does not keep the texture loaded. A failed lookup leaves the slot empty, so
    // the next call resolves the path again.
    std::weak_ptr<Texture2D>& slot = materialTextures[*path];
    Texture2DPtr tex = slot.lock();
    if (!tex || tex->IsDestroyed()) {
      tex = std::dynamic_pointer_cast<Texture2D>(ResolveAsset(*path, "Texture2D"));
      slot = tex;
    }
    return tex && !tex->IsDestroyed() ? tex : nullptr;
  }
};

// Paints items onto one cairo context. Each drawing step that changes the clip, transform or scale
// does so between cairo_save and cairo_restore, so that nothing leaks into the next item.
class Painter {
 public:
  Painter(cairo_t* cr, int32_t height, RendererState& state) : cr_(cr), h_(static_cast<float>(height)), s_(state) {}

  void Draw(const DrawItem& drawn) {
    Graphic* g = drawn.graphic;
    if (!IsAlive(g)) return;
    // A copy, because the frame's item is const and the graphic's fade has to be multiplied into
    // its alpha.
    DrawItem item = drawn;
    item.alpha *= g->fadeAlpha();
    if (!item.drawn || item.alpha <= 0) return;
    if (item.rect.width <= 0 || item.rect.height <= 0) {
      // Text is placed by its mesh and the item's origin, not by the rectangle, so it can still
      // show when the rectangle has no area.
      if (!dynamic_cast<Text*>(g)) return;
    }
    // A cairo clip can only be narrowed; restoring the saved state is what lets the next item draw
    // outside this one's clip.
    cairo_save(cr_);
    cairo_rectangle(cr_, item.clip.x, h_ - item.clip.yMax(), item.clip.width, item.clip.height);
    cairo_clip(cr_);
    if (auto* img = dynamic_cast<Image*>(g))
      DrawImage(*img, item);
    else if (auto* raw = dynamic_cast<RawImage*>(g))
      DrawRaw(*raw, item);
    else if (auto* text = dynamic_cast<Text*>(g))
      DrawText(*text, item);
    cairo_restore(cr_);
  }

 private:
  // Screen rectangle (y up) to device space (y down).
  void Path(const Rect& r) { cairo_rectangle(cr_, r.x, h_ - r.yMax(), r.width, r.height); }

  // Multiplies the colour's own alpha in, so callers pass just the item's alpha; Blit, by
  // contrast, expects both already combined.
  void Fill(const Rect& r, const Color& c, float alpha) {
    cairo_set_source_rgba(cr_, c.r, c.g, c.b, c.a * alpha);
    Path(r);
    cairo_fill(cr_);
  }

  // Paints a surface stretched over a screen rectangle.
  void Blit(cairo_surface_t* src, const Rect& dst, float alpha, bool repeat = false, float tileW = 0, float tileH = 0) {
    // Also guards the divisions below: surfaces from SurfaceCache are at least one pixel in each
    // direction, and null stands for an empty cut.
    if (!src || dst.width <= 0 || dst.height <= 0) return;
    const double sw = cairo_image_surface_get_width(src), sh = cairo_image_surface_get_height(src);
    cairo_save(cr_);
    Path(dst);
    cairo_clip(cr_);
    // Moving before scaling keeps the offset in screen units. The surface's first row then lands
    // on the rectangle's top edge, which is also where repeated tiles start.
    cairo_translate(cr_, dst.x, h_ - dst.yMax());
    // When repeating, one tile rather than the whole rectangle sets the scale: a 32-pixel surface
    // with tileW 64 is drawn at twice its size.
    if (repeat && tileW > 0 && tileH > 0)
      cairo_scale(cr_, tileW / sw, tileH / sh);
    else
      cairo_scale(cr_, dst.width / sw, dst.height / sh);
    cairo_set_source_surface(cr_, src, 0, 0);
    cairo_pattern_set_filter(cairo_get_source(cr_), CAIRO_FILTER_BILINEAR);
    // Padding repeats the edge pixels outwards, so bilinear filtering does not blend the border
    // with transparency and leave a faint outline.
    cairo_pattern_set_extend(cairo_get_source(cr_), repeat ? CAIRO_EXTEND_REPEAT : CAIRO_EXTEND_PAD);
    cairo_paint_with_alpha(cr_, alpha);
    cairo_restore(cr_);
  }

  // Clips to the filled part of an image.
  void FillClip(const Image& img, const Rect& r) {
    // At 0 the clip is empty and nothing of the image shows; at 1 the whole rectangle does.
    const float a = std::clamp(img.fillAmount, 0.0f, 1.0f);
    switch (img.fillMethod) {
      // Origin 1 fills from the right, other values from the left. With a width of 200 and an
      // amount of 0.25, origin 1 keeps the last 50 units.
      case Image::FillMethod::Horizontal: {
        const float w = r.width * a;
        Path(img.fillOrigin == 1 ? Rect{r.xMax() - w, r.y, w, r.height} : Rect{r.x, r.y, w, r.height});
        break;
      }
      // Origin 1 fills from the top, other values from the bottom, since y is still up here.
      case Image::FillMethod::Vertical: {
        const float h = r.height * a;
        Path(img.fillOrigin == 1 ? Rect{r.x, r.yMax() - h, r.width, h} : Rect{r.x, r.y, r.width, h});
        break;
      }
      default: {
        // Radial fills: a pie around the centre (360), the bottom edge's middle (180) or a corner (90).
        const double pi = std::numbers::pi;
        // Angles are in the y-up sense: pi / 2 points up and pi points left. These values are the
        // full circle's, and the two cases below replace what differs.
        double cx = r.x + r.width * 0.5, cy = r.y + r.height * 0.5, total = 2 * pi, start = pi / 2;
        if (img.fillMethod == Image::FillMethod::Radial180) {
          cy = r.y;
          total = pi;
          start = pi;
        } else if (img.fillMethod == Image::FillMethod::Radial90) {
          cx = r.x;
          cy = r.y;
          total = pi / 2;
          start = pi / 2;
        }
        // No corner is farther from the pie's centre than the rectangle's diagonal, so the arc
        // itself stays outside and just the two straight edges cut the image.
        const double radius = std::hypot(r.width, r.height) * 1.5;
        // Device space has y down: angles turn the other way.
        const double a0 = -start, sweep = total * a;
        // Starting at the centre makes cairo join it to the arc's start, and closing the path
        // draws the second edge. A clockwise full-circle fill of 0.25 runs from -pi / 2 to 0,
        // which is the top right quarter.
        cairo_move_to(cr_, cx, h_ - cy);
        if (img.fillClockwise)
          cairo_arc(cr_, cx, h_ - cy, radius, a0, a0 + sweep);
        else
          cairo_arc_negative(cr_, cx, h_ - cy, radius, a0, a0 - sweep);
        cairo_close_path(cr_);
      }
    }
    // Intersects with the item's clip. DrawImage has saved the state beforehand and undoes this on
    // each way out.
    cairo_clip(cr_);
  }

  // Draws an image by type: nine slices, repeated tiles, or one stretched picture, with a filled
  // image first clipped to its visible part. Without a sprite texture it is a plain rectangle of
  // the tinted colour.
  void DrawImage(Image& img, const DrawItem& item) {
    const Color c = img.color * img.tint;
    // The cached surfaces leave out the tint's alpha, so it joins the item's alpha here for Blit.
    const float alpha = c.a * item.alpha;
    Rect r = item.rect;
    Sprite* sprite = img.activeSprite();
    cairo_save(cr_);
    if (img.type == Image::Type::Filled) FillClip(img, r);
    if (!sprite || !sprite->texture()) {
      Fill(r, c, item.alpha);
      cairo_restore(cr_);
      return;
    }
    cairo_surface_t* whole = s_.surfaces.Get(*sprite->texture(), sprite->rect(), c);
    const Rect sr = sprite->rect();
    if (img.type == Image::Type::Sliced && img.hasBorder()) {
      // Borders keep their size on screen: sprite pixels at the canvas's scale.
      const Canvas* canvas = img.canvas();
      const float refPpu = canvas ? canvas->referencePixelsPerUnit : 100.0f;
      // Screen units per sprite pixel. With 100 reference pixels per unit, a sprite of 200 per
      // unit, multiplier 1 and scale 2, k is 1, so a 12-pixel border is 12 units wide.
      const float k = refPpu / sprite->pixelsPerUnit() / std::max(0.0001f, img.pixelsPerUnitMultiplier) * item.scale.x;
      float L = img.border.x * k, B = img.border.y * k, R = img.border.z * k, T = img.border.w * k;
      // Too small a rectangle shrinks the borders in proportion.
      if (L + R > r.width && L + R > 0) {
        // Borders of 30 and 30 in a width of 40 give a factor of 2/3 and become 20 and 20, leaving
        // no middle column.
        const float f = r.width / (L + R);
        L *= f;
        R *= f;
      }
      if (B + T > r.height && B + T > 0) {
        const float f = r.height / (B + T);
        B *= f;
        T *= f;
      }
      // The four cut lines on each axis, in texture pixels for the source and screen units for the
      // target; slice i lies between lines i and i + 1. The border's x, y, z and w are left,
      // bottom, right and top.
      const float sx[4] = {sr.x, sr.x + img.border.x, sr.xMax() - img.border.z, sr.xMax()};
      const float sy[4] = {sr.y, sr.y + img.border.y, sr.yMax() - img.border.w, sr.yMax()};
      const float dx[4] = {r.x, r.x + L, r.xMax() - R, r.xMax()};
      const float dy[4] = {r.y, r.y + B, r.yMax() - T, r.yMax()};
      for (int yi = 0; yi < 3; ++yi)
        for (int xi = 0; xi < 3; ++xi) {
          if (xi == 1 && yi == 1 && !img.fillCenter) continue;
          const Rect src{sx[xi], sy[yi], sx[xi + 1] - sx[xi], sy[yi + 1] - sy[yi]};
          const Rect dst{dx[xi], dy[yi], dx[xi + 1] - dx[xi], dy[yi + 1] - dy[yi]};
          // A side without a border has no source pixels; slices with an empty target are dropped
          // by Blit.
          if (src.width <= 0 || src.height <= 0) continue;
          // Each slice is its own surface, so padding at its edges keeps the filter from sampling
          // the neighbouring slice.
          Blit(s_.surfaces.Get(*sprite->texture(), src, c), dst, alpha);
        }
    } else if (img.type == Image::Type::Tiled) {
      // Tile size follows the sprite's pixels, not the rectangle: 32 pixels at scale 2 and
      // multiplier 1 repeat every 64 units.
      const float k = item.scale.x / std::max(0.0001f, img.pixelsPerUnitMultiplier);
      Blit(whole, r, alpha, true, sr.width * k, sr.height * k);
    } else {
      if (img.preserveAspect && sr.width > 0 && sr.height > 0) {
        // The smaller ratio fits both sides, and the rest is split evenly. A 100 by 50 sprite in a
        // 200 by 200 rectangle gets s = 2, is drawn 200 by 100 and starts 50 above the bottom.
        const float s = std::min(r.width / sr.width, r.height / sr.height);
        const Rect fit{r.x + (r.width - sr.width * s) * 0.5f, r.y + (r.height - sr.height * s) * 0.5f, sr.width * s,
                       sr.height * s};
        r = fit;
      }
      Blit(whole, r, alpha);
    }
    cairo_restore(cr_);
  }

  // Like an image without slicing or tiling: uvRect picks the part of the texture in fractions, so
  // x 0.5 and width 0.25 of a 256-pixel texture are columns 128 to 192.
  void DrawRaw(RawImage& raw, const DrawItem& item) {
    const Color c = raw.color * raw.tint;
    Texture2D* tex = raw.activeTexture();
    if (!tex) {
      Fill(item.rect, c, item.alpha);
      return;
    }
    const Rect uv = raw.uvRect;
    const Rect src{uv.x * static_cast<float>(tex->width()), uv.y * static_cast<float>(tex->height()),
                   uv.width * static_cast<float>(tex->width()), uv.height * static_cast<float>(tex->height())};
    Blit(s_.surfaces.Get(*tex, src, c), item.rect, c.a * item.alpha);
  }

  // The text's mesh: glyph quads in runs of one font, style, size and colour, and picture quads from
  // the material's picture texture, in mesh order.
  void DrawText(Text& text, const DrawItem& item) {
    const std::vector<UIVertex>& v = text.mesh().vertices();
    if (v.empty()) return;
    const Font& font = text.settings.font ? *text.settings.font : *Font::Default();
    Texture2DPtr pictures;
    // Records that the lookup was made, even if it found nothing, so a text with many pictures
    // asks for the texture once.
    bool picturesLooked = false;
    glyphs_.clear();
    FontStyle runStyle = FontStyle::Normal;
    float runSize = 0;
    Color runColor;
    const Font* runFont = &font;
    // Draws the gathered glyphs with one cairo call and empties the list. A run whose font face
    // cannot be opened is dropped, and the rest of the text still draws.
    auto flush = [&] {
      if (glyphs_.empty()) return;
      if (cairo_font_face_t* face = s_.faces.Get(runFont->FilePath(runStyle))) {
        const Color c = runColor * text.tint;
        cairo_set_font_face(cr_, face);
        cairo_set_font_size(cr_, runSize * item.scale.y);
        cairo_set_source_rgba(cr_, c.r, c.g, c.b, c.a * item.alpha);
        cairo_show_glyphs(cr_, glyphs_.data(), static_cast<int>(glyphs_.size()));
      }
      glyphs_.clear();
    };
    // Steps a quad at a time; leftover vertices that do not make up four are ignored.
    for (size_t q = 0; q + 3 < v.size(); q += 4) {
      const UIVertex& tl = v[q];
      const UIVertex& br = v[q + 2];
      // Both corners are tested because a picture at the texture's top-left corner has a zero
      // coordinate there, and just the opposite corner tells it from a glyph.
      if (tl.uv1 != glm::vec4(0.0f) || br.uv1 != glm::vec4(0.0f)) {
        // Glyphs gathered so far come earlier in the mesh, so they have to be painted before the
        // picture.
        flush();
        if (!picturesLooked) {
          pictures = s_.MaterialTexture(text.activeMaterial(), kPictureTextureProperty);
          picturesLooked = true;
        }
        if (pictures) DrawPicture(*pictures, v.data() + q, item, text.tint);
        continue;
      }
      if (tl.uv0.w == 0.0f) continue;  // a character without a glyph
      const auto glyph = static_cast<uint32_t>(tl.uv0.x);
      const auto size = static_cast<int32_t>(tl.uv0.y);
      const auto style = static_cast<FontStyle>(static_cast<int32_t>(tl.uv0.z));
      const Font* glyphFont = tl.uv0.w == 2.0f && font.Fallback() ? font.Fallback() : &font;
      const Font::GlyphBox box = glyphFont->Glyph(style, size, glyph);
      if (box.width <= 0 || box.height <= 0) continue;  // spaces
      // The glyph is drawn to fill its quad: a quad made larger draws a larger glyph.
      float k = (tl.position.y - br.position.y) / box.height;
      // Rounding in the quad's height would otherwise give neighbouring glyphs slightly different
      // sizes and split a run. A real change passes: a quad 30 high for a box of 20 gives k = 1.5,
      // and size 24 is drawn at 36.
      if (std::abs(k - 1.0f) < 1e-4f) k = 1.0f;
      const float drawnSize = static_cast<float>(size) * k;
      if (!glyphs_.empty() &&
          (style != runStyle || drawnSize != runSize || !(tl.color == runColor) || glyphFont != runFont))
        flush();
      runFont = glyphFont;
      runStyle = style;
      runSize = drawnSize;
      runColor = tl.color;
      // Cairo places a glyph by its origin on the baseline, while the quad gives its top-left
      // corner, so the bearings are taken off again at the drawn size.
      const glm::vec2 pen = glm::vec2(tl.position.x - box.bearingX * k, tl.position.y - box.bearingY * k);
      const glm::vec2 p = item.origin + pen * item.scale;
      glyphs_.push_back({glyph, p.x, h_ - p.y});
    }
    // The last run has no following quad to trigger it.
    flush();
  }

  // One picture quad: the rectangle of the texture its corners name (measured from the top-left
  // corner), mirrored where the corners run the other way. Pictures keep their own colours.
  void DrawPicture(const Texture2D& tex, const UIVertex* quad, const DrawItem& item, const Color& tint) {
    const glm::vec2 a = item.origin + glm::vec2(quad[0].position) * item.scale;  // top-left
    const glm::vec2 b = item.origin + glm::vec2(quad[2].position) * item.scale;  // bottom-right
    const Rect dst{std::min(a.x, b.x), std::min(a.y, b.y), std::abs(b.x - a.x), std::abs(b.y - a.y)};
    // u comes from the two top corners and v from the two left ones; the second value being
    // smaller means the picture is mirrored on that axis.
    const float u0 = quad[0].uv1.x, u1 = quad[1].uv1.x, v0 = quad[0].uv1.y, v1 = quad[3].uv1.y;
    const float w = static_cast<float>(tex.width()), h = static_cast<float>(tex.height());
    // Texture rows run from the bottom.
    const Rect src{std::min(u0, u1) * w, (1.0f - std::max(v0, v1)) * h, std::abs(u1 - u0) * w, std::abs(v1 - v0) * h};
    // A white tint leaves the colours alone; of the text's colouring, just the alphas reach the
    // picture, at the paint call below.
    cairo_surface_t* surface = s_.surfaces.Get(tex, src, Color{1, 1, 1, 1});
    if (!surface || dst.width <= 0 || dst.height <= 0) return;
    const double sw = cairo_image_surface_get_width(surface), sh = cairo_image_surface_get_height(surface);
    cairo_save(cr_);
    Path(dst);
    cairo_clip(cr_);
    // A mirrored axis starts at the far edge and is scaled by a negative factor. With x 10, width
    // 20 and u reversed, drawing starts at 30 and runs back to 10.
    cairo_translate(cr_, dst.x + (u1 < u0 ? dst.width : 0), h_ - dst.yMax() + (v1 < v0 ? dst.height : 0));
    cairo_scale(cr_, dst.width / sw * (u1 < u0 ? -1 : 1), dst.height / sh * (v1 < v0 ? -1 : 1));
    cairo_set_source_surface(cr_, surface, 0, 0);
    cairo_pattern_set_filter(cairo_get_source(cr_), CAIRO_FILTER_BILINEAR);
    cairo_pattern_set_extend(cairo_get_source(cr_), CAIRO_EXTEND_PAD);
    cairo_paint_with_alpha(cr_, quad[0].color.a * tint.a * item.alpha);
    cairo_restore(cr_);
  }

  // A member rather than a local, so its memory is reused from one text to the next.
  std::vector<cairo_glyph_t> glyphs_;
  cairo_t* cr_;
  float h_;
  RendererState& s_;
};

}  // namespace

// Outside the image the result is 0, which differs from opaque black, 0x000000FF.
uint32_t FrameImage::Pixel(int32_t x, int32_t y) const {
  if (x < 0 || y < 0 || x >= width || y >= height) return 0;
  const size_t i = (static_cast<size_t>(y) * static_cast<size_t>(width) + static_cast<size_t>(x)) * 4;
  return (static_cast<uint32_t>(rgba[i]) << 24) | (static_cast<uint32_t>(rgba[i + 1]) << 16) |
         (static_cast<uint32_t>(rgba[i + 2]) << 8) | rgba[i + 3];
}

namespace {

// Paints the frame into the surface kept in RendererState and returns it. The state still owns it,
// so the caller must finish reading before another capture draws over or replaces it.
cairo_surface_t* DrawFrame(const InterfaceFrame& frame) {
  RendererState& state = Runtime::Current().State<RendererState>();
  cairo_surface_t* surface = state.frame.get();
  if (!surface || cairo_image_surface_get_width(surface) != frame.width ||
      cairo_image_surface_get_height(surface) != frame.height) {
    state.frame.reset(cairo_image_surface_create(CAIRO_FORMAT_ARGB32, frame.width, frame.height));
    surface = state.frame.get();
  }
  // Cairo reports failure through the status of a non-null surface, so a null check would miss it.
  // The failed surface is let go before throwing.
  if (cairo_surface_status(surface) != CAIRO_STATUS_SUCCESS) {
    state.frame.reset();
    throw InvalidOperationException("Could not create a frame of " + std::to_string(frame.width) + "x" +
                                    std::to_string(frame.height) + ".");
  }
  cairo_t* cr = cairo_create(surface);
  // The frame starts black and opaque, as a screen does.
  cairo_set_source_rgb(cr, 0, 0, 0);
  // Also wipes the previous capture, since the surface is reused.
  cairo_paint(cr);
  Painter painter(cr, frame.height, state);
  // Painting order is stacking order: later batches and items cover earlier ones.
  for (const CanvasBatch& batch : frame.canvases)
    for (const DrawItem& item : batch.items) painter.Draw(item);
  cairo_destroy(cr);
  // Finishes pending drawing, as the caller reads the pixels straight from memory.
  cairo_surface_flush(surface);
  return surface;
}

}  // namespace

FrameImage ScreenCapture::CaptureFrame() {
  const InterfaceFrame& frame = UpdateInterface(true);
  cairo_surface_t* surface = DrawFrame(frame);
  FrameImage img;
  img.width = frame.width;
  img.height = frame.height;
  img.rgba.resize(static_cast<size_t>(img.width) * static_cast<size_t>(img.height) * 4);
  const uint8_t* data = cairo_image_surface_get_data(surface);
  // Rows may be padded, so they are found by stride and not by width times four.
  const int stride = cairo_image_surface_get_stride(surface);
  for (int y = 0; y < img.height; ++y) {
    const auto* row = reinterpret_cast<const uint32_t*>(data + static_cast<ptrdiff_t>(y) * stride);
    uint8_t* out = img.rgba.data() + static_cast<size_t>(y) * static_cast<size_t>(img.width) * 4;
    for (int x = 0; x < img.width; ++x) {
      const uint32_t p = row[x];
      const uint32_t a = p >> 24;
      if (a == 255) {  // the usual case: the frame starts opaque
        out[x * 4 + 0] = static_cast<uint8_t>(p >> 16);
        out[x * 4 + 1] = static_cast<uint8_t>(p >> 8);
        out[x * 4 + 2] = static_cast<uint8_t>(p);
        out[x * 4 + 3] = 255;
        continue;
      }
      // Divides the alpha back out with rounding: 64 at alpha 128 gives (64 * 255 + 64) / 128 =
      // 128. Alpha 0 has no colour to recover and gives 0.
      auto un = [a](uint32_t v) { return a == 0 ? 0u : std::min(255u, (v * 255 + a / 2) / a); };
      out[x * 4 + 0] = static_cast<uint8_t>(un((p >> 16) & 0xFF));
      out[x * 4 + 1] = static_cast<uint8_t>(un((p >> 8) & 0xFF));
      out[x * 4 + 2] = static_cast<uint8_t>(un(p & 0xFF));
      out[x * 4 + 3] = static_cast<uint8_t>(a);
    }
  }
  return img;
}

// Premultiplies the image into a cairo surface and writes that. The image's rgba must hold width *
// height * 4 bytes.
void ScreenCapture::WritePng(const FrameImage& image, const std::string& path) {
  Surface surface(cairo_image_surface_create(CAIRO_FORMAT_ARGB32, image.width, image.height));
  uint8_t* data = cairo_image_surface_get_data(surface.get());
  const int stride = cairo_image_surface_get_stride(surface.get());
  for (int y = 0; y < image.height; ++y) {
    auto* row = reinterpret_cast<uint32_t*>(data + static_cast<ptrdiff_t>(y) * stride);
    const uint8_t* in = image.rgba.data() + static_cast<size_t>(y) * static_cast<size_t>(image.width) * 4;
    for (int x = 0; x < image.width; ++x) {
      const uint32_t a = in[x * 4 + 3];
      // Adding 127 rounds the division to the nearest: 200 at alpha 128 gives 25727 / 255 = 100.
      auto pm = [a](uint32_t v) { return (v * a + 127) / 255; };
      row[x] = (a << 24) | (pm(in[x * 4]) << 16) | (pm(in[x * 4 + 1]) << 8) | pm(in[x * 4 + 2]);
    }
  }
  cairo_surface_mark_dirty(surface.get());
  namespace fs = std::filesystem;
  const fs::path target(path);
  std::error_code ec;
  // An error here is not checked, because a directory that is still missing makes the PNG write
  // fail and throw.
  if (target.has_parent_path()) fs::create_directories(target.parent_path(), ec);
  // Beside the target, so the rename stays in one directory and an existing screenshot is not
  // replaced until the new one is complete.
  const fs::path temp = target.string() + ".temp";
  if (cairo_surface_write_to_png(surface.get(), temp.c_str()) != CAIRO_STATUS_SUCCESS) {
    fs::remove(temp, ec);
    throw IOException("Could not write the screenshot \"" + path + "\".");
  }
  fs::rename(temp, target, ec);
  if (ec) {
    // Uses the error code form so that a failed cleanup cannot replace the IOException.
    fs::remove(temp, ec);
    throw IOException("Could not write the screenshot \"" + path + "\".");
  }
}

void ScreenCapture::CaptureScreenshot(const std::string& path) {
  WritePng(CaptureFrame(), path);
}

Texture2DPtr ScreenCapture::CaptureScreenshotAsTexture() {
  const FrameImage img = CaptureFrame();
  auto tex = std::make_shared<Texture2D>(img.width, img.height, "Screenshot");
  // Row y goes to height - 1 - y: in an image of 3 rows, the top row 0 becomes row 2, the last one
  // stored.
  std::vector<uint8_t> flipped(img.rgba.size());
  const size_t row = static_cast<size_t>(img.width) * 4;
  for (int y = 0; y < img.height; ++y)
    std::copy_n(img.rgba.data() + static_cast<size_t>(y) * row, row,
                flipped.data() + static_cast<size_t>(img.height - 1 - y) * row);
  tex->SetPixels32(std::move(flipped));
  return tex;
}

}  // namespace vexa::engine::ui
