#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include "support/RuntimeFixture.h"

namespace vexa::vfs::test {
namespace {

namespace fs = std::filesystem;

struct CmdRun {
  int code;
  std::string out;
};

CmdRun Vexa(const std::string& args, const fs::path& errFile) {
  // The build tree: from the environment, else two levels above this test program.
  const char* bin = std::getenv("VEXA_BINARY_DIR");
  const fs::path buildDir = bin ? fs::path(bin) : fs::read_symlink("/proc/self/exe").parent_path().parent_path().parent_path();
  const fs::path exe = buildDir / "tools/vexa/vexa";
  if (!fs::exists(exe)) return {-2, "no vexa binary at " + exe.string()};
  const std::string cmd = exe.string() + " " + args + " 2>" + errFile.string();
  FILE* p = ::popen(cmd.c_str(), "r");
  std::string out;
  char buf[4096];
  for (size_t n; (n = std::fread(buf, 1, sizeof buf, p)) > 0;) out.append(buf, n);
  const int status = ::pclose(p);
  return {WIFEXITED(status) ? WEXITSTATUS(status) : -1000 - status, out};
}

TEST(VexaCommands, PackThenReadBackWithAPatchShadowingTheShippedFile) {
  vexa::test::TempDir t;
  vexa::test::WriteFile(t / "content/lua/main.lua", "shipped");
  vexa::test::WriteFile(t / "list.json", R"([{"path":"lua/main.lua","md5":"0123456789abcdef0123456789abcdef"}])");
  const std::string app = (t / "app.apk").string(), data = (t / "data").string(), err = (t / "err").string();
  ASSERT_EQ(Vexa("pack " + (t / "content").string() + " -o " + app + " --build-id b7 --checksum-index " +
                     (t / "list.json").string(), err).code, 0)
      << vexa::test::ReadFile(err);
  const std::string vfs = "vfs --app " + app + " --data " + data + " ";
  EXPECT_EQ(Vexa(vfs + "cat lua/main.lua", err).out, "shipped");
  vexa::test::WriteFile(t / "data/OuterPackage/lua/main.lua", "patched");
  EXPECT_EQ(Vexa(vfs + "cat lua/main.lua", err).out, "patched");
  EXPECT_EQ(Vexa(vfs + "real-path lua/main.lua", err).out, (t / "data/OuterPackage/lua/main.lua").string() + "\n");
  EXPECT_EQ(Vexa(vfs + "exists lua/none.lua", err).out, "false\n");
  EXPECT_NE(Vexa(vfs + "ls lua", err).out.find("lua/main.lua\n"), std::string::npos);

  const CmdRun missing = Vexa(vfs + "cat lua/none.lua", err);
  EXPECT_EQ(missing.code, 1);
  EXPECT_NE(vexa::test::ReadFile(err).find("Can't find file \"lua/none.lua\" in archive or vfileContent."), std::string::npos);

  const CmdRun check = Vexa(vfs + "check", err);
  EXPECT_EQ(check.code, 1);  // the patched file does not match its expected checksum
  EXPECT_NE(check.out.find("FirstPackageCheckFailFile (1)"), std::string::npos) << check.out;
}

}  // namespace
}  // namespace vexa::vfs::test
