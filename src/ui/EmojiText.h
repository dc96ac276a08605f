// A text label for chat lines and notices: link markup becomes tappable spans that report their
// target, and picture codes ("[smile]") become square pictures from the shared picture atlas,
// with the text behind them closing up.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "asset/BundleRefs.h"
#include "engine/RectTransform.h"
#include "engine/ui/EventSystem.h"
#include "engine/ui/Graphic.h"
#include "engine/ui/UIEvent.h"

namespace vexa::ui {

// A picture's square in the atlas in texture coordinates (left, top edge, edge length), and the
// length in characters of the code at one occurrence.
struct EmojiInfo {
  float x = 0, y = 0, size = 0;
  int32_t len = 0;
};

// One link: the vertex range of its shown text in the label's mesh (four per character), its
// target, and one box per line it covers, in the label's local space.
struct HrefInfo {
  int32_t startIndex = 0, endIndex = 0;
  std::string href;
  std::vector<engine::Rect> boxes;
  // The range in the text without link markup, before pictures shorten the mesh.
  int32_t textStartIndex = 0, textEndIndex = 0;
};

using HrefClickEvent = engine::ui::UIEvent<const std::string&>;

class EmojiText : public engine::ui::Text, public engine::ui::IPointerClickHandler {
 public:
  static constexpr const char* EMOJI_TEXT_PATH = "Other/TextAsset/Emoji/emoji_txt";
  using EmojiTable = std::map<std::string, EmojiInfo, std::less<>>;

  // The picture table every label of the runtime shares; loaded by the first label that builds a
  // mesh, empty before that or when loading failed.
  static const EmojiTable& EmojiIndex();
  // Reads a picture table: a header line, then per line tab-separated columns of which 1 is the
  // code, 3, 4 and 5 its x, y and size. Adds rows to `into` in order; throws FormatException
  // naming the line for a short line or a bad number, and ArgumentException for a repeated code
  // (the rows before the faulty line stay).
  static void ReadEmojiTable(std::string_view text, EmojiTable& into);

  const char* TypeName() const noexcept override { return "EmojiText"; }
  // Stores the text as given and shows it without link markup.
  void set_text(std::string value) override;
  HrefClickEvent& onHrefClick() noexcept { return m_OnHrefClick; }
  const std::vector<HrefInfo>& hrefInfos() const noexcept { return m_HrefInfos; }
  const std::string& richText() const noexcept { return m_RichText; }

  void OnPointerClick(engine::ui::PointerEventData& eventData) override;
  void OnDestroy() override;

 protected:
  void OnPopulateMesh(engine::ui::VertexHelper& toFill) override;

 private:
  struct Occurrence {
    int32_t index;
    const EmojiInfo* info;
    int32_t len;
  };
  // The text without link markup; fills m_HrefInfos.
  std::string GetOutputText(const std::string& input);
  void LoadEmojiIndex();
  void FindOccurrences();
  void EmitPicture(engine::ui::VertexHelper& toFill, size_t first, size_t last, const Occurrence& code, float shift,
                   float& gap, float& carry);
  void BuildLinkBoxes(const engine::ui::VertexHelper& mesh);

  asset::AssetRefPtr emojiTxtAsset;
  std::string m_RichText;
  engine::ui::UIVertex m_TempVerts[4];
  std::vector<HrefInfo> m_HrefInfos;
  HrefClickEvent m_OnHrefClick;
  std::vector<engine::ui::CharacterQuad> characters_;
  std::vector<Occurrence> occurrences_;
  std::vector<int32_t> meshQuadOf_;
};

// Registers the "EmojiText" component for screen templates.
void RegisterEmojiTextComponent();

}  // namespace vexa::ui
