/*
 * Tests reading the files shipped inside the app archive, which are either packed into content
 * files and located through an index, or stored as plain archive entries. Tests put content
 * together, pack it, mount the archive and read through InnerPackage or VFileSystem. Raw entries
 * take the place of what the packer would write, which is how damaged indexes and short content
 * files are made. Packing has to come before the mount, which loads the index, and a test that
 * mounts again restarts the runtime first. Two derived fixtures rename the archive to bring a
 * patch expansion file or an install-time archive into the lookups.
 */
#include <flatbuffers/flatbuffers.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <limits>

#include "VFileIndex_generated.h"
#include "VfsFixture.h"
#include "base/Exceptions.h"
#include "core/StreamUtils.h"
#include "engine/AppArchive.h"
#include "vfs/InnerPackage.h"
#include "vfs/VFileSystem.h"

namespace vexa::vfs::test {
namespace {

using engine::LogLevel;

// Copies the characters without a terminating zero, so offsets and lengths in the hand-made
// indexes below can be counted straight from the text.
std::vector<uint8_t> B(std::string_view s) {
  return {s.begin(), s.end()};
}

class InnerPackageTest : public VfsTest {};

TEST_F(InnerPackageTest, PackedAndPlainFilesReadAlike) {
  Put("lua/main.lua", "print('main')");
  Put("lua/util.lua", "return {}");
  Put("Bundles/big.bundle", std::string(70 * 1024, 'b'));  // above the packing threshold
  pack::PackOptions o;
  o.deflateExtensions = {".json"};
  const auto r = Pack(o);
  // The two Lua files share one content file; the 70 KiB bundle stays a plain entry and is not
  // counted here.
  EXPECT_EQ(r.packedFiles, 2);
  EXPECT_EQ(r.contentFiles, 1);
  Mount();

  EXPECT_TRUE(InnerPackage::ContainsInVFileContent("lua/main.lua"));
  EXPECT_FALSE(InnerPackage::ContainsInVFileContent("Bundles/big.bundle"));
  EXPECT_EQ(Text(InnerPackage::ReadAllBytes("lua/util.lua")), "return {}");
  EXPECT_EQ(Text(InnerPackage::ReadAllBytes("Bundles/big.bundle")), std::string(70 * 1024, 'b'));
  // Generated settings are plain (deflated here) entries, read through the same calls.
  EXPECT_NE(
      Text(InnerPackage::ReadAllBytes("VexaSetting/BuildinSetting/FileSystemSettingConfig.json")).find("isCombineFile"),
      std::string::npos);
  for (const char* path :
       {"lua/main.lua", "Bundles/big.bundle", "VexaSetting/BuildinSetting/FileSystemSettingConfig.json"}) {
    // The three paths cover a packed file, a stored entry and a deflated entry. The stream must
    // give the same bytes as the whole read for each.
    auto s = InnerPackage::OpenReadStream(path);
    ASSERT_TRUE(s) << path;
    EXPECT_EQ(core::StreamUtils::ReadAllBytes(*s), *InnerPackage::ReadAllBytes(path)) << path;
  }
  EXPECT_TRUE(InnerPackage::ExistsFile("lua/main.lua"));
  EXPECT_TRUE(InnerPackage::ExistsFile("Bundles/big.bundle"));
  // A folder that exists just as a prefix of other paths is not a file.
  EXPECT_FALSE(InnerPackage::ExistsFile("lua"));
  EXPECT_EQ(engine::Application::buildGUID(), "build-1");
}

TEST_F(InnerPackageTest, MissingFilesLogAndYieldNone) {
  Put("a.txt", "a");
  Pack();
  Mount();
  EXPECT_FALSE(InnerPackage::ReadAllBytes("nope.txt"));
  EXPECT_TRUE(log().Contains(LogLevel::Error, "Can't find file \"nope.txt\" in archive or vfileContent."));
  EXPECT_EQ(InnerPackage::OpenReadStream("nope.txt"), nullptr);
  EXPECT_FALSE(VFileSystem::ReadAllBytes("nope.txt"));
}

TEST_F(InnerPackageTest, IndexedPathWinsOverPlainEntryOfTheSameName) {
  Put("x.txt", "packed");
  pack::PackOptions o;
  o.rawEntries["assets/x.txt"] = B("plain");  // replaces the plain copy; the index still lists x.txt
  Pack(o);
  Mount();
  EXPECT_EQ(Text(InnerPackage::ReadAllBytes("x.txt")), "packed");
}

TEST_F(InnerPackageTest, EmptyIndexSendsEveryLookupToTheArchive) {
  pack::PackOptions o;
  // This empty index replaces the generated one, so only.txt can be found solely by its archive
  // entry name.
  o.rawEntries["assets/_vfileIndexV2.fb"] = pack::BuildFileIndex({});
  o.rawEntries["assets/only.txt"] = B("plain");
  Pack(o);
  Mount();
  EXPECT_EQ(InnerPackage::IndexedFileCount(), 0u);
  EXPECT_EQ(Text(InnerPackage::ReadAllBytes("only.txt")), "plain");
}

TEST_F(InnerPackageTest, DamagedIndexesFailInitWithAClearError) {
  // A valid index to derive the broken ones from: it cuts this one in half and, further down,
  // changes its first byte.
  const std::vector<uint8_t> good = pack::BuildFileIndex({{"_vfileContent0.bytes", {{"a", 0, 1}, {"b", 1, 1}}}});
  struct Case {
    const char* name;
    std::vector<uint8_t> bytes;
  };
  std::vector<Case> cases{{"empty", {}},
                          {"garbage", B("this is not a flatbuffer at all")},
                          {"truncated", std::vector<uint8_t>(good.begin(), good.begin() + good.size() / 2)}};
  std::vector<uint8_t> wild = good;
  // A FlatBuffer begins with a 32-bit little-endian offset to its root table, so setting the
  // lowest byte to 0xF0 makes that offset at least 240.
  wild[0] = 0xF0;  // root offset far out of the buffer
  cases.push_back({"root offset out of range", wild});
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    pack::PackOptions o;
    o.rawEntries["assets/_vfileIndexV2.fb"] = c.bytes;
    // The mount of the previous case threw partway, so each case starts on a new runtime.
    RestartRuntime();
    Pack(o);
    try {
      Mount();
      // ADD_FAILURE records the failure without leaving the loop, so the remaining cases still
      // run. An exception of another type is not caught here and ends the test.
      ADD_FAILURE() << "Init accepted a damaged index";
    } catch (const IOException& e) {
      EXPECT_NE(std::string(e.what()).find("_vfileIndexV2.fb is damaged"), std::string::npos) << e.what();
    }
  }
}

TEST_F(InnerPackageTest, DuplicateIndexPathsAndMissingIndexFailInit) {
  pack::PackOptions o;
  // The same path sits in two content files, which leaves no single location for it. The mount
  // refuses the index instead of picking one.
  o.rawEntries["assets/_vfileIndexV2.fb"] = pack::BuildFileIndex({{"c0", {{"dup", 0, 1}}}, {"c1", {{"dup", 0, 1}}}});
  Pack(o);
  EXPECT_THROW(Mount(), ArgumentException);

  RestartRuntime();
  // The content turns packing off, so no index is written; the shipped setting turns it back on.
  Put("VexaSetting/BuildinSetting/FileSystemSettingConfig.json", R"({"isCombineFile":false})");
  pack::PackOptions noIndex;
  noIndex.rawEntries["assets/VexaSetting/BuildinSetting/FileSystemSettingConfig.json"] = B(R"({"isCombineFile":true})");
  Pack(noIndex);
  EXPECT_THROW(Mount(), FileNotFoundException);
}

TEST_F(InnerPackageTest, ReadsThatEndEarlyAreErrorsNotPaddedData) {
  pack::PackOptions o;
  // The content file holds 8 bytes. "ok" takes bytes 0 to 3, while "cut" starts at 6 and asks for
  // 10, of which only "gh" exists.
  o.rawEntries["assets/_vfileIndexV2.fb"] =
      pack::BuildFileIndex({{"_vfileContent0.bytes", {{"ok", 0, 4}, {"cut", 6, 10}}}});
  o.rawEntries["assets/_vfileContent0.bytes"] = B("abcdefgh");
  Pack(o);
  Mount();
  EXPECT_EQ(Text(InnerPackage::ReadAllBytes("ok")), "abcd");
  EXPECT_FALSE(InnerPackage::ReadAllBytes("cut"));
  EXPECT_TRUE(log().ContainsFragment(LogLevel::Error, "Read of \"cut\" failed"));
  // The range is already refused when the stream is opened, so a caller never gets a stream that
  // would run short.
  EXPECT_EQ(InnerPackage::OpenReadStream("cut"), nullptr);
}

TEST_F(InnerPackageTest, DeflatedContentFileIsSkippedByReading) {
  std::string content;
  // The letters repeat every 23 bytes, so a read from a wrong offset shows. Position 39000 gives
  // 39000 % 23 = 15, the letter 'p', whereas a read that ignored the offset would begin with 'a'.
  for (int i = 0; i < 40000; ++i) content += static_cast<char>('a' + i % 23);
  pack::PackOptions o;
  o.rawEntries["assets/_vfileIndexV2.fb"] =
      pack::BuildFileIndex({{"_vfileContent0.bytes", {{"first", 0, 100}, {"deep", 39000, 1000}}}});
  o.rawEntries["assets/_vfileContent0.bytes"] = B(content);
  // Deflated data offers no jump to a byte offset, so reaching "deep" means inflating the 39000
  // bytes before it. Its 1000 bytes then end exactly at the end of the content.
  o.deflateEntries = {"assets/_vfileContent0.bytes"};
  Pack(o);
  Mount();
  EXPECT_EQ(Text(InnerPackage::ReadAllBytes("deep")), content.substr(39000, 1000));
  auto s = InnerPackage::OpenReadStream("deep");
  ASSERT_TRUE(s);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(core::StreamUtils::ReadAllBytes(*s).data()), 1000),
            content.substr(39000, 1000));
}

// A whole-entry read checks the CRC-32 the directory records, for deflated and stored entries
// alike: a damaged entry is an error and yields nothing, never wrong bytes.
TEST_F(InnerPackageTest, EntriesWhoseCrcDoesNotMatchYieldNothing) {
  Put("stored.bin", "STORED-0123456789");
  Put("deflated.txt", std::string(5000, 'd'));
  Put("intact.bin", "intact");
  pack::PackOptions o;
  o.combineBelow = 0;  // every file a plain entry
  o.deflateExtensions = {".txt"};
  Pack(o);
  // The archive is edited before it is mounted, and only by overwriting bytes, so its length and
  // the offsets in its directory stay valid.
  std::string zip = ReadFile(AppPath());
  // Stored: one byte of the data changes. Deflated: the recorded CRC changes (local header and
  // directory), as a flipped bit of the data would make it disagree.
  zip[zip.find("STORED-0")] = 's';
  const std::string name = "assets/deflated.txt";
  // The name follows a 30-byte local header with the CRC at byte 14, hence 16 back, and a 46-byte
  // directory header with the CRC at byte 16, hence 30 back. The directory comes last in a zip, so
  // rfind lands there. XOR with a non-zero value is sure to change the byte.
  for (size_t at : {zip.find(name) - 16, zip.rfind(name) - 30}) zip[at] = static_cast<char>(zip[at] ^ 0x5A);
  WriteFile(AppPath(), zip);
  Mount();
  for (const char* path : {"stored.bin", "deflated.txt"}) {
    SCOPED_TRACE(path);
    // The same damage is reported in two ways: ReadAllBytes yields no value, while ReadAllText
    // throws.
    EXPECT_FALSE(VFileSystem::ReadAllBytes(path));
    EXPECT_THROW(VFileSystem::ReadAllText(path), IOException);
  }
  EXPECT_TRUE(log().ContainsFragment(LogLevel::Error, "CRC-32"));
  EXPECT_EQ(Text(VFileSystem::ReadAllBytes("intact.bin")), "intact");
  EXPECT_EQ(VFileSystem::ReadAllText("intact.bin"), "intact");
}

TEST_F(InnerPackageTest, FolderEntriesAreLoggedAndOnlyMatchWithTheirSlash) {
  pack::PackOptions o;
  o.rawEntries["assets/Folder/"] = {};
  Put("packed.txt", "p");
  Pack(o);
  Mount();
  // No lookup has been made yet, so this message comes from the mount itself.
  EXPECT_TRUE(log().Contains(LogLevel::Error, "HasDirectory"));
  EXPECT_TRUE(InnerPackage::ExistsDirectory("Folder/"));
  EXPECT_FALSE(InnerPackage::ExistsDirectory("Folder"));
  EXPECT_FALSE(InnerPackage::ExistsFile("Folder/"));
  EXPECT_TRUE(InnerPackage::ExistsDirectory("packed.txt"));  // listed in the index
}

TEST_F(InnerPackageTest, TryGetFileEntryLocatesPackedFilesInPlace) {
  Put("Bundles/a.bundle", "AAAA");
  Put("Bundles/b.bundle", "BBBBBB");
  Pack();
  Mount();
  const std::string root = InnerPackage::_ROOT_BACKSLASH();
  EXPECT_EQ(root, AppPath().string() + "!/assets/");
  std::string file;
  // Starts at an unlikely value so that the 4 and the 0 expected below must have been written by
  // the calls.
  uint64_t offset = 99;
  ASSERT_TRUE(InnerPackage::TryGetFileEntry(root + "Bundles/b.bundle", file, offset));
  EXPECT_EQ(file, root + "_vfileContent0.bytes");
  // The 4 bytes of a.bundle come first in the content file, so b.bundle starts at 4.
  EXPECT_EQ(offset, 4u);
  // The engine opens that location as a plain file at a byte offset.
  const engine::FileRegion region = engine::ResolveFileRegion(file, static_cast<int64_t>(offset));
  EXPECT_EQ(region.filePath, AppPath().string());
  core::FileStream f(region.filePath, region.offset, 6);
  EXPECT_EQ(Text(core::StreamUtils::ReadAllBytes(f)), "BBBBBB");

  // A path outside the root fails but still sets both outputs: the path comes back unchanged and
  // the offset is reset to 0.
  ASSERT_FALSE(InnerPackage::TryGetFileEntry("/elsewhere/Bundles/b.bundle", file, offset));
  EXPECT_EQ(file, "/elsewhere/Bundles/b.bundle");
  EXPECT_EQ(offset, 0u);
}

// The entry count of an index only sizes the map. A damaged count must not turn into a
// multi-gigabyte allocation: loading is checked in a child whose address space is capped.
TEST_F(InnerPackageTest, IndexEntryCountDoesNotSizeTheMapBeyondItsEntries) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "sanitizer runtimes reserve more address space than the cap allows";
#else
  flatbuffers::FlatBufferBuilder b;
  // FlatBuffers does not allow a string or vector to be started inside an open table. Passing them
  // as arguments finishes them before the table begins.
  std::vector<flatbuffers::Offset<fb::VFileEntryFB> > files{fb::CreateVFileEntryFB(b, b.CreateString("a.txt"), 0, 1)};
  std::vector<flatbuffers::Offset<fb::VFileContentEntryFB> > contents{
      fb::CreateVFileContentEntryFB(b, b.CreateString("_vfileContent0.bytes"), b.CreateVector(files))};
  // The declared count is 2147483647 although the index has a single entry.
  b.Finish(fb::CreateVFileContentFB(b, b.CreateVector(contents), std::numeric_limits<int32_t>::max()));
  pack::PackOptions o;
  o.rawEntries["assets/_vfileIndexV2.fb"] = {b.GetBufferPointer(), b.GetBufferPointer() + b.GetSize()};
  o.rawEntries["assets/_vfileContent0.bytes"] = {'x'};
  Pack(o);

  // The cap is set in the child, because lowering the limit here would bind the whole test
  // process.
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  // The child must leave through _exit on every path. Returning would run the fixture's clean-up
  // and the remaining tests a second time in the copied process.
  if (child == 0) {
    // The cap is 4 GiB. Reserving the declared count at even 8 bytes per entry would take about 16
    // GiB, so the allocation fails and the child exits with 2.
    const rlim_t cap = rlim_t{4} << 30;
    rlimit limit{cap, cap};
    ::setrlimit(RLIMIT_AS, &limit);
    try {
      Mount();
      ::_exit(InnerPackage::IndexedFileCount() == 1 && Text(InnerPackage::ReadAllBytes("a.txt")) == "x" ? 0 : 1);
    } catch (...) {
      ::_exit(2);
    }
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  // A child ended by a signal has no exit code, so that case is caught before the code is looked
  // at.
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "1: wrong content, 2: loading the index threw";
#endif
}

// The patch file is found through this name: the same folder and name, with "patch" in place of
// "main".
class ObbTest : public InnerPackageTest {
 protected:
  fs::path AppPath() const override { return root_ / "main.7.com.vexa.town.obb"; }
};

TEST_F(ObbTest, PatchExpansionFileServesContentFileZero) {
  pack::PackOptions o;
  // "zero" covers bytes 2 to 4, which read "old" in the main archive and "NEW" in the patch file.
  // "one" lies in content file 1, which the patch does not touch.
  o.rawEntries["assets/_vfileIndexV2.fb"] =
      pack::BuildFileIndex({{"_vfileContent0.bytes", {{"zero", 2, 3}}}, {"_vfileContent1.bytes", {{"one", 1, 3}}}});
  o.rawEntries["assets/_vfileContent0.bytes"] = B("..old..");
  o.rawEntries["assets/_vfileContent1.bytes"] = B("xONEx");
  Pack(o);
  // The patch file is the bare bytes of content file 0, not an archive, so index offsets apply to
  // it directly.
  WriteFile(root_ / "patch.7.com.vexa.town.obb", "..NEW..");
  Mount();
  EXPECT_EQ(InnerPackage::PatchObbPath(), (root_ / "patch.7.com.vexa.town.obb").string());
  EXPECT_EQ(Text(InnerPackage::ReadAllBytes("zero")), "NEW");
  EXPECT_EQ(Text(InnerPackage::ReadAllBytes("one")), "ONE");
  auto s = InnerPackage::OpenReadStream("zero");
  ASSERT_TRUE(s);
  EXPECT_EQ(Text(core::StreamUtils::ReadAllBytes(*s)), "NEW");
  std::string file;
  uint64_t offset = 0;
  ASSERT_TRUE(InnerPackage::TryGetFileEntry(InnerPackage::_ROOT_BACKSLASH() + "zero", file, offset));
  // The location is the patch file itself, without an "archive!entry" part, and the offset is the
  // index's own.
  EXPECT_EQ(file, InnerPackage::PatchObbPath());
  EXPECT_EQ(offset, 2u);
}

// Both tests pack in AAB mode and differ in whether the split archive exists beside base.apk.
class AabTest : public InnerPackageTest {
 protected:
  fs::path AppPath() const override { return root_ / "base.apk"; }
  fs::path InstallTime() const { return root_ / "split_install_time.apk"; }
};

TEST_F(AabTest, InstallTimeArchiveJoinsTheLookups) {
  Put("base.txt", std::string(70000, 'x'));
  pack::PackOptions o;
  o.obbMode = VexaObbBuild::AAB;
  Pack(o);
  {
    // This folder holds just the input of the split archive. The archive itself is written under
    // root_, where the mount looks for it, and must outlive this block.
    vexa::test::TempDir split;
    WriteFile(split / "Bundles/in_split.bundle", std::string(70000, 's'));
    pack::PackOptions so;
    so.buildId = "build-1";
    pack::BuildAppArchive(split.str(), InstallTime().string(), so);
  }
  Mount();
  EXPECT_FALSE(InnerPackage::NoInstallTimeApk());
  EXPECT_EQ(InnerPackage::GetInstallTimeApk(), InstallTime().string());
  // There is no slash after the "!" here, unlike the "!/assets/" of the main archive, so code that
  // takes such paths apart has to accept both forms.
  EXPECT_EQ(InnerPackage::_ROOT_BACKSLASH(), InstallTime().string() + "!assets/");
  EXPECT_TRUE(InnerPackage::ExistsFile("Bundles/in_split.bundle"));
  EXPECT_EQ(Text(InnerPackage::ReadAllBytes("Bundles/in_split.bundle")), std::string(70000, 's'));
  EXPECT_EQ(Text(InnerPackage::ReadAllBytes("base.txt")), std::string(70000, 'x'));
  // The engine resolves the install-time root's "archive!entry" form too.
  EXPECT_EQ(engine::ResolveFileRegion(InnerPackage::GetFullPath("Bundles/in_split.bundle")).length, 70000);
}

TEST_F(AabTest, WithoutInstallTimeArchiveKeepsTheStreamingAssetsRoot) {
  Put("base.txt", "b");
  pack::PackOptions o;
  o.obbMode = VexaObbBuild::AAB;
  Pack(o);
  Mount();
  // The AAB mode alone does not move the root; without the split archive lookups stay with the
  // main one.
  EXPECT_TRUE(InnerPackage::NoInstallTimeApk());
  EXPECT_EQ(InnerPackage::_ROOT_BACKSLASH(), AppPath().string() + "!/assets/");
  EXPECT_EQ(Text(InnerPackage::ReadAllBytes("base.txt")), "b");
  EXPECT_FALSE(InnerPackage::ExistsFile("Bundles/in_split.bundle"));
}

}  // namespace
}  // namespace vexa::vfs::test

#include <thread>

namespace vexa::vfs::test {
namespace {

// File i has 500 + i bytes of its own letter, so bytes or lengths mixed up between readers cannot
// pass as right. Four threads do 20 rounds of 21 reads, 1680 in all, over packed files and one
// deflated entry.
TEST_F(InnerPackageTest, ParallelReadersOfStoredAndCompressedEntries) {
  for (int i = 0; i < 20; ++i) Put("p/" + std::to_string(i) + ".txt", std::string(500 + i, static_cast<char>('a' + i)));
  Put("big/z.lua", std::string(90000, 'z'));
  pack::PackOptions o;
  o.deflateExtensions = {".lua"};
  Pack(o);
  Mount();
  // The threads count mismatches here and leave the assertion to the main thread.
  std::atomic<int> bad{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&bad] {
      for (int round = 0; round < 20; ++round) {
        for (int i = 0; i < 20; ++i)
          if (Text(InnerPackage::ReadAllBytes("p/" + std::to_string(i) + ".txt")) !=
              std::string(500 + i, static_cast<char>('a' + i)))
            ++bad;
        if (Text(InnerPackage::ReadAllBytes("big/z.lua")) != std::string(90000, 'z')) ++bad;
      }
    });
  // The threads hold a reference to bad, so they must be joined before it is read or goes out of
  // scope.
  for (auto& t : threads) t.join();
  EXPECT_EQ(bad.load(), 0);
}

}  // namespace
}  // namespace vexa::vfs::test
