/*
 * Packs a small content folder into an app archive and checks the result three ways: as raw bytes,
 * through InnerPackage once mounted, and through the engine's own archive readers. A test fills
 * the content folder with Put, then calls Pack, then Mount before it asks InnerPackage for
 * anything. Pack writes to the same AppPath each time and works on whatever the content folder
 * holds by then, so files put for an earlier step take part in later ones. Inputs that must be
 * refused are checked by the exception Pack throws.
 */
#include <gtest/gtest.h>

#include "VfsFixture.h"
#include "base/Exceptions.h"
#include "engine/AppArchive.h"
#include "engine/Resources.h"
#include "vfs/InnerPackage.h"
#include "vfs/RedundantFileCheckSumInfo.h"

namespace vexa::vfs::test {
namespace {

class PackTest : public VfsTest {};

TEST_F(PackTest, SameInputAndBuildIdGiveIdenticalBytes) {
  // The files are created out of name order, so an archive that followed creation order would not
  // come out sorted by name.
  Put("b/two.txt", "2");
  Put("a/one.txt", "1");
  Put("big.bin", std::string(100000, 'z'));
  pack::PackOptions o;
  o.buildId = "fixed";
  o.deflateExtensions = {".bin"};
  Pack(o);
  // Kept as a copy in memory, because the next Pack writes to the same path.
  const std::string first = ReadFile(AppPath());
  // Content is unchanged but its modification time moves back 50 hours; if file times went into
  // the archive, the second build would differ.
  fs::last_write_time(Content() / "a/one.txt", fs::file_time_type::clock::now() - std::chrono::hours(50));
  Pack(o);
  EXPECT_EQ(ReadFile(AppPath()), first);
  // With the content as before, the id alone must change the bytes.
  o.buildId = "other";
  Pack(o);
  EXPECT_NE(ReadFile(AppPath()), first);
  EXPECT_EQ(pack::NewBuildId().size(), 32u);
  EXPECT_NE(pack::NewBuildId(), pack::NewBuildId());
}

TEST_F(PackTest, ContentFilesRespectTheSizeLimitAndTheIndexListsEveryPackedFile) {
  // Each file is 300 bytes of its own letter, so a read from a wrong offset shows up as a wrong
  // letter.
  for (int i = 0; i < 10; ++i) Put("f" + std::to_string(i) + ".txt", std::string(300, static_cast<char>('a' + i)));
  Put("VexaSetting/Resources/Texts/hello.txt", "resource");
  pack::PackOptions o;
  o.contentSize = 1000;  // three files per content file
  const auto r = Pack(o);
  EXPECT_EQ(r.packedFiles, 10);
  // Three files make 900 bytes and a fourth would make 1200, over the limit of 1000, so ten files
  // split as 3, 3, 3 and 1. The resource file is not counted among the packed ones.
  EXPECT_EQ(r.contentFiles, 4);
  Mount();
  auto index = InnerPackage::DecodeIndex(*InnerPackage::ReadAllBytes("_vfileIndexV2.fb"));
  ASSERT_EQ(index.size(), 4u);
  EXPECT_EQ(index[0].contentFile, "_vfileContent0.bytes");
  // The first content file holds f0 to f2, so the second starts with f3. Offsets start again in
  // each content file: f4 follows the 300 bytes of f3 and lies at 300, not at 1200.
  EXPECT_EQ(index[1].files[0].first, "f3.txt");
  EXPECT_EQ(index[1].files[1].second.Offset(), 300u);
  for (int i = 0; i < 10; ++i)
    EXPECT_EQ(Text(InnerPackage::ReadAllBytes("f" + std::to_string(i) + ".txt")),
              std::string(300, static_cast<char>('a' + i)));
  // Resources stay plain entries, visible to the engine by name.
  EXPECT_FALSE(InnerPackage::ContainsInVFileContent("VexaSetting/Resources/Texts/hello.txt"));
  EXPECT_EQ(engine::Resources::LoadText("Texts/hello").value_or(""), "resource");
  // The test puts no InApkSetting.json, so this text was added by Pack.
  EXPECT_EQ(engine::Resources::LoadText("InApkSetting").value_or(""), "{\"obbMode\":0}");
  // The engine looks resources up without their extension, so the full file name finds nothing.
  EXPECT_FALSE(engine::Resources::Exists("Texts/hello.txt"));
}

TEST_F(PackTest, ContentSettingsAreKeptAndCanTurnPackingOff) {
  Put("VexaSetting/BuildinSetting/FileSystemSettingConfig.json",
      R"({"isCombineFile":false,"RetainFileDirectoryList":["Dl"]})");
  Put("small.txt", "s");
  const auto r = Pack();
  EXPECT_EQ(r.packedFiles, 0);
  Mount();
  EXPECT_EQ(InnerPackage::IndexedFileCount(), 0u);
  EXPECT_FALSE(InnerPackage::ExistsFile("_vfileIndexV2.fb"));
  EXPECT_EQ(Text(InnerPackage::ReadAllBytes("small.txt")), "s");

  // The content now brings its own obbMode of 2 while the options name AAB; Pack throws rather
  // than pick one.
  Put("VexaSetting/Resources/InApkSetting.json", R"({"obbMode":2})");
  pack::PackOptions o;
  o.obbMode = VexaObbBuild::AAB;
  EXPECT_THROW(Pack(o), ArgumentException);
  // Names of the form Pack gives its content files are refused in the content folder, even here,
  // where the setting put above has turned combining off.
  Put("_vfileContent9.bytes", "clash");
  EXPECT_THROW(Pack(), ArgumentException);
}

// Without a list the inner checksum index names every content file with its MD5, so a build
// always ships one.
TEST_F(PackTest, WithoutAListTheChecksumIndexListsEveryFile) {
  Put("lua/main.lua", "main");
  // Bundles is in the default RetainFileDirectoryList, so the index is checked for a retained file
  // as well as a combined one.
  Put("Bundles/big.bundle", std::string(100000, 'b'));
  Pack();
  Mount();
  const auto index = RedundantFileCheckSumInfo::LoadInnerInfosFromFB();
  ASSERT_TRUE(index);
  std::string sum;
  EXPECT_TRUE(index->TryGetCheckSum("lua/main.lua", sum));
  EXPECT_EQ(sum, Md5("main"));
  EXPECT_TRUE(index->TryGetCheckSum("Bundles/big.bundle", sum));
  EXPECT_EQ(sum, Md5(std::string(100000, 'b')));
  // The index cannot list itself: its MD5 would depend on its own bytes.
  EXPECT_FALSE(index->TryGetCheckSum(RedundantFileCheckSumInfo::RedundantFileCheckSumInfoFB_RelativePath(), sum));
}

// Links are not followed out of the content folder; index names are the links' own names.
TEST_F(PackTest, LinksLeavingTheContentFolderAreRefusedAndInsideFileLinksPackUnderTheirName) {
  Put("real.txt", "real");
  fs::create_symlink(Content() / "real.txt", Content() / "alias.txt");
  fs::create_directories(Content() / "lua");
  // A relative target counts from the link's own folder, so "../real.txt" in lua means real.txt at
  // the top of the content.
  fs::create_symlink("../real.txt", Content() / "lua/relative-alias.txt");
  Pack();
  Mount();
  EXPECT_EQ(Text(InnerPackage::ReadAllBytes("alias.txt")), "real");
  EXPECT_EQ(Text(InnerPackage::ReadAllBytes("lua/relative-alias.txt")), "real");
  EXPECT_EQ(Text(InnerPackage::ReadAllBytes("real.txt")), "real");

  WriteFile(root_ / "outside/secret.txt", "secret");
  struct Case {
    const char* link;
    fs::path target;
    bool folder;
  };
  // A link to an outside file, one to an outside folder, and one whose target does not exist.
  for (const Case& c : {Case{"leak.txt", root_ / "outside/secret.txt", false}, Case{"leakdir", root_ / "outside", true},
                        Case{"dangling.txt", root_ / "nothing", false}}) {
    SCOPED_TRACE(c.link);
    if (c.folder)
      fs::create_directory_symlink(c.target, Content() / c.link);
    else
      fs::create_symlink(c.target, Content() / c.link);
    // Caught by hand instead of with EXPECT_THROW, because the message must also name the
    // offending link.
    try {
      Pack();
      ADD_FAILURE() << "packed a link leading out of the content folder";
    } catch (const ArgumentException& e) {
      EXPECT_NE(std::string(e.what()).find(c.link), std::string::npos) << e.what();
    }
    // Removes the link, not its target. Left in place, it could make the next case fail for the
    // wrong link.
    fs::remove(Content() / c.link);
  }
}

TEST_F(PackTest, ChecksumListParsing) {
  const auto rows = pack::ParseChecksumList(R"([{"path":"a","md5":"x"},{"path":"b","md5":"y","isSubPackage":true}])");
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_TRUE(rows[1].isSubPackage);
  EXPECT_FALSE(rows[0].isSubPackage);
  // In order: no array at the top, a path that is no string, a missing md5, a number in place of a
  // bool, and text that is no JSON.
  for (const char* bad : {"{}", "[{\"path\":1,\"md5\":\"x\"}]", "[{\"path\":\"a\"}]",
                          "[{\"path\":\"a\",\"md5\":\"x\",\"isSubPackage\":1}]", "nope"})
    EXPECT_THROW(pack::ParseChecksumList(bad), FormatException) << bad;
}

TEST_F(PackTest, EngineOpensStoredEntriesInPlaceAndRefusesCompressedOnes) {
  const std::string big(200000, 'q');
  Put("Bundles/stored.bundle", "0123456789" + big);
  Put("Bundles/packed.json", "{}");
  pack::PackOptions o;
  o.deflateExtensions = {".lua"};
  Put("Scripts/big.lua", std::string(100000, 'l'));
  Pack(o);
  const std::string location = AppPath().string() + "!/assets/Bundles/stored.bundle";
  const engine::FileRegion region = engine::ResolveFileRegion(location, 4);
  EXPECT_EQ(region.filePath, AppPath().string());
  // The entry holds 10 + 200000 bytes; skipping 4 leaves 200006.
  EXPECT_EQ(region.length, static_cast<int64_t>(big.size()) + 6);
  // Reads the archive as an ordinary file, which proves that the offset points into the entry's
  // data and already includes the 4 skipped bytes.
  core::FileStream f(region.filePath, region.offset, 6);
  std::vector<uint8_t> buf(6);
  f.Read(buf.data(), 6);
  EXPECT_EQ(std::string(buf.begin(), buf.end()), "456789");

  EXPECT_THROW(engine::ResolveFileRegion(AppPath().string() + "!/assets/Scripts/big.lua"), IOException);
  EXPECT_THROW(engine::ResolveFileRegion(AppPath().string() + "!/assets/none.bundle"), FileNotFoundException);
  // 200011 is one past the entry's 200010 bytes.
  EXPECT_THROW(engine::ResolveFileRegion(location, static_cast<int64_t>(big.size()) + 11), IOException);
  EXPECT_EQ(engine::ResolveFileRegion(AppPath().string()).offset, 0);
  EXPECT_EQ(engine::ReadArchiveEntry(AppPath().string(), "assets/Scripts/big.lua")->size(), 100000u);
  // No id was set in the options, so the fixture's default went into the archive.
  EXPECT_EQ(engine::ReadBuildGUID(AppPath().string()), "build-1");
}

}  // namespace
}  // namespace vexa::vfs::test
