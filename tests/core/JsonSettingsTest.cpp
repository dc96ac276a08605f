/*
 * Checks how settings text becomes a record: ParseSettingsObject turns the text into a JSON
 * object, and SettingsReader copies known keys into fields that already hold defaults. A missing,
 * null or unknown key changes nothing silently, while a value of the wrong type keeps the default
 * and logs one warning. Text that is not a JSON object yields no value and leaves the error to the
 * caller. The table test runs parser, reader and log together for each case.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "core/JsonSettings.h"
#include "support/RuntimeFixture.h"

namespace vexa::core {
namespace {

using engine::LogLevel;

enum class Mode : int32_t { A = 0, B = 1, C = 2 };

// Apart from maybe and mode, the defaults differ from zero or empty, so a reader that cleared a
// field on a bad value would fail the comparison.
struct Record {
  bool flag = true;
  int32_t count = 7;
  double ratio = 0.5;
  std::string name = "d";
  std::vector<std::string> list{"x"};
  std::optional<std::vector<std::string>> maybe;
  Mode mode = Mode::A;
  int32_t inner = 1;

  bool operator==(const Record&) const = default;
};

// Reads each field under its own key. The file name given to the reader serves as the prefix of
// its warnings.
Record ReadAll(const nlohmann::json& j) {
  const SettingsReader r(j, "Test.json");
  Record rec;
  r.Read("flag", rec.flag);
  r.Read("count", rec.count);
  r.Read("ratio", rec.ratio);
  r.Read("name", rec.name);
  r.Read("list", rec.list);
  r.Read("maybe", rec.maybe);
  r.Read("mode", rec.mode);
  // The nested object gets its own reader through the callback. If the value of "sub" is not an
  // object, inner keeps its default.
  r.Record("sub", [&](const SettingsReader& s) { s.Read("inner", rec.inner); });
  return rec;
}

class JsonSettingsTest : public test::RuntimeFixture {};

TEST_F(JsonSettingsTest, OneRuleForEveryKey) {
  struct Case {
    const char* text;
    void (*expect)(Record&);  // the fields the text changes, applied to a default record
    const char* warning;      // the one warning line, or nullptr
  };
  // Some limits the cases pin down: a leading byte order mark is skipped, the integer 2 is
  // accepted for a double, but 1.5 is refused for an integer and 1 for a boolean. A list with one
  // bad element is refused whole, so ["a", 2] leaves {"x"} in place.
  const Case cases[] = {
      {"{}", [](Record&) {}, nullptr},
      {"\xEF\xBB\xBF{\"count\": 3}", [](Record& r) { r.count = 3; }, nullptr},
      {R"({"count": null, "name": null, "unknown": 1})", [](Record&) {}, nullptr},
      {R"({"flag": false, "count": -2, "ratio": 2, "name": "n", "mode": 2})",
       [](Record& r) { r.flag = false, r.count = -2, r.ratio = 2.0, r.name = "n", r.mode = Mode::C; }, nullptr},
      {R"({"list": [], "maybe": ["a", "b"]})",
       [](Record& r) {
         r.list.clear(), r.maybe = std::vector<std::string>{"a", "b"};
       },
       nullptr},
      {R"({"sub": {"inner": 4}})", [](Record& r) { r.inner = 4; }, nullptr},
      {R"({"count": "3"})", [](Record&) {},
       "Test.json: the value of 'count' should be an integer but is string; the default is kept."},
      {R"({"count": 1.5})", [](Record&) {},
       "Test.json: the value of 'count' should be an integer but is number; the default is kept."},
      {R"({"flag": 1})", [](Record&) {},
       "Test.json: the value of 'flag' should be a boolean but is number; the default is kept."},
      {R"({"ratio": true})", [](Record&) {},
       "Test.json: the value of 'ratio' should be a number but is boolean; the default is kept."},
      {R"({"name": ["n"]})", [](Record&) {},
       "Test.json: the value of 'name' should be a string but is array; the default is kept."},
      {R"({"list": ["a", 2]})", [](Record&) {},
       "Test.json: the value of 'list' should be a list of strings but is array; the default is kept."},
      {R"({"maybe": "a"})", [](Record&) {},
       "Test.json: the value of 'maybe' should be a list of strings but is string; the default is kept."},
      {R"({"sub": 5, "count": 9})", [](Record& r) { r.count = 9; },
       "Test.json: the value of 'sub' should be an object but is number; the default is kept."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    // The cases share one runtime, so warnings of the case before must go first.
    log().Clear();
    const std::optional<nlohmann::json> j = ParseSettingsObject(c.text);
    ASSERT_TRUE(j);
    Record expected;
    c.expect(expected);
    // The whole record is compared, so a change to a field the case does not mention fails too.
    // With "sub" wrong and count 9, it also shows that one bad value does not stop the other keys.
    EXPECT_EQ(ReadAll(*j), expected);
    const auto warnings = log().Lines(LogLevel::Warning);
    if (c.warning) {
      EXPECT_EQ(warnings, std::vector<std::string>{c.warning});
    } else {
      EXPECT_TRUE(warnings.empty());
    }
  }
}

TEST_F(JsonSettingsTest, TextThatIsNoObjectIsTheCallersFailure) {
  // Covers empty text, valid JSON of another type, broken JSON, a byte order mark with nothing or
  // an array after it, and a second value after a complete object.
  for (const char* bad : {"", "null", "[1]", "\"s\"", "{oops", "\xEF\xBB\xBF", "\xEF\xBB\xBF[1]", "{} {}"}) {
    SCOPED_TRACE(bad);
    std::string error;
    EXPECT_FALSE(ParseSettingsObject(bad, &error));
    EXPECT_FALSE(error.empty());
  }
  std::string error;
  EXPECT_EQ(ParseSettingsObject("[1]", &error), std::nullopt);
  EXPECT_EQ(error, "expected an object, found array");
}

}  // namespace
}  // namespace vexa::core
