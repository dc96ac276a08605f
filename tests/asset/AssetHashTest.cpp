// The 31-bit bundle hash over UTF-16 code units, scatter folders and bundle paths.
#include "AssetFixture.h"

namespace vexa::asset::test {
namespace {

TEST(AssetHashTest, HashesAndScatterFolders) {
  struct Case {
    std::string text;
    uint32_t hash;
    const char* folder;
  };
  const std::vector<Case> cases = {
      {"", 0, "000"},
      {"a", 97, "097"},
      {"ab", 12805, "005"},
      {"assetMapName.fb", 127330719, "119"},
      {"bundle2Atlas.fb", 280870863, "063"},
      {"unloadbleBundles.fb", 760627573, "173"},
      {"Android", 1592855347, "147"},
      {"Android.manifest", 1471973582, "182"},
      // Non-ASCII text hashes over UTF-16 code units, not UTF-8 bytes.
      {"\xC3\xA9", 0xE9, "033"},                                               // é, one unit
      {"\xE2\x82\xAC", 0x20AC, "164"},                                         // €, one unit
      {"\xF0\x9F\x98\x80", (0xD83Du * 131u + 0xDE00u) & 0x7FFFFFFF, nullptr},  // 😀, a surrogate pair
      {"\xFF", 0xFFFD, nullptr},                                               // invalid byte: replacement
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(AssetBundleUtils::GetHashCode(c.text), c.hash);
    if (c.folder) {
      EXPECT_EQ(AssetBundleUtils::GetBundleScatterFolder(c.text), c.folder);
    }
  }
  // Wrapping arithmetic, top bit cleared.
  uint32_t h = 0;
  for (char ch : std::string(40, 'z')) h = h * 131u + static_cast<unsigned char>(ch);
  EXPECT_EQ(AssetBundleUtils::GetHashCode(std::string(40, 'z')), h & 0x7FFFFFFFu);
  EXPECT_EQ(AssetBundleUtils::RelativeBundlePath("assetMapName.fb", true), "Bundles/Android/119/assetMapName.fb");
  EXPECT_EQ(AssetBundleUtils::RelativeBundlePath("assetMapName.fb", false), "Bundles/Android/assetMapName.fb");
  EXPECT_EQ(AssetBundleUtils::RelativeBundlePath("", true), "Bundles/Android/");
}

}  // namespace
}  // namespace vexa::asset::test
