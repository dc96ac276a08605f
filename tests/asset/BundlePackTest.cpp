// Building bundles from a description: broken descriptions are refused before anything is written.
#include "AssetFixture.h"

namespace vexa::asset::test {
namespace {

// Feeds broken bundle descriptions to the parser and builder and checks that each is refused. The
// first group only needs a vexa::Exception, the dependency cycles must also be named in the
// message, and malformed JSON shapes must fail in the parser alone. All builds share one output
// folder, so a single look at it after a loop covers every case in that loop.
TEST(BundlePackTest, RefusesInconsistentDescriptions) {
  vexa::test::TempDir dir;
  // The files set up the asset cases: "a" has one match, "b" matches both a .txt and a .json and
  // is ambiguous, "s" exists only as an unsupported type, and "zz" is absent.
  WriteFile(dir / "c/a.txt", "x");
  WriteFile(dir / "c/b.txt", "x");
  WriteFile(dir / "c/b.json", "{}");
  WriteFile(dir / "c/s.wav", "x");
  struct Case {
    const char* what;
    const char* json;
  };
  const std::vector<Case> cases = {
      {"unknown dependency", R"({"bundles":[{"name":"x","assets":["a"],"dependencies":["nope"]}]})"},
      {"asset twice", R"({"bundles":[{"name":"x","assets":["a"]},{"name":"y","assets":["a"]}]})"},
      {"bundle twice", R"({"bundles":[{"name":"x","assets":[]},{"name":"x","assets":[]}]})"},
      {"escaping name", R"({"bundles":[{"name":"../x","assets":["a"]}]})"},
      {"reserved name", R"({"bundles":[{"name":"Android","assets":["a"]}]})"},
      {"ambiguous asset", R"({"bundles":[{"name":"x","assets":["b"]}]})"},
      {"missing asset", R"({"bundles":[{"name":"x","assets":["zz"]}]})"},
      {"unsupported type", R"({"bundles":[{"name":"x","assets":["s"]}]})"},
      {"unknown atlas bundle", R"({"bundles":[{"name":"x","assets":["a"]}],"atlas":{"x":["nope"]}})"},
      {"unknown unloadable", R"({"bundles":[{"name":"x","assets":["a"]}],"unloadable":["nope"]})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Parsing and building sit in one expression, so a case passes whichever of the two steps
    // throws.
    EXPECT_THROW(pack::BuildBundles((dir / "c").string(), pack::ParseBundlesConfig(c.json), (dir / "out").string()),
                 vexa::Exception);
  }
  EXPECT_FALSE(fs::exists(dir / "out" / "Bundles")) << "nothing is written for a broken description";

  // A cycle could never be unloaded; the error names it.
  const std::vector<std::pair<const char*, const char*>> cycles = {
      {R"({"bundles":[{"name":"x","assets":["a"],"dependencies":["x"]}]})", "Bundle \"x\" depends on itself."},
      {R"({"bundles":[{"name":"x","assets":["a"],"dependencies":["y"]},{"name":"y","assets":[],"dependencies":["z"]},
          {"name":"z","assets":[],"dependencies":["x"]}]})",
       "Bundle dependency cycle: x -> y -> z -> x."},
      {R"({"bundles":[{"name":"x","assets":["a"]},{"name":"y","assets":[],"dependencies":["x"]}],"atlas":{"x":["y"]}})",
       "Bundle dependency cycle: x -> y -> x."},
  };
  // In the last case the atlas entry counts as a dependency of x on y, which closes the loop with
  // y's own dependency on x. The path in the message starts and ends with the same bundle.
  for (const auto& [json, message] : cycles) {
    try {
      pack::BuildBundles((dir / "c").string(), pack::ParseBundlesConfig(json), (dir / "out").string());
      ADD_FAILURE() << "accepted: " << json;
    } catch (const vexa::Exception& e) {
      EXPECT_NE(std::string(e.what()).find(message), std::string::npos) << e.what();
    }
  }
  EXPECT_FALSE(fs::exists(dir / "out" / "Bundles"));
  // In turn: the root is not an object, bundles is not an array, a bundle has no name, and an
  // asset is a number.
  for (const char* bad :
       {"[]", R"({"bundles":{}})", R"({"bundles":[{"assets":[]}]})", R"({"bundles":[{"name":"x","assets":[1]}]})"})
    EXPECT_THROW(pack::ParseBundlesConfig(bad), FormatException) << bad;
}

}  // namespace
}  // namespace vexa::asset::test
