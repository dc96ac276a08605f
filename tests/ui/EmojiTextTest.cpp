// The emoji and link label: links stripped with their spans, pictures in place of known codes with
// the text closing up behind them, link boxes and taps, the shared picture table, and drawing.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "asset/AssetFixture.h"
#include "base/Exceptions.h"
#include "engine/Assets.h"
#include "engine/Material.h"
#include "engine/ui/EventSystem.h"
#include "engine/ui/Input.h"
#include "engine/ui/Layout.h"
#include "engine/ui/UIRenderer.h"
#include "ui/EmojiText.h"

namespace vexa::ui {
namespace {

using namespace engine;
using namespace engine::ui;

// x, y and size in atlas texture coordinates from the top-left corner.
constexpr const char* kTable =
    "id\tcode\tname\tx\ty\tsize\n"
    "1\t[smile]\tsmile\t0\t0\t0.5\n"
    "\n"
    "2\t[cry]\tcry\t0.5\t0\t0.5\n"
    "3\t[a]\tapple\t0\t0.5\t0.5\r\n";

// Bounds of one quad in the label's local space, where y grows upwards: min is the lower left
// corner, max the upper right one.
struct Box {
  glm::vec2 min, max;
};

// Takes the box from two opposite corners. Four vertices make a quad, starting at the top left, so
// vertex 0 gives the left and top edges and vertex 2 the right and bottom ones. Quad 3, for
// example, reads vertices 12 and 14.
Box QuadBox(const VertexHelper& mesh, size_t q) {
  const auto& v = mesh.vertices();
  return {{v[q * 4].position.x, v[q * 4 + 2].position.y}, {v[q * 4 + 2].position.x, v[q * 4].position.y}};
}

// Tells pictures from glyphs by the second texture coordinate, which stays zero on glyphs. The
// first corner of a picture is not zero even for one at the atlas origin, because the coordinates
// are inset: [smile] starts at 0.5 / 64 = 0.0078125.
bool IsPicture(const VertexHelper& mesh, size_t q) {
  return mesh.vertices()[q * 4].uv1 != glm::vec4(0.0f);
}

class EmojiTextTest : public asset::test::AssetTest {
 protected:
  // The order matters: the table has to be on disk before Build packs it into the bundle, and the
  // bundle has to exist before the asset manager starts. The file is written with the .txt ending,
  // while the bundle names it without.
  void SetUp() override {
    AssetTest::SetUp();
    Screen::Configure(800, 400, 160);
    Put(std::string(EmojiText::EMOJI_TEXT_PATH) + ".txt", kTable);
    asset::pack::BundlesConfig config;
    config.bundles = {{"emoji", {EmojiText::EMOJI_TEXT_PATH}, {}}};
    Build(config);
    asset::AssetManager::Init();
    canvas_ = CreateUIObject("Canvas");
    canvas_->AddComponent<Canvas>();
    canvas_->AddComponent<GraphicRaycaster>();
    EventSystem::Ensure();
  }

  // Makes a label of type T under the canvas. The default width leaves room for the short sample
  // texts on one line; a narrow size makes them wrap. The mesh is not built here, so a test can
  // still change the settings before it calls mesh().
  template <class T = EmojiText>
  T* Label(const std::string& text, glm::vec2 size = {700, 100}) {
    auto go = CreateUIObject("Label");
    go->transform()->SetParent(canvas_->transform());
    static_cast<RectTransform*>(go->transform())->sizeDelta = size;
    T* label = go->template AddComponent<T>();
    label->settings.fontSize = 24;
    label->set_text(text);
    return label;
  }

  // The same text as a plain label lays it out, one quad per character.
  std::vector<CharacterQuad> Plain(const EmojiText& label) {
    // Copies the size and settings so that lines break at the same places as in the label under
    // test. text() has already lost its link markup, but picture codes and other tags are still in
    // it and keep their quads here. Call it after the settings are final.
    auto go = CreateUIObject("Plain");
    go->transform()->SetParent(canvas_->transform());
    static_cast<RectTransform*>(go->transform())->sizeDelta =
        static_cast<const RectTransform*>(label.transform())->sizeDelta;
    auto* plain = go->AddComponent<engine::ui::Text>();
    plain->settings = label.settings;
    plain->set_text(label.text());
    std::vector<CharacterQuad> out;
    CharacterQuads(plain->layout(), out);
    return out;
  }

  // Plays a touch over three frames: down, up at the same spot, then no touches, so that the next
  // tap starts from a clean input state.
  void Tap(glm::vec2 screen) {
    Touch t;
    t.position = t.rawPosition = screen;
    t.phase = TouchPhase::Began;
    Input::SetTouches({t});
    Tick();
    t.phase = TouchPhase::Ended;
    Input::SetTouches({t});
    Tick();
    Input::SetTouches({});
    Tick();
  }

  std::shared_ptr<GameObject> canvas_;
};

TEST_F(EmojiTextTest, LinkMarkupIsRemovedAndEachShownSpanRemembered) {
  // The range of a link in mesh vertices, both ends included, at four per shown character. In "go
  // home now" the word covers characters 3 to 6, which gives 3 * 4 = 12 to 6 * 4 + 3 = 27. Line
  // breaks count as characters too, so the nine of "two\nlines" end at 35.
  struct Link {
    int32_t start, end;
    std::string href;
  };
  struct Case {
    std::string input, output;
    std::vector<Link> links;
  };
  const Case cases[] = {
      {"go <a href=home>home</a> now", "go home now", {{12, 27, "home"}}},
      {"<a href=1>a</a><a href=2>bc</a>!", "abc!", {{0, 3, "1"}, {4, 11, "2"}}},
      {"<a href=t>two\nlines</a>", "two\nlines", {{0, 35, "t"}}},                // the shown text may break lines
      {"\xC3\xA9 <a href=u>\xC3\xBC</a>", "\xC3\xA9 \xC3\xBC", {{8, 11, "u"}}},  // characters, not bytes
      {"<a href=x>no end", "<a href=x>no end", {}},
      {"<a href=a b>x</a> <a href=>y</a>", "<a href=a b>x</a> <a href=>y</a>", {}},  // no space, not empty
      {"<a href=o><a href=i>in</a>", "<a href=i>in", {{0, 47, "o"}}},  // the first close ends the first link
      {"</a><a href=q>", "</a><a href=q>", {}},
  };
  for (const Case& c : cases) {
    EmojiText* label = Label(c.input);
    EXPECT_EQ(label->text(), c.output) << c.input;
    EXPECT_EQ(label->richText(), c.input);
    ASSERT_EQ(label->hrefInfos().size(), c.links.size()) << c.input;
    for (size_t i = 0; i < c.links.size(); ++i) {
      EXPECT_EQ(label->hrefInfos()[i].startIndex, c.links[i].start) << c.input;
      EXPECT_EQ(label->hrefInfos()[i].endIndex, c.links[i].end) << c.input;
      EXPECT_EQ(label->hrefInfos()[i].href, c.links[i].href) << c.input;
    }
  }
}

// Counts the mesh builds and passes them on to the real label, so the mesh can still be checked.
class CountingLabel : public EmojiText {
 public:
  int32_t builds = 0;

 protected:
  void OnPopulateMesh(VertexHelper& toFill) override {
    ++builds;
    EmojiText::OnPopulateMesh(toFill);
  }
};

// The mesh is built on demand, which is why mesh() is called before a count is compared: setting a
// text merely marks the label for a rebuild, and setting an equal one does not even do that.
TEST_F(EmojiTextTest, OnlyANewTextRebuildsTheMesh) {
  auto* label = Label<CountingLabel>("hi <a href=x>there</a>");
  label->mesh();
  ASSERT_EQ(label->builds, 1);
  label->set_text("hi <a href=x>there</a>");
  label->mesh();
  EXPECT_EQ(label->builds, 1) << "the same text again";
  label->set_text("");
  EXPECT_EQ(label->text(), "");
  EXPECT_TRUE(label->hrefInfos().empty());
  // This call to mesh() is the one that brings the count below to 2.
  EXPECT_EQ(label->mesh().currentVertCount(), 0);
  EXPECT_EQ(label->builds, 2);
  label->set_text("");
  label->mesh();
  EXPECT_EQ(label->builds, 2) << "empty again";
}

// The distance from each emitted quad to the one before it on its line is the distance the
// plain layout has between the characters they stand for: a picture stands for its code from
// the "[" to the last character.
TEST_F(EmojiTextTest, KnownCodesBecomeSquarePicturesAndTheTextClosesUp) {
  // A picture expected in the text: the index of its "[", the length of the code with both
  // brackets, and its place in the atlas. Indices count the characters of tags and line breaks as
  // well, so [cry] in "top\n<b>[cry]</b>b" starts at 3 + 1 + 3 = 7.
  struct Code {
    int32_t first, len;
    float x, y, size;
  };
  struct Case {
    std::string text;
    bool richText;
    std::vector<Code> pictures;
  };
  const Case cases[] = {
      {"ab[smile]cd", true, {{2, 7, 0, 0, 0.5f}}},
      {"[a][cry] x[smile]", true, {{0, 3, 0, 0.5f, 0.5f}, {3, 5, 0.5f, 0, 0.5f}, {10, 7, 0, 0, 0.5f}}},
      {"[[a]]", true, {{1, 3, 0, 0.5f, 0.5f}}},
      {"top\n<b>[cry]</b>b", true, {{7, 5, 0.5f, 0, 0.5f}}},  // after markup, on the second line
      {"ab[nope]cd [smile", true, {}},                        // not in the table, not closed
      {"ab[smile]cd", false, {}},                             // rich text off
      {"[sm ile] [] [Smile]", true, {}},
  };
  for (const Case& c : cases) {
    EmojiText* label = Label(c.text);
    // Has to come before mesh() and Plain(): the first build must see the flag, and the plain
    // label copies it.
    label->settings.richText = c.richText;
    const VertexHelper& mesh = label->mesh();
    const std::vector<CharacterQuad> plain = Plain(*label);
    // Which characters each emitted quad stands for.
    std::vector<std::pair<int32_t, int32_t>> spans;
    size_t next = 0;
    // Walks the characters and folds a whole code into one span. "ab[smile]cd" has 11 characters
    // and gives the spans 0, 1, 2 to 8, 9 and 10, so five quads or 20 vertices are expected.
    for (int32_t ch = 0; ch < static_cast<int32_t>(plain.size());) {
      if (next < c.pictures.size() && c.pictures[next].first == ch) {
        spans.emplace_back(ch, ch + c.pictures[next].len - 1);
        ch += c.pictures[next++].len;
      } else {
        spans.emplace_back(ch, ch);
        ++ch;
      }
    }
    ASSERT_EQ(static_cast<size_t>(mesh.currentVertCount()), spans.size() * 4) << c.text;
    size_t picture = 0;
    for (size_t q = 0; q < spans.size(); ++q) {
      const Box box = QuadBox(mesh, q);
      const auto [first, last] = spans[q];
      // A span of several characters can only be a picture, since other characters get a span of
      // their own and the shortest code, [a], has three.
      const bool isPicture = first != last;
      ASSERT_EQ(IsPicture(mesh, q), isPicture) << c.text << " quad " << q;
      if (isPicture) {
        const Code& code = c.pictures[picture++];
        // The picture takes its height and vertical place from the quad of the "[", and its width
        // from that height.
        const CharacterQuad& open = plain[static_cast<size_t>(first)];
        EXPECT_FLOAT_EQ(box.min.y, open.min.y) << c.text;
        EXPECT_FLOAT_EQ(box.max.y, open.max.y) << c.text;
        EXPECT_NEAR(box.max.x - box.min.x, box.max.y - box.min.y, 1e-4) << c.text << ": square";
        // The coordinates are pulled in from the edges by 1/64 of the picture's size, which keeps
        // sampling off the neighbouring pictures. For [smile] they run from 0.0078125 to
        // 0.4921875. The corners go round from the top left, in the order of the quad's vertices.
        const float i = code.size / 64;
        const auto& v = mesh.vertices();
        const glm::vec2 uv[4] = {{code.x + i, code.y + i},
                                 {code.x + code.size - i, code.y + i},
                                 {code.x + code.size - i, code.y + code.size - i},
                                 {code.x + i, code.y + code.size - i}};
        for (int k = 0; k < 4; ++k) {
          EXPECT_FLOAT_EQ(v[q * 4 + k].uv1.x, uv[k].x) << c.text << " corner " << k;
          EXPECT_FLOAT_EQ(v[q * 4 + k].uv1.y, uv[k].y) << c.text << " corner " << k;
        }
      } else {
        // The horizontal place is not compared with the plain layout here, since a picture earlier
        // on the line moves the glyph; its top and width must stay the same.
        EXPECT_FLOAT_EQ(box.max.y, plain[static_cast<size_t>(first)].max.y) << c.text;
        EXPECT_NEAR(box.max.x - box.min.x,
                    plain[static_cast<size_t>(first)].max.x - plain[static_cast<size_t>(first)].min.x, 1e-4)
            << c.text;
      }
      // The first quad of a line has no neighbour to measure from. It must stand exactly where the
      // plain layout puts it, which shows that pictures on the line above do not shift this one.
      if (q == 0 || plain[static_cast<size_t>(first)].line != plain[static_cast<size_t>(spans[q - 1].second)].line) {
        EXPECT_FLOAT_EQ(box.min.x, plain[static_cast<size_t>(first)].min.x) << c.text << ": a line starts in place";
        continue;
      }
      // The plain gap is measured from the last character of the previous span. For the "c" in
      // "ab[smile]cd" that is the distance from the "]" to the "c", which must now separate the
      // picture from the "c".
      const float gapNow = box.min.x - QuadBox(mesh, q - 1).max.x;
      const float gapPlain =
          plain[static_cast<size_t>(first)].min.x - plain[static_cast<size_t>(spans[q - 1].second)].max.x;
      EXPECT_NEAR(gapNow, gapPlain, 1e-3) << c.text << " quad " << q;
    }
  }
}

// Once the mesh is built, link ranges count the emitted quads and no longer the characters. In the
// second case "go" is at characters 11 and 12, but two pictures and a space come before it as
// three quads, so its range is 3 * 4 = 12 to 4 * 4 + 3 = 19.
TEST_F(EmojiTextTest, LinkRangesAndBoxesFollowTheMesh) {
  struct Case {
    std::string text;
    int32_t start, end;
    int32_t firstQuad, lastQuad;  // the quads the box covers
  };
  const Case cases[] = {
      {"go <a href=x>home</a> now", 12, 27, 3, 6},
      {"[smile][a] <a href=x>go</a>", 12, 19, 3, 4},  // two pictures of different lengths before
      {"<a href=x>[smile]</a> y", 0, 3, 0, 0},        // a picture inside the link
      {"[cry]<a href=x>a[a]b</a>", 4, 15, 1, 3},
  };
  for (const Case& c : cases) {
    EmojiText* label = Label(c.text);
    const VertexHelper& mesh = label->mesh();
    ASSERT_EQ(label->hrefInfos().size(), 1u);
    const HrefInfo& h = label->hrefInfos()[0];
    EXPECT_EQ(h.startIndex, c.start) << c.text;
    EXPECT_EQ(h.endIndex, c.end) << c.text;
    ASSERT_EQ(h.boxes.size(), 1u) << c.text;
    // The link is on one line, so its single box must reach from the left edge of its first quad
    // to the right edge of its last, whether those are glyphs or pictures.
    const Box a = QuadBox(mesh, static_cast<size_t>(c.firstQuad)), b = QuadBox(mesh, static_cast<size_t>(c.lastQuad));
    EXPECT_FLOAT_EQ(h.boxes[0].x, a.min.x) << c.text;
    EXPECT_FLOAT_EQ(h.boxes[0].xMax(), b.max.x) << c.text;
    // Built again (a new size), the ranges stay where they belong.
    static_cast<RectTransform*>(label->transform())->sizeDelta.x += 10;
    // Guards against shifting ranges that were already shifted. In the second case the pictures
    // save 6 + 2 = 8 characters or 32 vertices, so taking them off again would move the start from
    // 12 to -20.
    label->mesh();
    EXPECT_EQ(label->hrefInfos()[0].startIndex, c.start) << c.text;
    EXPECT_EQ(label->hrefInfos()[0].endIndex, c.end) << c.text;
  }
}

TEST_F(EmojiTextTest, TapsInsideALinkRaiseItsTargetAndTapsOutsideDoNot) {
  EmojiText* line = Label("go <a href=home>home</a> now");
  EmojiText* wrapped = Label("x <a href=far>far away</a>", {80, 100});
  // Moves the second label below the first; both are 100 high, so 120 keeps them apart and a tap
  // can hit just one of them.
  static_cast<RectTransform*>(wrapped->transform())->anchoredPosition = {0, -120};
  std::vector<std::string> heard;
  // Both labels report into one list, so a tap answered by the wrong label shows up as a wrong or
  // extra target.
  for (EmojiText* label : {line, wrapped})
    label->onHrefClick().AddListener([&heard](const std::string& target) { heard.push_back(target); });
  // Brings the interface up to date first, because the link boxes read below are filled when the
  // meshes are built.
  UpdateInterface(true);
  ASSERT_EQ(line->hrefInfos()[0].boxes.size(), 1u);
  ASSERT_EQ(wrapped->hrefInfos()[0].boxes.size(), 2u) << "a link over two lines has a box on each";

  auto screen = [](EmojiText* label, glm::vec2 local) {
    return glm::vec2(label->transform()->TransformPoint(glm::vec3(local, 0)));
  };
  const Rect home = line->hrefInfos()[0].boxes[0];
  struct Case {
    EmojiText* label;
    glm::vec2 local;
    std::vector<std::string> heard;
  };
  // The first character of the line, the "g". The layout's quads can be used directly because this
  // text holds no picture that would shift them.
  const CharacterQuad go = [&] {
    std::vector<CharacterQuad> q;
    CharacterQuads(line->layout(), q);
    return q[0];
  }();
  const Case cases[] = {
      {line, home.center(), {"home"}},
      {line, {home.x + 1, home.y + 1}, {"home"}},
      {line, (go.min + go.max) * 0.5f, {}},            // on "go"
      {line, {home.center().x, home.yMax() + 5}, {}},  // above the word
      {wrapped, wrapped->hrefInfos()[0].boxes[1].center(), {"far"}},
  };
  for (const Case& c : cases) {
    heard.clear();
    Tap(screen(c.label, c.local));
    EXPECT_EQ(heard, c.heard) << c.local.x << ", " << c.local.y;
  }
}

// The table is shared by the labels, while the reference to its asset belongs to the label that
// caused the load. Destroying the second label must therefore leave the count at 1, and destroying
// the first one brings it to 0.
TEST_F(EmojiTextTest, ThePictureTableIsReadOnceAndItsReferenceGoesWithTheLabelThatLoadedIt) {
  EmojiText* first = Label("[smile]");
  first->mesh();
  // Three entries from five lines: the header and the blank line give none.
  ASSERT_EQ(EmojiText::EmojiIndex().size(), 3u);
  EXPECT_FLOAT_EQ(EmojiText::EmojiIndex().at("[a]").y, 0.5f);
  EXPECT_FLOAT_EQ(EmojiText::EmojiIndex().at("[a]").size, 0.5f) << "a line ending in a carriage return";
  // at() throws when the asset is not cached, so the final check for 0 also needs the entry to be
  // still in the cache.
  auto count = [this] { return Loader().CachedAssets().at(EmojiText::EMOJI_TEXT_PATH)->RefCount(); };
  EXPECT_EQ(count(), 1);
  EmojiText* second = Label("[cry]");
  second->mesh();
  EXPECT_EQ(count(), 1) << "the second label uses the shared table";
  Destroy(second->gameObject());
  EXPECT_EQ(count(), 1);
  Destroy(first->gameObject());
  EXPECT_EQ(count(), 0);
  EXPECT_EQ(EmojiText::EmojiIndex().size(), 3u) << "the table stays";
  // A label made after the release still finds its picture, as the parsed table does not depend on
  // the asset.
  EXPECT_TRUE(IsPicture(Label("[cry]")->mesh(), 0));
}

TEST(EmojiTable, FaultyLinesFailTheLoadNamingTheLine) {
  struct Case {
    std::string text;
    const char* message;
    size_t rowsKept;
  };
  const Case cases[] = {
      {"h\n1\t[a]\tx\t0\t0\t1\n2\t[b]\tx\t0\t0\n", "Line 3 of the picture table has 5 columns", 1},
      {"h\n1\t[a]\tx\t0\t0\tbig\n", "Line 2 of the picture table has \"big\" as its size", 0},
      {"h\n1\t[a]\tx\t0.5x\t0\t1\n", "\"0.5x\" as its x", 0},
      {"h\n1\t[a]\tx\t0\t0\t1\n\n1\t[a]\tx\t1\t1\t1\n", "Key: [a] (line 4", 1},
  };
  for (const Case& c : cases) {
    // Declared outside the try block so that the rows kept can be counted after the exception.
    EmojiText::EmojiTable table;
    try {
      EmojiText::ReadEmojiTable(c.text, table);
      ADD_FAILURE() << "no error for " << c.message;
    } catch (const std::exception& e) {
      EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
    }
    EXPECT_EQ(table.size(), c.rowsKept) << c.message;
  }
  EmojiText::EmojiTable table;
  EmojiText::ReadEmojiTable("only a header", table);
  EXPECT_TRUE(table.empty());
}

// Starts a runtime without building bundles or starting the asset manager, so the picture table
// cannot be loaded.
class EmojiTextWithoutTable : public vexa::test::RuntimeFixture {};

TEST_F(EmojiTextWithoutTable, CodesStayTextAndTheLabelStillDraws) {
  Screen::Configure(400, 100, 160);
  auto canvas = CreateUIObject("Canvas");
  canvas->AddComponent<Canvas>();
  auto go = CreateUIObject("Label");
  go->transform()->SetParent(canvas->transform());
  auto* label = go->AddComponent<EmojiText>();
  label->set_text("a [smile] <a href=x>b</a>");
  // The text without its link markup is "a [smile] b": 1 + 1 + 7 + 1 + 1 = 11 characters, none of
  // them replaced.
  EXPECT_EQ(label->mesh().currentVertCount(), 11 * 4) << "one quad per character, the code's too";
  EXPECT_TRUE(log().ContainsFragment(LogLevel::Error,
                                     "The picture table \"Other/TextAsset/Emoji/emoji_txt\" cannot be loaded"));
  // A new text with a code in it forces another build, which must not try the load and log the
  // error a second time.
  label->set_text("again [smile]");
  label->mesh();
  EXPECT_EQ(log().Count(LogLevel::Error), 1u) << "asked once per runtime";
}

// The atlas: the top half red, the bottom half blue (rows stored from the bottom).
Texture2DPtr Atlas() {
  auto tex = std::make_shared<Texture2D>(16, 16, "atlas");
  std::vector<uint8_t> px(16 * 16 * 4);
  for (int y = 0; y < 16; ++y)
    for (int x = 0; x < 16; ++x) {
      // Four bytes per pixel in RGBA order. Row 8, the lowest red one, starts at byte 8 * 16 * 4 =
      // 512. The table measures y from the top instead, so its y of 0 falls in the red half.
      uint8_t* p = &px[static_cast<size_t>(y * 16 + x) * 4];
      p[0] = y >= 8 ? 255 : 0;
      p[2] = y >= 8 ? 0 : 255;
      p[3] = 255;
    }
  tex->SetPixels32(std::move(px));
  return tex;
}

// The text gives four quads: "A", the [smile] picture, "B" and the [a] picture. As the atlas is
// red above and blue below, pictures drawn upside down would swap the two colours expected here.
TEST_F(EmojiTextTest, ScreenshotsDrawPicturesFromTheMaterialsAtlasUpright) {
  const Texture2DPtr atlas = Atlas();
  auto material = std::make_shared<Material>("EmojiText", "UI/EmojiText");
  material->SetTexture(kPictureTextureProperty, "Art/emoji");
  // The material holds a path and not the texture itself; this resolver turns that one path into
  // the atlas and finds nothing for others.
  SetAssetResolver([atlas](const std::string& path, const std::string&) -> std::shared_ptr<Object> {
    return path == "Art/emoji" ? atlas : nullptr;
  });
  // [smile] is the atlas's top-left quarter (red), [cry] its top-right one; [a] is below (blue).
  EmojiText* label = Label("A[smile]B[a]");
  label->settings.fontSize = 60;
  label->color = {1, 1, 1, 1};
  label->material = material;
  const FrameImage frame = ScreenCapture::CaptureFrame();
  const VertexHelper& mesh = label->mesh();
  ASSERT_TRUE(IsPicture(mesh, 1));
  ASSERT_TRUE(IsPicture(mesh, 3));
  // Reads the pixel at a fraction of a quad's box, with 0, 0 at the lower left. Screen y grows
  // upwards but the image's rows count from the top, hence the flip: in a frame 400 high, y = 100
  // is row 299.
  auto pixelAt = [&](size_t q, float fx, float fy) {
    const Box b = QuadBox(mesh, q);
    const glm::vec3 p = label->transform()->TransformPoint(
        glm::vec3(b.min.x + (b.max.x - b.min.x) * fx, b.min.y + (b.max.y - b.min.y) * fy, 0));
    return frame.Pixel(static_cast<int32_t>(p.x), frame.height - 1 - static_cast<int32_t>(p.y));
  };
  EXPECT_EQ(pixelAt(1, 0.5f, 0.5f), 0xFF0000FFu);
  EXPECT_EQ(pixelAt(3, 0.5f, 0.5f), 0x0000FFFFu);
  // The glyphs are drawn too: some white inside the "A" and the "B".
  for (size_t q : {0u, 2u}) {
    const Box b = QuadBox(mesh, q);
    int white = 0;
    // Samples the box on a grid a tenth of its size apart. A glyph leaves much of its box empty
    // and has blended edges, so one fully white sample is enough.
    for (float fx = 0.05f; fx < 1; fx += 0.1f)
      for (float fy = 0.05f; fy < 1; fy += 0.1f) white += pixelAt(q, fx, fy) == 0xFFFFFFFFu ? 1 : 0;
    EXPECT_GT(white, 0) << "glyph " << q << " at " << b.min.x;
  }
  // Without the material the pictures are left out and nothing else changes.
  label->material.reset();
  const FrameImage bare = ScreenCapture::CaptureFrame();
  const Box p = QuadBox(mesh, 1);
  const glm::vec3 c = label->transform()->TransformPoint(glm::vec3((p.min + p.max) * 0.5f, 0));
  // Opaque black is the empty background, so nothing was drawn at the centre of the picture.
  EXPECT_EQ(bare.Pixel(static_cast<int32_t>(c.x), bare.height - 1 - static_cast<int32_t>(c.y)), 0x000000FFu);
}

}  // namespace
}  // namespace vexa::ui
