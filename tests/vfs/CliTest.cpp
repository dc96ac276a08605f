#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "support/TempDir.h"
#include "support/Tool.h"

namespace vexa::vfs::test {
namespace {

TEST(VexaCommands, PackThenReadBackWithAPatchShadowingTheShippedFile) {
  using vexa::test::RunVexa;
  vexa::test::TempDir t;
  vexa::test::WriteFile(t / "content/lua/main.lua", "shipped");
  vexa::test::WriteFile(t / "list.json", R"([{"path":"lua/main.lua","md5":"0123456789abcdef0123456789abcdef"}])");
  const std::string app = (t / "app.apk").string(), data = (t / "data").string();
  const auto packed = RunVexa({"pack", (t / "content").string(), "-o", app, "--build-id", "b7", "--checksum-index",
                               (t / "list.json").string()});
  ASSERT_EQ(packed.code, 0) << packed.err;
  auto vfs = [&](std::vector<std::string> args) {
    args.insert(args.begin(), {"vfs", "--app", app, "--data", data});
    return RunVexa(std::move(args));
  };
  EXPECT_EQ(vfs({"cat", "lua/main.lua"}).out, "shipped");
  vexa::test::WriteFile(t / "data/OuterPackage/lua/main.lua", "patched");
  EXPECT_EQ(vfs({"cat", "lua/main.lua"}).out, "patched");
  EXPECT_EQ(vfs({"real-path", "lua/main.lua"}).out, (t / "data/OuterPackage/lua/main.lua").string() + "\n");
  EXPECT_EQ(vfs({"exists", "lua/none.lua"}).out, "false\n");
  EXPECT_NE(vfs({"ls", "lua"}).out.find("lua/main.lua\n"), std::string::npos);

  const auto missing = vfs({"cat", "lua/none.lua"});
  EXPECT_EQ(missing.code, 1);
  EXPECT_NE(missing.err.find("Can't find file \"lua/none.lua\" in archive or vfileContent."), std::string::npos)
      << missing.err;

  const auto check = vfs({"check"});
  EXPECT_EQ(check.code, 1);  // the patched file does not match its expected checksum
  EXPECT_NE(check.out.find("FirstPackageCheckFailFile (1)"), std::string::npos) << check.out;
}

}  // namespace
}  // namespace vexa::vfs::test
