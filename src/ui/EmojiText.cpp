/*
 * Turns text with links and picture codes into a mesh, and taps into link targets. set_text()
 * strips the link markup and notes each link's vertex range, counted as four vertices per
 * character. When the mesh is built, OnPopulateMesh() loads the shared picture table if needed,
 * finds the codes, emits one quad per picture or remaining character, then moves the link ranges
 * to the shortened mesh and derives the boxes that OnPointerClick() tests. These steps build on
 * each other, so their order is fixed. The table and a scratch string belong to the runtime, while
 * links, occurrences and quads belong to the label.
 */
#include "ui/EmojiText.h"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <nlohmann/json.hpp>

#include "asset/AssetManager.h"
#include "base/Exceptions.h"
#include "engine/Assets.h"
#include "engine/Log.h"
#include "engine/Runtime.h"
#include "engine/ui/Layout.h"
#include "engine/ui/UIComponents.h"

namespace vexa::ui {

namespace {

using engine::ui::CharacterQuad;
using engine::ui::UIVertex;
using engine::ui::VertexHelper;

// The picture table is the runtime's, shared by every label.
struct EmojiState : engine::RuntimeState {
  bool loaded = false;
  EmojiText::EmojiTable index;
  std::string textBuilder;  // scratch for stripping links
};

EmojiState& State() {
  return engine::Runtime::Current().State<EmojiState>();
}

// Counts the bytes that are not UTF-8 continuation bytes (10xxxxxx), so "é" with its two bytes
// counts as one. Link ranges are measured in characters, not bytes.
int32_t CodePoints(std::string_view s) {
  int32_t n = 0;
  for (unsigned char c : s) n += (c & 0xC0) != 0x80 ? 1 : 0;
  return n;
}

bool IsSpace(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

bool IsCodeChar(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

std::string_view Trim(std::string_view s) {
  while (!s.empty() && IsSpace(s.front())) s.remove_prefix(1);
  while (!s.empty() && IsSpace(s.back())) s.remove_suffix(1);
  return s;
}

// The whole trimmed column has to be a number: " 12" gives 12, while "12px" or an empty column
// throws. Trimming also takes off the carriage return that Windows line ends leave on the last
// column.
float ParseNumber(std::string_view column, size_t line, const char* what) {
  const std::string_view v = Trim(column);
  float out = 0;
  const auto [end, ec] = std::from_chars(v.data(), v.data() + v.size(), out);
  if (v.empty() || ec != std::errc() || end != v.data() + v.size())
    throw FormatException(
        fmt::format("Line {} of the picture table has \"{}\" as its {}, which is not a number.", line, column, what));
  return out;
}

}  // namespace

const EmojiText::EmojiTable& EmojiText::EmojiIndex() {
  return State().index;
}

void EmojiText::ReadEmojiTable(std::string_view text, EmojiTable& into) {
  size_t lineNo = 0;
  std::vector<std::string_view> columns;
  while (!text.empty()) {
    const size_t nl = text.find('\n');
    std::string_view line = text.substr(0, nl);
    text = nl == std::string_view::npos ? std::string_view() : text.substr(nl + 1);
    ++lineNo;
    if (lineNo == 1 || line.empty() || line == "\r") continue;  // the header, and empty lines
    columns.clear();
    // Empty columns count too, so two tabs in a row do not shift the later columns. The views
    // point into the caller's text; nothing is copied until a row is stored.
    for (size_t at = 0;;) {
      const size_t tab = line.find('\t', at);
      columns.push_back(line.substr(at, tab == std::string_view::npos ? std::string_view::npos : tab - at));
      if (tab == std::string_view::npos) break;
      at = tab + 1;
    }
    if (columns.size() < 6)
      throw FormatException(
          fmt::format("Line {} of the picture table has {} columns; at least 6 are needed.", lineNo, columns.size()));
    EmojiInfo info;
    info.x = ParseNumber(columns[3], lineNo, "x");
    info.y = ParseNumber(columns[4], lineNo, "y");
    info.size = ParseNumber(columns[5], lineNo, "size");
    // The code is stored untrimmed and needs its brackets, since FindOccurrences() looks up
    // "[smile]" as it stands in the text; a key with a stray space would not match.
    if (!into.emplace(std::string(columns[1]), info).second)
      throw ArgumentException(
          fmt::format("An item with the same key has already been added. Key: {} (line {} of the picture table)",
                      columns[1], lineNo));
  }
}

void EmojiText::set_text(std::string value) {
  if (value.empty()) {
    if (text().empty() || m_RichText.empty()) return;
    m_RichText.clear();
    m_HrefInfos.clear();
    SetOutputText({});
  } else {
    // Compared as given, not as shown: two texts that differ only in a link target look alike but
    // still need new links.
    if (value == m_RichText) return;
    m_RichText = std::move(value);
    SetOutputText(GetOutputText(m_RichText));
  }
  SetVerticesDirty();
  engine::ui::SetInterfaceDirty();
}

// Keeps the shown text of every `<a href=target>shown</a>` (the target has no ">" and no white
// space; the shown text runs to the first "</a>", line breaks included) and drops the markup.
std::string EmojiText::GetOutputText(const std::string& input) {
  // A reference to the runtime's scratch string, so the return at the end copies it and the next
  // label can reuse the buffer.
  std::string& out = State().textBuilder;
  out.clear();
  m_HrefInfos.clear();
  constexpr std::string_view kOpen = "<a href=", kClose = "</a>";
  size_t copied = 0, search = 0;
  int32_t outChars = 0;
  for (;;) {
    const size_t at = input.find(kOpen, search);
    if (at == std::string::npos) break;
    const size_t target = at + kOpen.size();
    size_t targetEnd = target;
    while (targetEnd < input.size() && input[targetEnd] != '>' && !IsSpace(input[targetEnd])) ++targetEnd;
    // Not a link: the target is empty, holds white space or runs to the end of the text. The
    // markup then stays as shown text, and the search resumes one byte further, so a proper link
    // behind it is still found.
    if (targetEnd == target || targetEnd >= input.size() || input[targetEnd] != '>') {
      search = at + 1;
      continue;
    }
    const size_t close = input.find(kClose, targetEnd + 1);
    if (close == std::string::npos) break;  // no later link can close either
    const std::string_view before(input.data() + copied, at - copied);
    const std::string_view shown(input.data() + targetEnd + 1, close - targetEnd - 1);
    out.append(before);
    outChars += CodePoints(before);
    HrefInfo info;
    // "Hi <a href=go>you</a>" has 3 characters before the link and 3 in it: the start is 3 * 4 =
    // 12 and the end 6 * 4 - 1 = 23, the last vertex of "u". An empty link ends one before its
    // start, which is -1 when it opens the text.
    info.textStartIndex = outChars * 4;
    info.textEndIndex = (outChars + CodePoints(shown)) * 4 - 1;
    info.startIndex = info.textStartIndex;
    info.endIndex = info.textEndIndex;
    info.href = input.substr(target, targetEnd - target);
    m_HrefInfos.push_back(std::move(info));
    out.append(shown);
    outChars += CodePoints(shown);
    copied = search = close + kClose.size();
  }
  // Copies what follows the last complete link; with no link at all that is the whole input.
  out.append(input, copied, std::string::npos);
  return out;
}

void EmojiText::LoadEmojiIndex() {
  EmojiState& s = State();
  if (s.loaded) return;
  s.loaded = true;  // once per runtime, whatever the outcome
  if (!asset::AssetManager::IsInited()) {
    engine::Log::Error(
        fmt::format("The picture table \"{}\" cannot be loaded before the asset manager is initialised; "
                    "picture codes stay text.",
                    EMOJI_TEXT_PATH));
    return;
  }
  asset::AssetRefPtr ref = asset::AssetManager::LoadAsset(EMOJI_TEXT_PATH, engine::AssetType::Of<engine::TextAsset>());
  auto table = ref ? std::dynamic_pointer_cast<engine::TextAsset>(ref->AssetObject()) : nullptr;
  if (!table) {
    engine::Log::Error(
        fmt::format("The picture table \"{}\" was not found; picture codes stay text.", EMOJI_TEXT_PATH));
    return;
  }
  ref->Retain();
  emojiTxtAsset = ref;
  try {
    // A damaged table must not abort the mesh build, so the error ends here; codes from the rows
    // before the bad line still work.
    ReadEmojiTable(table->text(), s.index);
  } catch (const std::exception& e) {
    engine::Log::Error(fmt::format("The picture table \"{}\" is damaged: {}", EMOJI_TEXT_PATH, e.what()));
  }
}

// Codes are a bracketed word of letters and digits; only codes of the table count.
void EmojiText::FindOccurrences() {
  occurrences_.clear();
  if (!settings.richText) return;
  // Occurrences keep pointers to the table's entries. They stay valid because a std::map does not
  // move its nodes and the table is filled only once per runtime.
  const EmojiTable& table = State().index;
  if (table.empty()) return;
  const std::string& t = text();
  int32_t index = 0;  // code point of t[i]
  for (size_t i = 0; i < t.size(); ++i) {
    if (t[i] == '[') {
      size_t j = i + 1;
      while (j < t.size() && IsCodeChar(t[j])) ++j;
      if (j > i + 1 && j < t.size() && t[j] == ']') {
        const std::string_view code(t.data() + i, j + 1 - i);
        if (auto it = table.find(code); it != table.end())
          occurrences_.push_back({index, &it->second, static_cast<int32_t>(code.size())});
        // Known or not, the bracketed word is skipped whole. It is plain ASCII, so its byte length
        // is also its character count. In "é[ok]" the code starts at byte 2 but at character 1.
        index += static_cast<int32_t>(code.size());
        i = j;
        continue;
      }
    }
    if ((static_cast<unsigned char>(t[i]) & 0xC0) != 0x80) ++index;  // lead bytes start characters
  }
}

void EmojiText::OnPopulateMesh(VertexHelper& toFill) {
  toFill.Clear();
  LoadEmojiIndex();
  FindOccurrences();
  engine::ui::CharacterQuads(layout(), characters_);
  const size_t n = characters_.size();
  toFill.Reserve(n * 4);
  // The quad of the mesh that shows each character: a code's characters all map to its picture.
  meshQuadOf_.assign(n, 0);
  float shift = 0, carry = 0;  // closing up this line, and the next one
  int32_t line = n ? characters_[0].line : 0;
  size_t k = 0;
  for (size_t q = 0; q < n; ++q) {
    const CharacterQuad& c = characters_[q];
    if (c.line > line) {
      line = c.line;
      shift = carry;
      carry = 0;
    }
    while (k < occurrences_.size() && occurrences_[k].index < static_cast<int32_t>(q)) ++k;
    if (k < occurrences_.size() && occurrences_[k].index == static_cast<int32_t>(q)) {
      // The clamp keeps the indices in range if the layout yields fewer characters than the text
      // has.
      const size_t last = std::min(q + static_cast<size_t>(occurrences_[k].len) - 1, n - 1);
      const int32_t quad = toFill.currentVertCount() / 4;
      for (size_t i = q; i <= last; ++i) meshQuadOf_[i] = quad;
      float gap = 0;
      EmitPicture(toFill, q, last, occurrences_[k], shift, gap, carry);
      // The picture itself was placed with the old shift; only what follows it on the line moves
      // by the new gap as well.
      shift += gap;
      q = last;
      ++k;
      continue;
    }
    meshQuadOf_[q] = toFill.currentVertCount() / 4;
    CharacterVertices(c, settings.color, m_TempVerts);
    for (UIVertex& v : m_TempVerts) v.position.x -= shift;
    toFill.AddUIVertexQuad(m_TempVerts);
  }
  // Link ranges follow the mesh: pictures stand for several characters with one quad.
  const int32_t removed = static_cast<int32_t>(n) - toFill.currentVertCount() / 4;
  // In "Hi [ok]!" 8 characters become 5 quads, so removed is 3. Vertex 28, the start of "!",
  // belongs to character 7 and quad 4 and becomes 16; vertex 27, the end of "]", becomes 15, the
  // picture's last vertex.
  auto toMesh = [&](int32_t textVertex) {
    if (textVertex < 0) return textVertex;
    const auto ch = static_cast<size_t>(textVertex / 4);
    if (ch >= n) return textVertex - 4 * removed;
    return meshQuadOf_[ch] * 4 + textVertex % 4;
  };
  // The text ranges stay untouched, because the mesh can be rebuilt for the same text and the
  // mapping must start from them again.
  for (HrefInfo& h : m_HrefInfos) {
    h.startIndex = toMesh(h.textStartIndex);
    h.endIndex = toMesh(h.textEndIndex);
  }
  BuildLinkBoxes(toFill);
}

void EmojiText::EmitPicture(VertexHelper& toFill, size_t first, size_t last, const Occurrence& code, float shift,
                            float& gap, float& carry) {
  const CharacterQuad& open = characters_[first];
  // The "[" quad made square to the right: one line of text high and as wide.
  const float left = open.min.x, bottom = open.min.y, top = open.max.y;
  const float right = left + (top - bottom);
  // The text after the code on this line closes up behind the picture; characters of the code
  // that wrapped to the next line leave a gap there that the next line closes.
  size_t sameLine = first;
  for (size_t i = first; i <= last && characters_[i].line == open.line; ++i) sameLine = i;
  gap = characters_[sameLine].max.x - right;
  if (sameLine < last) {
    const size_t after = last + 1;
    carry = after < characters_.size() ? characters_[after].min.x - characters_[sameLine + 1].min.x : 0.0f;
  }
  const engine::ui::Color color = open.glyph ? open.glyph->color : settings.color;
  // The sampled square is inset by 1/64 of its edge on each side, which keeps filtering away from
  // neighbouring pictures: x 0.5 and size 0.25 give about 0.504 to 0.746. The top vertices take
  // the smaller y.
  const float x = code.info->x, y = code.info->y, size = code.info->size, i = size / 64.0f;
  m_TempVerts[0] = {{left - shift, top, 0}, color, glm::vec4(0.0f), {x + i, y + i, 0, 0}};
  m_TempVerts[1] = {{right - shift, top, 0}, color, glm::vec4(0.0f), {x + size - i, y + i, 0, 0}};
  m_TempVerts[2] = {{right - shift, bottom, 0}, color, glm::vec4(0.0f), {x + size - i, y + size - i, 0, 0}};
  m_TempVerts[3] = {{left - shift, bottom, 0}, color, glm::vec4(0.0f), {x + i, y + size - i, 0, 0}};
  toFill.AddUIVertexQuad(m_TempVerts);
}

// One box per line of each link: a vertex left of the box so far starts the next line.
void EmojiText::BuildLinkBoxes(const VertexHelper& mesh) {
  const std::vector<UIVertex>& v = mesh.vertices();
  const auto count = static_cast<int32_t>(v.size());
  for (HrefInfo& h : m_HrefInfos) {
    h.boxes.clear();
    if (h.startIndex < 0 || h.startIndex >= count) continue;
    glm::vec2 lo(v[static_cast<size_t>(h.startIndex)].position), hi = lo;
    // An empty link skips this loop, as its end lies before its start, and gets a box of no size.
    for (int32_t i = h.startIndex; i < h.endIndex && i < count; ++i) {
      const glm::vec2 p(v[static_cast<size_t>(i)].position);
      if (p.x < lo.x) {
        // A link from x 80 to 120 that wraps to x 0 closes its first box here, as 0 is left of 80,
        // and opens the next at 0.
        h.boxes.push_back({lo.x, lo.y, hi.x - lo.x, hi.y - lo.y});
        lo = hi = p;
      } else {
        lo = glm::min(lo, p);
        hi = glm::max(hi, p);
      }
    }
    h.boxes.push_back({lo.x, lo.y, hi.x - lo.x, hi.y - lo.y});
  }
}

void EmojiText::OnPointerClick(engine::ui::PointerEventData& eventData) {
  const engine::RectTransform* rt = rectTransform();
  if (!rt) return;
  // Boxes follow the mesh of the current text.
  mesh();
  const glm::vec2 local(rt->InverseTransformPoint(glm::vec3(eventData.position, 0.0f)));
  for (const HrefInfo& h : m_HrefInfos)
    for (const engine::Rect& box : h.boxes)
      if (box.Contains(local)) {
        const std::string target = h.href;  // a listener may set a new text
        m_OnHrefClick.Invoke(target);
        // Leaving at once matters: a new text set by the listener replaces m_HrefInfos, which
        // these loops walk through.
        return;
      }
}

void EmojiText::OnDestroy() {
  // Set only in the label that loaded the table, and paired with the Retain() there. The rows were
  // copied into the runtime's state, so other labels keep their pictures after the release.
  if (emojiTxtAsset) {
    emojiTxtAsset->Release();
    emojiTxtAsset.reset();
  }
  Text::OnDestroy();
}

void RegisterEmojiTextComponent() {
  engine::ComponentRegistry::Register("EmojiText", [](engine::GameObject& go, const nlohmann::json& fields) {
    engine::ui::fields::ReadText(go, fields, *go.AddComponent<EmojiText>());
  });
}

}  // namespace vexa::ui
