#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "support/TempDir.h"
#include "support/Tool.h"

namespace vexa::vfs::test {
namespace {

namespace fs = std::filesystem;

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
  // The game's first launch copies the checksum index out, which the check compares against.
  EXPECT_EQ(vfs({"--startup", "cat", "lua/main.lua"}).out, "shipped");
  vexa::test::WriteFile(t / "data/OuterPackage/lua/main.lua", "patched");
  EXPECT_EQ(vfs({"cat", "lua/main.lua"}).out, "patched");
  EXPECT_EQ(vfs({"real-path", "lua/main.lua"}).out, (t / "data/OuterPackage/lua/main.lua").string() + "\n");
  EXPECT_EQ(vfs({"exists", "lua/none.lua"}).out, "false\n");
  EXPECT_NE(vfs({"ls", "lua"}).out.find("lua/main.lua (outer)\n"), std::string::npos);

  const auto missing = vfs({"cat", "lua/none.lua"});
  EXPECT_EQ(missing.code, 1);
  EXPECT_NE(missing.err.find("Can't find file \"lua/none.lua\" in archive or vfileContent."), std::string::npos)
      << missing.err;

  const auto check = vfs({"check"});
  EXPECT_EQ(check.code, 1);  // the patched file does not match its expected checksum
  EXPECT_NE(check.out.find("FirstPackageCheckFailFile (1)"), std::string::npos) << check.out;
}

// Every file below a folder, with its size and content, links included as links.
std::map<std::string, std::string> Snapshot(const fs::path& dir) {
  std::map<std::string, std::string> out;
  std::error_code ec;
  for (fs::recursive_directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec))
    out[it->path().lexically_relative(dir).generic_string()] =
        it->is_directory() ? std::string("<dir>") : vexa::test::ReadFile(it->path());
  return out;
}

// `vexa vfs` reads: pointed at a newer archive it leaves the data folder as it is unless asked
// to run the start-up steps; ls shows the merged view; a missing path is a usage error.
TEST(VexaCommands, VfsReadsWithoutTheStartUpStepsUnlessAsked) {
  using vexa::test::RunVexa;
  vexa::test::TempDir t;
  vexa::test::WriteFile(t / "content/lua/main.lua", "shipped");
  const std::string app = (t / "app.apk").string(), data = (t / "data").string();
  auto pack = [&](const char* build) {
    return RunVexa({"pack", (t / "content").string(), "-o", app, "--build-id", build}).code;
  };
  auto vfs = [&](std::vector<std::string> args) {
    args.insert(args.begin(), {"vfs", "--app", app, "--data", data});
    return RunVexa(std::move(args));
  };
  ASSERT_EQ(pack("b1"), 0);
  // Reading a folder that does not exist yet creates nothing.
  EXPECT_EQ(vfs({"cat", "lua/main.lua"}).out, "shipped");
  EXPECT_FALSE(fs::exists(data));
  ASSERT_EQ(vfs({"--startup", "exists", "lua/main.lua"}).code, 0);  // the game's first launch
  vexa::test::WriteFile(t / "data/OuterPackage/Bundles/downloaded.bundle", "dl");
  vexa::test::WriteFile(t / "data/OuterPackage/lua/extra.lua", "extra");
  ASSERT_EQ(pack("b2"), 0);  // an app update

  const auto before = Snapshot(data);
  EXPECT_EQ(vfs({"cat", "Bundles/downloaded.bundle"}).out, "dl");
  const auto ls = vfs({"ls"});
  EXPECT_NE(ls.out.find("lua/main.lua\n"), std::string::npos) << ls.out;
  EXPECT_NE(ls.out.find("lua/extra.lua (outer)\n"), std::string::npos) << ls.out;
  EXPECT_NE(ls.out.find("Bundles/downloaded.bundle (outer)\n"), std::string::npos) << ls.out;
  EXPECT_EQ(vfs({"check"}).code, 0);
  EXPECT_EQ(Snapshot(data), before);

  for (const char* action : {"cat", "exists", "real-path"}) EXPECT_EQ(vfs({action}).code, 2) << action;

  // Nothing outside both packages is reachable.
  vexa::test::WriteFile(t / "secret.txt", "secret");
  const auto escape = vfs({"cat", "../../secret.txt"});
  EXPECT_EQ(escape.code, 1);
  EXPECT_EQ(escape.out, "");
  EXPECT_EQ(vfs({"ls", "../.."}).code, 1);

  // --startup runs the clean-up after the update, as the game would.
  ASSERT_EQ(vfs({"--startup", "exists", "lua/main.lua"}).code, 0);
  EXPECT_FALSE(fs::exists(t / "data/OuterPackage/Bundles/downloaded.bundle"));
}

TEST(VexaCommands, PackRefusesLinksOutOfTheContentFolder) {
  using vexa::test::RunVexa;
  vexa::test::TempDir t;
  vexa::test::WriteFile(t / "content/lua/main.lua", "main");
  vexa::test::WriteFile(t / "outside/secret.txt", "secret");
  fs::create_directory_symlink(t / "outside", t / "content/linked");
  const auto r = RunVexa({"pack", (t / "content").string(), "-o", (t / "app.apk").string()});
  EXPECT_EQ(r.code, 1);
  EXPECT_NE(r.err.find("'linked'"), std::string::npos) << r.err;
  EXPECT_FALSE(fs::exists(t / "app.apk"));
}

}  // namespace
}  // namespace vexa::vfs::test
