// `vexa get` as a user runs it: a list of files through the download manager, and error
// lines that say what happened.
#include <filesystem>
#include <fstream>

#include "HttpTestSupport.h"
#include "core/MD5Util.h"
#include "support/Tool.h"

namespace vexa::test {
namespace {

namespace fs = std::filesystem;

// Judges the tool by its exit code, its error text and the files it leaves behind.
class GetToolTest : public ServerFixture {
 protected:
  void SetUp() override {
    ServerFixture::SetUp();
    // A skip in SetUp keeps the test body from running, but TearDown still runs, so the base
    // fixture is set up first.
    if (VexaToolPath().empty()) GTEST_SKIP() << "the vexa tool is not built";
  }
  // Every call writes the same list.txt, so a run must be done with its list before the next call.
  std::string List(const std::string& text) {
    const std::string path = (root_ / "list.txt").string();
    WriteFile(path, text);
    return path;
  }
};

TEST_F(GetToolTest, InputFileFetchesTheSetAndVerifiesEachFile) {
  std::string lines;
  std::vector<std::pair<std::string, std::string>> files;
  for (int i = 0; i < 30; ++i) {
    const std::string name = "f" + std::to_string(i) + ".bin";
    // Sizes run from 1000 to 230651 bytes (1000 + 29 * 7919) and each file has its own seed, so
    // contents swapped between parallel transfers would show.
    const std::string data = Put(name, RandomBytes(static_cast<size_t>(1000 + i * 7919), 60 + i));
    files.emplace_back(name, data);
    lines += Url(name) + " " + core::MD5Util::GetMD5FromFile((served_ / name).string()) + "\n";
  }
  const std::string dir = (root_ / "set").string();
  // The leading "# the set" line has to be passed over as a comment, since one failed entry would
  // spoil the exit code of 0.
  ToolRun run = RunVexa(
      {"get", "--input-file", List("# the set\n" + lines), "--dir", dir, "--parallel", "8", "--md5-check", "--quiet"});
  ASSERT_EQ(run.code, 0) << run.err;
  for (const auto& [name, data] : files) EXPECT_EQ(ReadFile(fs::path(dir) / name), data) << name;
  for (auto& e : fs::directory_iterator(dir))
    EXPECT_EQ(e.path().filename().string().find("_temp_"), std::string::npos) << e.path();

  // A wrong MD5, a forbidden file and a missing one: exit 1, each failure named with its cause.
  server_->SetStatus("/secret", 403);
  // The file exists, so the failure can only come from the forced 403 and not from a missing file.
  Put("secret.bin", "x");
  const std::string good = Put("good.bin", RandomBytes(5000, 70));
  // Has the length of an MD5 in hex, so f1.bin, which is served intact, fails at the comparison.
  const std::string zeros(32, '0');
  run = RunVexa({"get", "--input-file",
                 List(Url("good.bin") + " " + core::MD5Util::GetMD5FromFile((served_ / "good.bin").string()) + "\n" +
                      Url("f1.bin") + " " + zeros + "\n" + Url("secret.bin") + " " + zeros + "\n" + Url("none.bin") +
                      " " + zeros + "\n"),
                 "--dir", (root_ / "bad").string(), "--md5-check", "--retries", "0"});
  EXPECT_EQ(run.code, 1);
  // The failures around it must not keep the one good entry from being stored.
  EXPECT_EQ(ReadFile(root_ / "bad" / "good.bin"), good);
  EXPECT_NE(run.err.find("f1.bin: CheckFail"), std::string::npos) << run.err;
  EXPECT_NE(run.err.find("secret.bin: NetError: HTTP 403 from " + Url("secret.bin")), std::string::npos) << run.err;
  EXPECT_NE(run.err.find("none.bin: MissingFile: HTTP 404 from " + Url("none.bin")), std::string::npos) << run.err;
  EXPECT_NE(run.err.find("3 of 4 files failed"), std::string::npos) << run.err;
  // A file that fails its check must not appear under its final name.
  EXPECT_FALSE(fs::exists(root_ / "bad" / "f1.bin"));
}

TEST_F(GetToolTest, ErrorLinesNameTheStatusAndAddress) {
  server_->SetStatus("/secret", 403);
  Put("secret.bin", "x");
  // With a single address the error line starts with the command instead of a file name, and
  // --quiet must not silence it.
  ToolRun run = RunVexa({"get", Url("secret.bin"), "-o", (root_ / "s.bin").string(), "--retries", "0", "--quiet"});
  EXPECT_EQ(run.code, 1);
  EXPECT_NE(run.err.find("vexa get: NetError: HTTP 403 from " + Url("secret.bin")), std::string::npos) << run.err;
}

}  // namespace
}  // namespace vexa::test
