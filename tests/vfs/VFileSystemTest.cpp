/*
 * Checks VFileSystem's view of two places as one: the outer folder, which can be written and wins,
 * and the app archive behind it. SetUp packs and mounts two inner files before each test, and the
 * tests then lay outer files over them with PutOuter or write through VFileSystem itself. Work
 * done at launch, such as deferred moves and reading the settings, is checked by stopping and
 * starting the runtime on the same data folder.
 */
#include <gtest/gtest.h>

#include <fstream>

#include "VfsFixture.h"
#include "base/Exceptions.h"
#include "core/StreamUtils.h"
#include "vfs/FileSystemSetting.h"
#include "vfs/InnerPackage.h"
#include "vfs/OuterPackage.h"
#include "vfs/VFileSystem.h"

namespace vexa::vfs::test {
namespace {

using engine::LogLevel;

class VFileSystemTest : public VfsTest {
 protected:
  // The order matters: Pack takes in what Put has written, and Mount works on the archive Pack has
  // built. A later Put stays invisible until the next Pack.
  void SetUp() override {
    VfsTest::SetUp();
    Put("VexaSetting/LuaSetting.json", "{\"inner\":true}");
    Put("lua/a.lua", "line1\r\nline2\nline3");
    Pack();
    Mount();
  }
};

TEST_F(VFileSystemTest, OuterCopyShadowsAndDeletingItUnshadows) {
  const std::string vp = "VexaSetting/LuaSetting.json";
  EXPECT_EQ(VFileSystem::ReadAllText(vp), "{\"inner\":true}");
  EXPECT_EQ(VFileSystem::GetRealPath(vp), InnerPackage::GetFullPath(vp));
  // The outer copy starts with a UTF-8 byte-order mark. ReadAllText drops it, while ReadAllBytes
  // returns the file as it is, hence the substr(3) below.
  PutOuter(vp, "\xEF\xBB\xBF{\"outer\":true}");
  EXPECT_EQ(VFileSystem::ReadAllText(vp), "{\"outer\":true}");
  EXPECT_EQ(Text(VFileSystem::ReadAllBytes(vp)).substr(3), "{\"outer\":true}");
  EXPECT_EQ(VFileSystem::GetRealPath(vp), (Outer() / vp).string());
  // No new Mount follows, so the lookup has to notice by itself that the outer copy is gone.
  fs::remove(Outer() / vp);
  EXPECT_EQ(VFileSystem::ReadAllText(vp), "{\"inner\":true}");
  // Nowhere: the outer location.
  EXPECT_EQ(VFileSystem::GetRealPath("new/file.txt"), (Outer() / "new/file.txt").string());
  EXPECT_THROW(VFileSystem::ReadAllText("new/file.txt"), FileNotFoundException);
}

TEST_F(VFileSystemTest, TextDecodingAndLines) {
  // Both "\r\n" and "\n" end a line, and no "\r" is left on line1.
  EXPECT_EQ(VFileSystem::ReadAllLines("lua/a.lua"), (std::vector<std::string>{"line1", "line2", "line3"}));
  // The length is given because the text contains zero bytes, at which a plain C string would end.
  // The first two bytes are the little-endian mark, from which ReadAllText finds the encoding
  // unasked.
  PutOuter("u16.txt", std::string("\xFF\xFE"
                                  "h\0i\0",
                                  6));
  EXPECT_EQ(VFileSystem::ReadAllText("u16.txt"), "hi");
  // There is no mark here, so the caller names the encoding. The pair 00 E9 is one character and
  // becomes the two UTF-8 bytes C3 A9.
  PutOuter("u16be.txt", std::string("\0h\0\xE9", 4));
  EXPECT_EQ(VFileSystem::ReadAllText("u16be.txt", TextEncoding::BigEndianUnicode), "h\xC3\xA9");
}

TEST_F(VFileSystemTest, ExistenceTests) {
  EXPECT_TRUE(VFileSystem::ExistsFile("lua/a.lua"));
  EXPECT_FALSE(VFileSystem::ExistsDirectory("lua"));  // packed files make no folder entries
  PutOuter("Bundles/x.bundle", "x");
  EXPECT_TRUE(VFileSystem::ExistsDirectory("Bundles"));
  EXPECT_TRUE(VFileSystem::Exists("Bundles"));
  // ExistsFile and ExistsDirectory each answer for their own kind; Exists accepts either.
  EXPECT_FALSE(VFileSystem::ExistsFile("Bundles"));
  EXPECT_FALSE(VFileSystem::Exists("missing"));
  // An empty path counts as a missing argument. The calls are caught by hand because the exception
  // must also carry the parameter's name, which is realPath instead for GetInnerVirtualPath below.
  for (auto call :
       std::vector<std::function<void()>>{[] { VFileSystem::ExistsFile(""); }, [] { VFileSystem::ReadAllBytes(""); },
                                          [] { VFileSystem::GetRealPath(""); }}) {
    try {
      call();
      ADD_FAILURE();
    } catch (const ArgumentNullException& e) {
      EXPECT_EQ(e.ParamName(), "virtualPath");
    }
  }
  try {
    VFileSystem::GetInnerVirtualPath("");
    ADD_FAILURE();
  } catch (const ArgumentNullException& e) {
    EXPECT_EQ(e.ParamName(), "realPath");
  }
}

TEST_F(VFileSystemTest, OpenFileModes) {
  // Inner-only file: a read-only stream limited to the file.
  auto in = VFileSystem::OpenFile("lua/a.lua", FileMode::Open, FileAccess::Read);
  ASSERT_TRUE(in);
  EXPECT_FALSE(in->CanWrite());
  EXPECT_EQ(Text(core::StreamUtils::ReadAllBytes(*in)), "line1\r\nline2\nline3");
  try {
    // Create needs write access, so the pair is refused because of its arguments, whatever the
    // path.
    VFileSystem::OpenFile("x", FileMode::Create, FileAccess::Read);
    ADD_FAILURE();
  } catch (const ArgumentException& e) {
    EXPECT_EQ(std::string(e.what()), "'fileMode' and 'fileAccess' do not cooperate.");
  }
  {
    // Neither deep nor new exists yet; opening for Create makes the parent folders too. The block
    // closes the stream before the file is opened again.
    auto out = VFileSystem::OpenFile("deep/new/w.bin", FileMode::Create, FileAccess::Write);
    out->Write(reinterpret_cast<const uint8_t*>("hello"), 5);
  }
  {
    // Append keeps the five bytes already there and writes after them, giving "hello!".
    auto app = VFileSystem::OpenFile("deep/new/w.bin", FileMode::Append, FileAccess::Write);
    app->Write(reinterpret_cast<const uint8_t*>("!"), 1);
  }
  EXPECT_EQ(ReadFile(Outer() / "deep/new/w.bin"), "hello!");
  // CreateNew insists on a new file, and this one exists by now.
  EXPECT_THROW(VFileSystem::OpenFile("deep/new/w.bin", FileMode::CreateNew, FileAccess::Write), IOException);
  EXPECT_THROW(VFileSystem::OpenFile("absent.bin", FileMode::Open, FileAccess::ReadWrite), FileNotFoundException);
}

TEST_F(VFileSystemTest, WritesAndFolders) {
  // A path without a folder part has no parent to create, and the call must simply return.
  VFileSystem::CreateParentDirectory("top.txt");
  VFileSystem::CreateParentDirectory("a/b/c.txt");
  EXPECT_TRUE(fs::is_directory(Outer() / "a/b"));
  EXPECT_FALSE(fs::exists(Outer() / "a/b/c.txt"));
  VFileSystem::WriteAllText("w/x/y.json", "{}");
  EXPECT_EQ(ReadFile(Outer() / "w/x/y.json"), "{}");
  // A file only the inner package holds resolves to the archive, which cannot be written.
  EXPECT_THROW(VFileSystem::WriteAllText("lua/a.lua", "x"), UnauthorizedAccessException);
  // Paths into the archive contain "app.apk!/assets"; a write that took this for a plain path and
  // created its folders would leave a folder named "app.apk!" behind.
  EXPECT_FALSE(fs::exists(AppPath().string() + "!"));
  // Only the data path and the slash after it are cut off, so "assets/" stays in the result.
  EXPECT_EQ(VFileSystem::GetInnerVirtualPath(AppPath().string() + "/assets/x.txt"), "assets/x.txt");
  try {
    VFileSystem::GetInnerVirtualPath("/other/x.txt");
    ADD_FAILURE();
  } catch (const ArgumentException& e) {
    EXPECT_EQ(std::string(e.what()), "'/other/x.txt' is not a valid full path!");
  }
}

TEST_F(VFileSystemTest, DeferredMovesRunAtTheNextLaunch) {
  const fs::path src1 = root_ / "staged1", src2 = root_ / "staged2";
  WriteFile(src1, "one");
  WriteFile(src2, "two");
  const fs::path dest1 = Outer() / "dest1.txt";
  // A record is "source,destination". Splitting at the first comma keeps this destination whole.
  const fs::path dest2 = Outer() / "with,comma.txt";
  // The destination already exists, and the move has to replace it.
  WriteFile(dest1, "old");
  VFileSystem::MoveFileOnNextLanch(src1.string(), dest1.string());
  VFileSystem::MoveFileOnNextLanch(src2.string(), dest2.string());
  // A source that does not exist must neither create the destination nor leave a record behind.
  VFileSystem::MoveFileOnNextLanch((root_ / "missing").string(), (Outer() / "never").string());
  // Malformed lines and a line cut short by a kill are skipped.
  {
    std::ofstream rec(VFileSystem::GetFileMoveRecorderPath(), std::ios::app);
    // The three bad records are an empty source, a line without a comma, and a last line without
    // its newline, which marks it as cut short.
    rec << ",nowhere\nno-comma-line\n" << src1.string() << ",/trunc";
  }
  RestartRuntime();
  Mount();
  EXPECT_EQ(ReadFile(dest1), "one");
  EXPECT_EQ(ReadFile(dest2), "two");
  EXPECT_FALSE(fs::exists(src1));
  EXPECT_FALSE(fs::exists(src2));
  EXPECT_FALSE(fs::exists(Outer() / "never"));
  EXPECT_FALSE(fs::exists("/trunc"));
  // With nothing left to do, the recorder file itself is removed.
  EXPECT_FALSE(fs::exists(VFileSystem::GetFileMoveRecorderPath()));
}

// A move that cannot be done stays recorded for the next launch, and the launch goes on.
TEST_F(VFileSystemTest, FailingDeferredMoveIsLoggedKeptAndDoesNotStopTheLaunch) {
  const fs::path ok = root_ / "staged-ok", blocked = root_ / "staged-blocked";
  WriteFile(ok, "ok");
  WriteFile(blocked, "blocked");
  const fs::path busy = Outer() / "busy";  // a non-empty folder where the file should go
  WriteFile(busy / "inside.txt", "i");
  // The move that will fail is recorded first, so the second shows that the ones after it still
  // run.
  VFileSystem::MoveFileOnNextLanch(blocked.string(), busy.string());
  VFileSystem::MoveFileOnNextLanch(ok.string(), (Outer() / "ok.txt").string());
  RestartRuntime();
  EXPECT_NO_THROW(Mount());
  EXPECT_EQ(ReadFile(Outer() / "ok.txt"), "ok");
  EXPECT_TRUE(log().ContainsFragment(LogLevel::Error, "MoveFile: " + blocked.string()));
  // The recorder now holds just the failed move, as a complete line; the finished one is gone and
  // will not be tried again.
  EXPECT_EQ(ReadFile(VFileSystem::GetFileMoveRecorderPath()), blocked.string() + "," + busy.string() + "\n");
  EXPECT_EQ(ReadFile(blocked), "blocked");
  // With the folder out of the way, the kept record succeeds at the next launch.
  fs::remove_all(busy);
  RestartRuntime();
  Mount();
  EXPECT_EQ(ReadFile(busy), "blocked");
  EXPECT_FALSE(fs::exists(VFileSystem::GetFileMoveRecorderPath()));
}

// Downloaded scripts use the same file system: no virtual path reaches a host file.
TEST_F(VFileSystemTest, PathsLeavingBothPackagesAreRefused) {
  // This lies one level above the outer root, exactly where "../secret.txt" would lead.
  WriteFile(persistentPath() / "secret.txt", "secret");
  // The paths climb at once, climb after a folder, start at the host's root, or are just "..".
  // "a/b/../../../x" goes two levels down and three up, ending one above the root. The last uses a
  // backslash, which must count as a separator on every platform.
  for (const std::string path :
       {"../secret.txt", "lua/../../secret.txt", "/etc/hostname", "..", "a/b/../../../x", "..\\secret.txt"}) {
    SCOPED_TRACE(path);
    EXPECT_THROW(VFileSystem::ReadAllBytes(path), UnauthorizedAccessException);
    EXPECT_THROW(VFileSystem::ReadAllText(path), UnauthorizedAccessException);
    EXPECT_THROW(VFileSystem::Exists(path), UnauthorizedAccessException);
    EXPECT_THROW(VFileSystem::OpenFile(path, FileMode::Open, FileAccess::Read), UnauthorizedAccessException);
    EXPECT_THROW(VFileSystem::WriteAllText(path, "x"), UnauthorizedAccessException);
  }
  // The refused writes have not touched the file either.
  EXPECT_EQ(ReadFile(persistentPath() / "secret.txt"), "secret");
  // A ".." that stays inside is no escape.
  PutOuter("lua/patched.lua", "p");
  EXPECT_EQ(Text(VFileSystem::ReadAllBytes("lua/../lua/patched.lua")), "p");
  EXPECT_TRUE(VFileSystem::Exists("lua/./patched.lua"));
}

TEST_F(VFileSystemTest, SettingsDefaultsAndObbModes) {
  // The content has no such config file, so these are the built-in defaults.
  const FileSystemSettingConfig c = FileSystemSetting::LoadLocalConfig();
  EXPECT_EQ(c.RetainFileDirectoryList, std::vector<std::string>{"Bundles"});
  EXPECT_TRUE(c.isCombineFile);
  EXPECT_TRUE(c.InnerToOuterFileList.empty());
  // An outer copy is preferred once the outer root is known; absent keys keep their defaults.
  PutOuter("VexaSetting/BuildinSetting/FileSystemSettingConfig.json", R"({"InnerToOuterFileList":["a"]})");
  const FileSystemSettingConfig o = FileSystemSetting::LoadLocalConfig();
  EXPECT_EQ(o.InnerToOuterFileList, std::vector<std::string>{"a"});
  EXPECT_EQ(o.RetainFileDirectoryList, std::vector<std::string>{"Bundles"});
  // A top level that is not an object is an error, unlike a single value of the wrong type, which
  // costs only that value.
  EXPECT_THROW(FileSystemSettingConfig::FromJson("[1]"), FormatException);
  // A value of the wrong type keeps its default and says so; a byte-order mark is skipped.
  const FileSystemSettingConfig w = FileSystemSettingConfig::FromJson("\xEF\xBB\xBF{\"isCombineFile\":\"yes\"}");
  EXPECT_TRUE(w.isCombineFile);
  EXPECT_TRUE(log().ContainsFragment(LogLevel::Warning, "FileSystemSettingConfig.json: the value of 'isCombineFile'"));

  EXPECT_FALSE(VFileSystem::IsObbBuild());
  for (int mode : {1, 2, 3}) {
    pack::PackOptions opt;
    opt.obbMode = static_cast<VexaObbBuild>(mode);
    // The runtime is down while its archive is replaced. The mode is known right after
    // StartRuntime, without a Mount.
    StopRuntime();
    Pack(opt);
    StartRuntime();
    EXPECT_TRUE(VFileSystem::IsObbBuild()) << mode;
  }
}

TEST_F(VFileSystemTest, BrokenInApkSettingFallsBackToNone) {
  StopRuntime();
  // Pack ships this file as it stands, so the damage first shows when the setting is read.
  Put("VexaSetting/Resources/InApkSetting.json", "{not json");
  Pack();
  StartRuntime();
  EXPECT_EQ(InApkSetting::LoadSetting().obbMode, VexaObbBuild::None);
  EXPECT_TRUE(log().Contains(LogLevel::Error, "Get InApkSetting failed."));
  // The failure is logged twice: as the message above and as the exception behind it.
  EXPECT_GE(log().Count(LogLevel::Exception), 1u);
}

}  // namespace
}  // namespace vexa::vfs::test
