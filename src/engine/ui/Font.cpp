/*
 * Turns text and settings into positioned glyph quads, opening and caching the font faces it needs
 * on the way. A layout passes through four steps: markup is split into styled runs, the runs are
 * shaped into glyph items, the items are broken into lines, and the lines are aligned and placed
 * in the rectangle. Best fit and the preferred-size functions repeat that same path with changed
 * settings. Item order and character indices tie the steps together, so a glyph can be traced back
 * to the text as given, markup included. Faces and glyph boxes are filled in lazily inside const
 * methods and live as long as their font.
 */
#include "engine/ui/Font.h"

#include <ft2build.h>
#include FT_FREETYPE_H
#include <hb-ft.h>
#include <hb.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <limits>
#include <map>
#include <mutex>
#include <unordered_map>

#include "base/Exceptions.h"

namespace vexa::engine::ui {

namespace {

constexpr const char* kDejaVuDir = "/usr/share/fonts/truetype/dejavu/";
// Chinese, Japanese and Korean characters, which DejaVu does not have.
constexpr const char* kCjkFallback = "/usr/share/fonts/truetype/wqy/wqy-microhei.ttc";

// Owns the FreeType handle. A failed start is recorded as a null handle rather than thrown, so
// that SharedLibrary can raise the error and the destructor knows there is nothing to release.
struct FtLibrary {
  FT_Library lib = nullptr;
  FtLibrary() {
    if (FT_Init_FreeType(&lib) != 0) lib = nullptr;
  }
  ~FtLibrary() {
    if (lib) FT_Done_FreeType(lib);
  }
};

// Shared by every font, so the library outlives the faces of fonts kept in statics.
const std::shared_ptr<FtLibrary>& SharedLibrary() {
  // Each font copies this pointer, so FreeType shuts down only when the static and the last font
  // have both let go, whichever order statics are destroyed in.
  static const auto library = std::make_shared<FtLibrary>();
  if (!library->lib) throw InvalidOperationException("FreeType could not be initialised.");
  return library;
}

}  // namespace

// The destructor body destroys the HarfBuzz fonts, and with them the faces, before the members go.
// The library must still be alive at that point, because shutting FreeType down also discards its
// faces.
struct Font::Impl {
  std::shared_ptr<FtLibrary> library = SharedLibrary();
  std::string paths[4];
  // Face hands out references into this map. Its nodes do not move on insertion, so a caller may
  // hold one face while opening others, as Shape and LayoutAtSize do.
  mutable std::map<int64_t, SizedFace> faces;
  mutable std::unordered_map<uint64_t, GlyphBox> glyphs;
  std::shared_ptr<Font> fallback;
  ~Impl() {
    for (auto& [key, f] : faces) {
      if (f.hb) hb_font_destroy(f.hb);  // releases its reference on the face
    }
  }
};

// Leaves the four paths empty; Load is what fills them, so a font is usable only when it comes
// from there.
Font::Font(std::string name) : Object(std::move(name)), impl_(std::make_unique<Impl>()) {}
// Defined here because the header only declares Impl, and unique_ptr needs the complete type to
// delete it.
Font::~Font() = default;

// Checks only that the files exist and opens none of them. A file that FreeType cannot read shows
// up later, as a FormatException from the first Face call for that style.
std::shared_ptr<Font> Font::Load(const std::string& name, const std::string& normal, const std::string& bold,
                                 const std::string& italic, const std::string& boldItalic) {
  if (!std::filesystem::is_regular_file(normal))
    throw FileNotFoundException("Could not find the font file \"" + normal + "\".");
  // The constructor is private, so make_shared could not reach it.
  auto font = std::shared_ptr<Font>(new Font(name));
  // Indexed by the FontStyle value: 0 normal, 1 bold, 2 italic, 3 both.
  const std::string given[4] = {normal, bold, italic, boldItalic};
  for (int i = 0; i < 4; ++i)
    font->impl_->paths[i] = !given[i].empty() && std::filesystem::is_regular_file(given[i]) ? given[i] : normal;
  // Bold italic falls back to bold before normal.
  if (boldItalic.empty() && !bold.empty()) font->impl_->paths[3] = font->impl_->paths[1];
  return font;
}

std::shared_ptr<Font> Font::Default() {
  // Built on first use. If Load throws because the main file is absent, the static stays
  // uninitialised and the next call tries again.
  static const std::shared_ptr<Font> font = [] {
    auto f = Load("DejaVuSans", std::string(kDejaVuDir) + "DejaVuSans.ttf",
                  std::string(kDejaVuDir) + "DejaVuSans-Bold.ttf", std::string(kDejaVuDir) + "DejaVuSans-Oblique.ttf",
                  std::string(kDejaVuDir) + "DejaVuSans-BoldOblique.ttf");
    // Only one file is given, so all four styles of the fallback draw with the same face.
    if (std::filesystem::is_regular_file(kCjkFallback)) f->SetFallback(Load("WenQuanYiMicroHei", kCjkFallback));
    return f;
  }();
  return font;
}

const Font* Font::Fallback() const {
  return impl_->fallback.get();
}

void Font::SetFallback(std::shared_ptr<Font> fallback) {
  // A font set as its own fallback would hold a shared pointer to itself and never be freed, so
  // that case clears the fallback instead.
  impl_->fallback = fallback.get() == this ? nullptr : std::move(fallback);
}

// Opens one face per style and size because a FreeType face carries its current pixel size.
// Sharing one between sizes would change the metrics under a reference already handed out.
const Font::SizedFace& Font::Face(FontStyle style, int32_t pixelSize) const {
  pixelSize = std::clamp(pixelSize, 1, 500);
  const int s = std::clamp(static_cast<int>(style), 0, 3);
  // Sizes stay at or below 500, so a stride of 1024 keeps the styles apart: bold at 14 pixels
  // gives 1 * 1024 + 14 = 1038.
  const int64_t key = static_cast<int64_t>(s) * 1024 + pixelSize;
  auto it = impl_->faces.find(key);
  if (it != impl_->faces.end()) return it->second;
  SizedFace f;
  if (FT_New_Face(impl_->library->lib, impl_->paths[s].c_str(), 0, &f.face) != 0)
    throw FormatException("Could not open the font file \"" + impl_->paths[s] + "\".");
  // A width of 0 means the same as the height. The size must be set before the HarfBuzz font is
  // created, which takes its scale from the face.
  FT_Set_Pixel_Sizes(f.face, 0, static_cast<FT_UInt>(pixelSize));
  f.hb = hb_ft_font_create_referenced(f.face);
  FT_Done_Face(f.face);  // the HarfBuzz font holds the face now
  // Must match the flag used in Glyph, so that advances and glyph boxes both come from unhinted
  // outlines.
  hb_ft_font_set_load_flags(f.hb, FT_LOAD_NO_HINTING);
  // FreeType gives these in 1/64 pixel, so an ascender of 832 becomes 13.0.
  const FT_Size_Metrics& m = f.face->size->metrics;
  f.ascender = static_cast<float>(m.ascender) / 64.0f;
  f.descender = static_cast<float>(m.descender) / 64.0f;
  f.lineHeight = static_cast<float>(m.height) / 64.0f;
  return impl_->faces.emplace(key, f).first->second;
}

const std::string& Font::FilePath(FontStyle style) const {
  return impl_->paths[std::clamp(static_cast<int>(style), 0, 3)];
}

Font::GlyphBox Font::Glyph(FontStyle style, int32_t pixelSize, uint32_t glyph) const {
  // Packs three values without overlap: the size in the low 16 bits, the style from bit 16 and the
  // glyph index from bit 20.
  const uint64_t key = (static_cast<uint64_t>(glyph) << 20) | (static_cast<uint64_t>(style) << 16) |
                       static_cast<uint64_t>(std::clamp(pixelSize, 1, 500));
  auto it = impl_->glyphs.find(key);
  if (it != impl_->glyphs.end()) return it->second;
  const SizedFace& f = Face(style, pixelSize);
  // Stays all zero when the glyph does not load. That empty box is cached too, so the load is not
  // tried again.
  GlyphBox box;
  if (FT_Load_Glyph(f.face, glyph, FT_LOAD_NO_HINTING | FT_LOAD_NO_BITMAP) == 0) {
    // The glyph slot belongs to the face and is overwritten by the next load, so the metrics are
    // copied out at once.
    const FT_Glyph_Metrics& gm = f.face->glyph->metrics;
    box = {gm.horiBearingX / 64.0f, gm.horiBearingY / 64.0f, gm.width / 64.0f, gm.height / 64.0f};
  }
  impl_->glyphs.emplace(key, box);
  return box;
}

namespace {

// A stretch of plain text with one style, size and colour. firstChar is the index of its first
// code point in the text without markup, from which Shape numbers the rest.
struct Run {
  std::string text;
  FontStyle style;
  int32_t size;
  bool sizeFixed;  // from a size tag: best fit leaves it alone
  Color color;
  int32_t firstChar;
};

// One shaped glyph or one line break. Offsets and advance are in pixels, and charIndex refers to
// the text without markup. Several items can share a charIndex, and a ligature leaves some indices
// without an item.
struct Item {
  uint32_t glyph = 0;
  float advance = 0, xOffset = 0, yOffset = 0;
  int32_t charIndex = 0;
  bool space = false, newline = false;
  bool fallback = false;
  FontStyle style = FontStyle::Normal;
  int32_t size = 0;
  Color color;
};

// The font that draws an item.
const Font& FontOf(const Font& font, bool fallback) {
  // Looks one level deep: a fallback's own fallback is not consulted.
  const Font* f = fallback ? font.Fallback() : nullptr;
  return f ? *f : font;
}

// The code point starting at byte i of valid or invalid UTF-8 (invalid bytes read as themselves).
uint32_t CodePointAt(const std::string& text, size_t i, int length) {
  const auto byte = [&](size_t k) { return static_cast<unsigned char>(text[k]); };
  // A sequence cut off by the end of the text yields its lead byte, so nothing is read past the
  // end.
  if (length <= 1 || i + static_cast<size_t>(length) > text.size()) return byte(i);
  // The mask removes the length bits of the lead byte. For C3 A9 the length is 2 and the mask
  // 0x1F, so 0xC3 gives 3, and (3 << 6) | 0x29 is 0xE9.
  uint32_t cp = byte(i) & (0xFFu >> (length + 1));
  for (int k = 1; k < length; ++k) cp = (cp << 6) | (byte(i + static_cast<size_t>(k)) & 0x3Fu);
  return cp;
}

// Judges by the lead byte alone. Stray continuation bytes and invalid leads count as 1, so loops
// that step by this value always advance.
int Utf8Length(unsigned char lead) {
  if (lead < 0x80) return 1;
  if ((lead >> 5) == 0x6) return 2;
  if ((lead >> 4) == 0xE) return 3;
  if ((lead >> 3) == 0x1E) return 4;
  return 1;
}

int32_t CountCodePoints(const std::string& s) {
  int32_t n = 0;
  for (size_t i = 0; i < s.size(); i += static_cast<size_t>(Utf8Length(static_cast<unsigned char>(s[i])))) ++n;
  return n;
}

// Splits rich text into runs of one style, size and colour. Markup that is not a known tag stays
// as text; a closing tag pops the innermost value of its kind.
// sourceOf receives, per character of the plain text, its index in the text as given.
std::vector<Run> ParseRuns(const std::string& text, const TextSettings& s, int32_t baseSize, std::string& plain,
                           std::vector<int32_t>& sourceOf) {
  // Each stack starts with the value from the settings, which closing tags never pop, so back() is
  // always valid and an unmatched closing tag simply disappears from the text.
  std::vector<Run> runs;
  std::vector<bool> bold{(static_cast<int>(s.fontStyle) & 1) != 0}, italic{(static_cast<int>(s.fontStyle) & 2) != 0};
  std::vector<Color> colors{s.color};
  std::vector<int32_t> sizes{0};  // 0: the base size
  // chars counts the characters kept, source those of the text as given. For "<b>Hi</b>" the tag
  // moves source to 3, so H has index 0 and source 3, and i has 1 and 4.
  int32_t chars = 0, source = 0;
  auto current = [&]() {
    Run r;
    r.style = static_cast<FontStyle>((bold.back() ? 1 : 0) | (italic.back() ? 2 : 0));
    // A size tag replaces the base size, so the sizes tried by best fit change only the text
    // outside such tags.
    r.size = sizes.back() > 0 ? sizes.back() : baseSize;
    r.sizeFixed = sizes.back() > 0;
    r.color = colors.back();
    r.firstChar = chars;
    return r;
  };
  // A run takes the style in force at its first character, so a tag changes the next run only.
  Run run = current();
  // Must run before a stack changes, so that text already gathered keeps the style it started
  // with. Empty runs are dropped, so adjacent tags add nothing.
  auto flush = [&]() {
    if (!run.text.empty()) runs.push_back(run);
    run.text.clear();
  };
  size_t i = 0;
  while (i < text.size()) {
    if (s.richText && text[i] == '<') {
      const size_t close = text.find('>', i);
      if (close != std::string::npos) {
        const std::string_view tag(text.data() + i + 1, close - i - 1);
        bool known = true;
        if (tag == "b" || tag == "i") {
          flush();
          (tag == "b" ? bold : italic).push_back(true);
        } else if (tag == "/b" || tag == "/i") {
          auto& stack = tag == "/b" ? bold : italic;
          flush();
          if (stack.size() > 1) stack.pop_back();
        } else if (tag.starts_with("color=")) {
          Color c;
          if (ParseColor(tag.substr(6), c)) {
            flush();
            colors.push_back(c);
          } else {
            known = false;
          }
        } else if (tag == "/color") {
          flush();
          if (colors.size() > 1) colors.pop_back();
        } else if (tag.starts_with("size=")) {
          int32_t v = 0;
          bool ok = tag.size() > 5;
          for (char ch : tag.substr(5)) {
            // Testing v before the next digit is added keeps it far from overflow: it can reach at
            // most 10000 * 10 + 9.
            if (ch < '0' || ch > '9' || v > 10000) {
              ok = false;
              break;
            }
            v = v * 10 + (ch - '0');
          }
          // A size of 0 or a malformed number leaves the whole tag visible as text, while a large
          // one such as 900 is accepted and lowered to 500.
          if (ok && v > 0) {
            flush();
            sizes.push_back(std::min(v, 500));
          } else {
            known = false;
          }
        } else if (tag == "/size") {
          flush();
          if (sizes.size() > 1) sizes.pop_back();
        } else {
          known = false;
        }
        // An unknown tag falls through and only its '<' is copied as text. Scanning resumes at the
        // next character, so in "a < b <b>x" the real tag is still found.
        if (known) {
          source += CountCodePoints(text.substr(i, close + 1 - i));
          i = close + 1;
          continue;
        }
      }
    }
    // Limits a multi-byte character cut off by the end of the text to the bytes that are there.
    const int n = std::min<int>(Utf8Length(static_cast<unsigned char>(text[i])), static_cast<int>(text.size() - i));
    if (run.text.empty()) run = current();
    run.text.append(text, i, static_cast<size_t>(n));
    plain.append(text, i, static_cast<size_t>(n));
    sourceOf.push_back(source++);
    ++chars;
    i += static_cast<size_t>(n);
  }
  flush();
  return runs;
}

// Shapes each run; newlines become break items of their own.
std::vector<Item> Shape(const Font& font, const std::vector<Run>& runs) {
  std::vector<Item> items;
  hb_buffer_t* buf = hb_buffer_create();
  for (const Run& run : runs) {
    // Character index of each byte of the run.
    std::vector<int32_t> charOf(run.text.size() + 1, 0);
    // HarfBuzz reports clusters as byte offsets, so each byte of a character maps to that
    // character's index.
    int32_t c = run.firstChar;
    for (size_t b = 0; b < run.text.size();) {
      const int n = Utf8Length(static_cast<unsigned char>(run.text[b]));
      for (int k = 0; k < n && b + static_cast<size_t>(k) < run.text.size(); ++k)
        charOf[b + static_cast<size_t>(k)] = c;
      b += static_cast<size_t>(n);
      ++c;
    }
    const Font::SizedFace& face = font.Face(run.style, run.size);
    const Font* fallbackFont = font.Fallback();
    const Font::SizedFace* fallback = fallbackFont ? &fallbackFont->Face(run.style, run.size) : nullptr;
    // Characters the face lacks and the fallback has are shaped with the fallback, in pieces.
    auto needsFallback = [&](size_t b) {
      // ASCII stays with the main face. Otherwise the fallback is used only if it really has the
      // character; when neither font does, the main face draws its missing-glyph shape.
      if (!fallback) return false;
      const unsigned char lead = static_cast<unsigned char>(run.text[b]);
      if (lead < 0x80) return false;
      const uint32_t cp = CodePointAt(run.text, b, Utf8Length(lead));
      return FT_Get_Char_Index(face.face, cp) == 0 && FT_Get_Char_Index(fallback->face, cp) != 0;
    };
    size_t start = 0;
    // The <= lets text ending in a newline make one last pass with nothing to shape, which then
    // leaves the loop.
    while (start <= run.text.size()) {
      const size_t nl = run.text.find('\n', start);
      const size_t end = nl == std::string::npos ? run.text.size() : nl;
      for (size_t piece = start; piece < end;) {
        const bool fb = needsFallback(piece);
        size_t pieceEnd = piece;
        while (pieceEnd < end && needsFallback(pieceEnd) == fb)
          pieceEnd += static_cast<size_t>(std::max(1, Utf8Length(static_cast<unsigned char>(run.text[pieceEnd]))));
        // A malformed lead byte just before a newline can step past it, so the piece is cut back
        // to the end of the line.
        pieceEnd = std::min(pieceEnd, end);
        hb_buffer_reset(buf);
        // Passes the whole run and marks the piece inside it. HarfBuzz can then see neighbouring
        // characters as context, and clusters stay offsets into the run, as charOf expects.
        hb_buffer_add_utf8(buf, run.text.data(), static_cast<int>(run.text.size()), static_cast<unsigned>(piece),
                           static_cast<int>(pieceEnd - piece));
        // Sets script and direction from the piece's own characters; it has to come after the text
        // is added and before shaping.
        hb_buffer_guess_segment_properties(buf);
        hb_shape(fb ? fallback->hb : face.hb, buf, nullptr, 0);
        unsigned count = 0;
        const hb_glyph_info_t* info = hb_buffer_get_glyph_infos(buf, &count);
        const hb_glyph_position_t* pos = hb_buffer_get_glyph_positions(buf, &count);
        for (unsigned g = 0; g < count; ++g) {
          Item it;
          // After shaping, this field holds a glyph index of the chosen font, no longer a code
          // point. It means something only together with the fallback flag, style and size.
          it.glyph = info[g].codepoint;
          it.advance = static_cast<float>(pos[g].x_advance) / 64.0f;
          it.xOffset = static_cast<float>(pos[g].x_offset) / 64.0f;
          it.yOffset = static_cast<float>(pos[g].y_offset) / 64.0f;
          it.charIndex = charOf[info[g].cluster];
          const char ch = run.text[info[g].cluster];
          it.space = ch == ' ' || ch == '\t';
          it.style = run.style;
          it.size = run.size;
          it.color = run.color;
          it.fallback = fb;
          items.push_back(it);
        }
        piece = pieceEnd;
      }
      if (nl == std::string::npos) break;
      Item br;
      br.newline = true;
      br.charIndex = charOf[nl];
      br.style = run.style;
      br.size = run.size;
      items.push_back(br);
      start = nl + 1;
    }
  }
  hb_buffer_destroy(buf);
  return items;
}

struct LineSpan {
  size_t begin, end;  // items [begin, end)
  float width;        // without trailing spaces
};

// Greedy breaking. With letters 10 wide, a space of 5 and a limit of 40, "aa bb" reaches 35 after
// the first b, and the second would make 45. The line is cut after the space with width 20, and
// the next starts with both b's.
std::vector<LineSpan> BreakLines(const std::vector<Item>& items, float maxWidth) {
  std::vector<LineSpan> lines;
  size_t begin = 0;
  float pen = 0;
  size_t lastBreak = std::string::npos;  // index after the last space
  // Ignores trailing spaces, so that centred and right-aligned lines are placed by their visible
  // glyphs.
  auto widthOf = [&](size_t b, size_t e) {
    float w = 0, trimmed = 0;
    for (size_t k = b; k < e; ++k) {
      if (items[k].newline) continue;
      w += items[k].advance;
      if (!items[k].space) trimmed = w;
    }
    return trimmed;
  };
  for (size_t k = 0; k < items.size(); ++k) {
    const Item& it = items[k];
    if (it.newline) {
      // The break item belongs to the line it ends, but its width is not counted.
      lines.push_back({begin, k + 1, widthOf(begin, k)});
      begin = k + 1;
      pen = 0;
      lastBreak = std::string::npos;
      continue;
    }
    // Spaces may hang over the edge without causing a break. The k > begin test puts at least one
    // item on each line, so even a zero width makes progress. The small tolerance absorbs
    // rounding.
    if (!it.space && pen + it.advance > maxWidth + 0.01f && k > begin) {
      // Without a space on the line, the word itself is cut before the item that does not fit.
      const size_t cut = lastBreak != std::string::npos && lastBreak > begin ? lastBreak : k;
      lines.push_back({begin, cut, widthOf(begin, cut)});
      begin = cut;
      pen = 0;
      // Items after the last space move to the new line, so their advances must be counted again
      // before this item is added.
      for (size_t j = begin; j < k; ++j) pen += items[j].advance;
      lastBreak = std::string::npos;
    }
    pen += it.advance;
    if (it.space) lastBreak = k + 1;
  }
  // Empty text still gets one line, and a final newline is followed by an empty one. lines.empty()
  // is tested before items.back() because back() is not allowed on an empty vector.
  if (begin < items.size() || lines.empty() || items.back().newline)
    lines.push_back({begin, items.size(), widthOf(begin, items.size())});
  return lines;
}

// Does one complete layout at a given base size. It ignores the best-fit settings, which
// LayoutText resolves beforehand by calling this repeatedly.
TextLayout LayoutAtSize(const std::string& text, const TextSettings& s, const Rect& rect, int32_t size) {
  TextLayout out;
  const Font& font = s.font ? *s.font : *Font::Default();
  std::vector<int32_t> sourceOf;
  const std::vector<Run> runs = ParseRuns(text, s, size, out.plainText, sourceOf);
  out.characterCount = CountCodePoints(out.plainText);
  out.fontSizeUsed = size;
  const std::vector<Item> items = Shape(font, runs);
  // An infinite limit makes the overflow test in BreakLines false for all items, so only newlines
  // end a line.
  const float maxWidth =
      s.horizontalOverflow == HorizontalWrapMode::Wrap ? rect.width : std::numeric_limits<float>::infinity();
  const std::vector<LineSpan> spans = BreakLines(items, maxWidth);
  const Font::SizedFace& base = font.Face(s.fontStyle, size);

  // Line metrics: the tallest size on the line sets its ascent and height.
  struct Metrics {
    float ascent, height;
  };
  std::vector<Metrics> metrics;
  float total = 0;
  for (const LineSpan& span : spans) {
    // Starting from the base face gives empty lines a height and keeps smaller tagged text from
    // shrinking a line.
    float ascent = base.ascender, height = base.lineHeight;
    for (size_t k = span.begin; k < span.end; ++k) {
      if (items[k].size == size && items[k].style == s.fontStyle && !items[k].fallback) continue;
      const Font::SizedFace& f = FontOf(font, items[k].fallback).Face(items[k].style, items[k].size);
      ascent = std::max(ascent, f.ascender);
      height = std::max(height, f.lineHeight);
    }
    // Line spacing scales the distance between lines but not the ascent, so the first baseline
    // does not depend on it.
    metrics.push_back({ascent, height * s.lineSpacing});
    total += height * s.lineSpacing;
  }
  size_t shown = spans.size();
  // Whole lines are dropped from the first one that does not fit, possibly all of them. total then
  // becomes the height of those kept, so alignment works on the visible lines.
  if (s.verticalOverflow == VerticalWrapMode::Truncate) {
    float h = 0;
    shown = 0;
    for (const Metrics& m : metrics) {
      if (h + m.height > rect.height + 0.01f) break;
      h += m.height;
      ++shown;
    }
    total = h;
  }
  const int a = static_cast<int>(s.alignment);
  // Anchors are numbered row by row, three to a row: MiddleRight is 5, so col is 2 and row is 1.
  const int col = a % 3, row = a / 3;
  float top = rect.yMax();
  // Centres the block with y pointing up: for a rectangle from 0 to 100 and 40 of text, top is 70
  // and the text reaches down to 30.
  if (row == 1) top = rect.y + (rect.height + total) * 0.5f;
  if (row == 2) top = rect.y + total;
  float y = top;
  for (size_t l = 0; l < shown; ++l) {
    const LineSpan& span = spans[l];
    float x = rect.x;
    if (col == 1) x = rect.x + (rect.width - span.width) * 0.5f;
    if (col == 2) x = rect.xMax() - span.width;
    const float baseline = y - metrics[l].ascent;
    TextLine line;
    // An empty line after a final newline has no item of its own and points one past the last
    // character.
    line.firstChar = span.begin < items.size() ? items[span.begin].charIndex : out.characterCount;
    line.baseline = baseline;
    line.height = metrics[l].height;
    line.width = span.width;
    out.lines.push_back(line);
    out.width = std::max(out.width, span.width);
    for (size_t k = span.begin; k < span.end; ++k) {
      const Item& it = items[k];
      if (it.newline) continue;
      GlyphQuad q;
      q.glyph = it.glyph;
      q.charIndex = it.charIndex;
      q.sourceIndex = sourceOf[static_cast<size_t>(it.charIndex)];
      q.line = static_cast<int32_t>(l);
      q.fontSize = it.size;
      q.style = it.style;
      q.fallback = it.fallback;
      q.color = it.color;
      q.origin = {x + it.xOffset, baseline + it.yOffset};
      const Font::GlyphBox box = FontOf(font, it.fallback).Glyph(it.style, it.size, it.glyph);
      // The bearing gives the top of the box above the baseline. With a baseline of 50, a bearing
      // of 10 and a height of 12, the box runs from 48 to 60.
      q.min = {q.origin.x + box.bearingX, q.origin.y + box.bearingY - box.height};
      q.max = {q.min.x + box.width, q.origin.y + box.bearingY};
      out.quads.push_back(q);
      x += it.advance;
    }
    y -= metrics[l].height;
  }
  out.height = total;
  return out;
}

}  // namespace

// The results point into layout.quads, so the layout must outlive them and its quads must not be
// changed meanwhile.
void CharacterQuads(const TextLayout& layout, std::vector<CharacterQuad>& out) {
  out.clear();
  if (layout.quads.empty()) return;
  int32_t last = 0;
  for (const GlyphQuad& q : layout.quads) last = std::max(last, q.sourceIndex);
  out.resize(static_cast<size_t>(last) + 1);
  // Glyphs first; then every character left without one takes the pen of the next glyph.
  std::vector<bool> filled(out.size(), false);
  for (const GlyphQuad& q : layout.quads) {
    const auto i = static_cast<size_t>(q.sourceIndex);
    // When several glyphs belong to one character, the first is kept.
    if (i >= out.size() || filled[i]) continue;  // a ligature's later characters keep theirs empty
    out[i] = {q.min, q.max, &q, q.line};
    filled[i] = true;
  }
  const GlyphQuad* next = nullptr;
  // Walks backwards so that the following glyph is already known. In "a" newline "b", the newline
  // gets an empty box at the origin of b, on b's line.
  for (size_t i = out.size(); i-- > 0;) {
    if (filled[i]) {
      next = out[i].glyph;
      continue;
    }
    const GlyphQuad& at = next ? *next : layout.quads.back();
    const glm::vec2 pen = next ? at.origin : glm::vec2(at.max.x, at.origin.y);
    out[i] = {pen, pen, nullptr, at.line};
  }
}

namespace {

// With wrapping on, width is not tested and height decides; otherwise the widest line must fit as
// well.
bool Fits(const TextLayout& l, const Rect& rect, const TextSettings& s, size_t allLines) {
  if (l.lines.size() < allLines) return false;
  if (l.height > rect.height + 0.01f) return false;
  return s.horizontalOverflow == HorizontalWrapMode::Wrap || l.width <= rect.width + 0.01f;
}

}  // namespace

// Names must be in lower case, while hex digits may be either. out is written only on success, so
// a caller's value survives a failed parse.
bool ParseColor(std::string_view v, Color& out) {
  // std::less<> allows the lookup by string_view without building a string.
  static const std::map<std::string, Color, std::less<>> named = {
      {"white", {1, 1, 1, 1}},       {"black", {0, 0, 0, 1}},         {"red", {1, 0, 0, 1}},
      {"green", {0, 0.5f, 0, 1}},    {"blue", {0, 0, 1, 1}},          {"yellow", {1, 1, 0, 1}},
      {"orange", {1, 0.647f, 0, 1}}, {"grey", {0.5f, 0.5f, 0.5f, 1}}, {"cyan", {0, 1, 1, 1}},
      {"magenta", {1, 0, 1, 1}},
  };
  if (auto it = named.find(v); it != named.end()) {
    out = it->second;
    return true;
  }
  if (v.empty() || v[0] != '#' || (v.size() != 7 && v.size() != 9)) return false;
  float c[4] = {0, 0, 0, 1};
  // Reads one pair of digits per channel, and alpha stays 1 when there is no fourth pair.
  // "#FF8000" gives 1, 128 / 255 (about 0.502) and 0.
  for (size_t i = 0; i + 1 < v.size(); i += 2) {
    unsigned value = 0;
    for (size_t k = 1; k <= 2; ++k) {
      const char ch = v[i + k];
      value <<= 4;
      if (ch >= '0' && ch <= '9')
        value |= static_cast<unsigned>(ch - '0');
      else if (ch >= 'a' && ch <= 'f')
        value |= static_cast<unsigned>(ch - 'a' + 10);
      else if (ch >= 'A' && ch <= 'F')
        value |= static_cast<unsigned>(ch - 'A' + 10);
      else
        return false;
    }
    c[i / 2] = static_cast<float>(value) / 255.0f;
  }
  out = {c[0], c[1], c[2], c[3]};
  return true;
}

TextLayout LayoutText(const std::string& text, const TextSettings& s, const Rect& rect) {
  if (!s.resizeTextForBestFit) return LayoutAtSize(text, s, rect, s.fontSize);
  // The largest size in [min, max] whose lines all fit; sizes fit monotonically, so bisect.
  TextSettings probe = s;
  // With truncation on, lines that do not fit would be dropped and each size would seem to fit.
  probe.verticalOverflow = VerticalWrapMode::Overflow;
  // Keeps 1 <= lo <= hi even for swapped limits: a minimum of 40 and a maximum of 10 give 10 for
  // both.
  int32_t lo = std::max(1, std::min(s.resizeTextMinSize, s.resizeTextMaxSize)), hi = std::max(lo, s.resizeTextMaxSize);
  auto fitsAt = [&](int32_t size) {
    TextLayout l = LayoutAtSize(text, probe, rect, size);
    return Fits(l, rect, s, l.lines.size());
  };
  // Nothing smaller is tried. The smallest size is laid out with the caller's own overflow mode,
  // which may truncate it.
  if (!fitsAt(lo)) return LayoutAtSize(text, s, rect, lo);
  while (lo < hi) {
    // Rounds up so that lo = mid always moves: with 10 and 11, rounding down would give 10 again
    // and loop forever. If 17 is the largest fit in 10 to 40, the sizes tried are 25, 17, 21, 19
    // and 18.
    const int32_t mid = (lo + hi + 1) / 2;
    if (fitsAt(mid))
      lo = mid;
    else
      hi = mid - 1;
  }
  return LayoutAtSize(text, s, rect, lo);
}

float PreferredTextWidth(const std::string& text, const TextSettings& settings) {
  TextSettings s = settings;
  s.horizontalOverflow = HorizontalWrapMode::Overflow;
  // The rectangle below has no height, so truncation would drop the lines and the width would come
  // out as 0.
  s.verticalOverflow = VerticalWrapMode::Overflow;
  s.resizeTextForBestFit = false;
  return LayoutAtSize(text, s, Rect{0, 0, 0, 0}, s.fontSize).width;
}

// Keeps the caller's horizontal mode, so width matters only when wrapping is on. The result
// includes line spacing and is measured at fontSize, even if best fit was requested.
float PreferredTextHeight(const std::string& text, const TextSettings& settings, float width) {
  TextSettings s = settings;
  s.verticalOverflow = VerticalWrapMode::Overflow;
  s.resizeTextForBestFit = false;
  return LayoutAtSize(text, s, Rect{0, 0, width, 0}, s.fontSize).height;
}

}  // namespace vexa::engine::ui
