#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "engine/ui/Font.h"
#include "support/RuntimeFixture.h"

namespace vexa::engine::ui {
namespace {

using Text = vexa::test::RuntimeFixture;

// DejaVu Sans has 2048 units per em: at 256 pixels an advance is an eighth of its units, exactly.
constexpr int32_t kSize = 256;
constexpr float kPerUnit = 256.0f / 2048.0f;

TextSettings Unwrapped(int32_t size) {
  TextSettings s;
  s.fontSize = size;
  s.horizontalOverflow = HorizontalWrapMode::Overflow;
  s.verticalOverflow = VerticalWrapMode::Overflow;
  return s;
}

TEST_F(Text, AdvancesAreDejaVuSansMetrics) {
  const struct {
    const char* text;
    float units;
  } cases[] = {{"A", 1401}, {"a", 1255}, {"a a", 1255 + 651 + 1255}, {"W", 2025},
               {"i", 569},  {"m", 1995}, {"Aai", 1401 + 1255 + 569}};
  for (const auto& c : cases)
    EXPECT_FLOAT_EQ(PreferredTextWidth(c.text, Unwrapped(kSize)), c.units * kPerUnit) << c.text;
  // Half the size, half the advance (no hinting); trailing blanks do not widen a line.
  EXPECT_FLOAT_EQ(PreferredTextWidth("m", Unwrapped(kSize / 2)), 1995 * kPerUnit / 2);
  EXPECT_FLOAT_EQ(PreferredTextWidth("a  ", Unwrapped(kSize)), 1255 * kPerUnit);
  // Kerning pulls the pair together.
  EXPECT_LT(PreferredTextWidth("AV", Unwrapped(kSize)), 2 * 1401 * kPerUnit);
}

TEST_F(Text, QuadsFollowThePenAndCountCharactersWithoutMarkup) {
  TextSettings s = Unwrapped(kSize);
  const TextLayout l = LayoutText("<b>a</b>é<color=#ff0000>i</color>", s, Rect{0, -1000, 2000, 1000});
  EXPECT_EQ(l.plainText, "aéi");
  EXPECT_EQ(l.characterCount, 3);
  ASSERT_EQ(l.quads.size(), 3u);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(l.quads[static_cast<size_t>(i)].charIndex, i);
  EXPECT_EQ(l.quads[0].style, FontStyle::Bold);
  EXPECT_FLOAT_EQ(l.quads[0].origin.x, 0.0f);
  EXPECT_GT(l.quads[1].origin.x, 0.0f);
  EXPECT_EQ(l.quads[1].color, (Color{1, 1, 1, 1}));
  EXPECT_EQ(l.quads[2].color, (Color{1, 0, 0, 1}));
  EXPECT_LT(l.quads[2].min.y, l.quads[2].max.y);
  // Unknown markup stays text.
  EXPECT_EQ(LayoutText("<x>", s, Rect{0, 0, 100, 100}).plainText, "<x>");
}

// Characters DejaVu lacks (the update screen's Chinese) come from the fallback font, in the same
// line and pen; without it they would be empty boxes.
TEST_F(Text, CharactersTheDefaultFontLacksComeFromItsFallback) {
  const Font* fallback = Font::Default()->Fallback();
  if (!fallback) GTEST_SKIP() << "fonts-wqy-microhei is not installed (scripts/install-deps.sh installs it)";
  const TextLayout l = LayoutText("a版本b", Unwrapped(kSize), Rect{0, -1000, 4000, 1000});
  ASSERT_EQ(l.quads.size(), 4u);
  const bool expected[] = {false, true, true, false};
  for (size_t i = 0; i < 4; ++i) {
    EXPECT_EQ(l.quads[i].fallback, expected[i]) << i;
    EXPECT_NE(l.quads[i].glyph, 0u) << i;
    EXPECT_LT(l.quads[i].min.x, l.quads[i].max.x) << i;
    EXPECT_EQ(l.quads[i].charIndex, static_cast<int32_t>(i));
    if (i > 0) {
      EXPECT_GT(l.quads[i].origin.x, l.quads[i - 1].origin.x) << i;
    }
  }
  // A wide character is about one em.
  EXPECT_NEAR(l.quads[2].origin.x - l.quads[1].origin.x, kSize, kSize * 0.1f);
}

TEST_F(Text, WrapsAtSpacesAlignsAndTruncates) {
  TextSettings s;
  s.fontSize = 20;
  const float word = PreferredTextWidth("Hello", s);
  const Rect box{0, 0, word * 1.5f, 200};
  TextLayout l = LayoutText("Hello Hello Hello", s, box);
  ASSERT_EQ(l.lines.size(), 3u);
  EXPECT_NEAR(l.lines[0].width, word, 0.01f);
  EXPECT_GT(l.lines[0].baseline, l.lines[1].baseline);
  EXPECT_EQ(l.lines[1].firstChar, 6);
  s.alignment = TextAnchor::UpperRight;
  l = LayoutText("Hello", s, box);
  EXPECT_NEAR(l.quads.front().origin.x, box.width - word, 0.01f);
  // Lines below the rectangle are dropped unless vertical overflow is allowed.
  const Rect shallow{0, 0, word * 1.5f, 30};
  EXPECT_EQ(LayoutText("Hello Hello Hello", s, shallow).lines.size(), 1u);
  EXPECT_GT(PreferredTextHeight("Hello Hello Hello", s, word * 1.5f), 2.5f * 20);
}

TEST_F(Text, BestFitPicksTheLargestSizeThatFits) {
  TextSettings s;
  s.resizeTextForBestFit = true;
  s.resizeTextMinSize = 8;
  s.resizeTextMaxSize = 80;
  s.horizontalOverflow = HorizontalWrapMode::Overflow;
  const Rect box{0, 0, 200, 100};
  const TextLayout l = LayoutText("Market", s, box);
  EXPECT_LE(l.width, box.width);
  EXPECT_GT(PreferredTextWidth("Market", Unwrapped(l.fontSizeUsed + 1)), box.width);
  EXPECT_EQ(l.fontSizeUsed, LayoutText("Market", s, box).fontSizeUsed);
}

}  // namespace
}  // namespace vexa::engine::ui
