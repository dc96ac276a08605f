// The zip central-directory reader under the app archive and the inner package.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "base/Exceptions.h"
#include "base/ZipDirectory.h"
#include "support/TempDir.h"

namespace vexa {
namespace {

// Each malformed file has to raise IOException, while a path with nothing at it raises
// FileNotFoundException, so callers can tell the two apart. The lying end record is 4 + 8 + 10 =
// 22 bytes, the length of a ZIP end record without a comment, so shortness alone does not give it
// away.
TEST(ZipDirectoryTest, RejectsFilesThatAreNotArchives) {
  test::TempDir dir;
  const std::vector<std::pair<std::string, std::string>> cases{
      {"empty", ""},
      {"text", "just some text that is no zip"},
      {"lying end record", std::string("PK\x05\x06", 4) + std::string(8, '\0') +
                               std::string("\xff\xff\xff\x00\x10\x00\x00\x00\x00\x00", 10)}};
  for (const auto& [name, bytes] : cases) {
    test::WriteFile(dir / name, bytes);
    EXPECT_THROW(base::ZipDirectory::Open((dir / name).string()), IOException) << name;
  }
  EXPECT_THROW(base::ZipDirectory::Open((dir / "absent").string()), FileNotFoundException);
}

}  // namespace
}  // namespace vexa
