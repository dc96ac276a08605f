// The subpackage index: CRCs from chunk names, lookups and sizes, damaged files.
#include <gtest/gtest.h>

#include "base/Exceptions.h"
#include "subpackage/SubPackageBundleInfoContainer.h"
#include "subpackage/pack/SubpackagePack.h"
#include "support/RuntimeFixture.h"

namespace vexa::subpackage::test {

using pack::BundleSlice;
using pack::ChunkRecord;

namespace {

// The CRC is the hex text after the underscore; the 32 fixed letters before it let a test tell
// chunks apart by CRC alone.
std::string ChunkName(const std::string& crcHex, const std::string& ext = ".bundleChunk") {
  return std::string(32, 'a') + "_" + crcHex + ext;
}

// Builds the index with the pack library and loads it again, so both sides are exercised. The
// numbers in tags are positions in chunks.
std::shared_ptr<SubPackageBundleInfoContainer> Index(const pack::TagChunks& tags,
                                                     const std::vector<ChunkRecord>& chunks,
                                                     const std::string& list = "0123abcd_chunklist.json") {
  const auto bytes = pack::BuildSubpackageIndex(tags, chunks, list);
  return SubPackageBundleInfoContainer::FromBytes(bytes.data(), bytes.size());
}

}  // namespace

TEST(SubpackageIndex, ChunkCrcComesFromTheName) {
  struct Case {
    std::string name;
    int32_t crc;
  };
  // The digits are a 32-bit pattern returned as signed, so ffffffff gives -1. Blanks around them,
  // upper case, fewer than eight digits and another extension are accepted.
  for (const Case& c : std::vector<Case>{{ChunkName("0000002a"), 42},
                                         {ChunkName("ffffffff"), -1},
                                         {ChunkName(" 2A "), 42},
                                         {ChunkName("1", ".bytes"), 1}})
    EXPECT_EQ(SubPackageBundleInfoContainer::ParseChunkCrc(c.name), c.crc) << c.name;
  // In turn: no underscore, a character that is no hex digit, nine digits where 32 bits hold
  // eight, and a 0x prefix.
  for (const std::string& bad :
       {std::string(33, 'a') + ".bundleChunk", ChunkName("12345678x"), ChunkName("123456789"), ChunkName("0x12")})
    EXPECT_THROW(SubPackageBundleInfoContainer::ParseChunkCrc(bad), FormatException) << bad;
}

TEST(SubpackageIndex, SharedChunksAndBundlesKeepTheirFirstOccurrence) {
  const std::string c1 = ChunkName("00000001"), c2 = ChunkName("00000002"), c3 = ChunkName("00000003", ".bytes");
  // A bundle is name, offset, size and CRC. b1 appears again in c2 with another size and CRC, so
  // the checks below can tell which copy was kept.
  std::vector<ChunkRecord> chunks = {
      {c1, 100, 1, {{"b1", 0, 60, 11}, {"b2", 60, 40, 12}}, ""},
      {c2, 50, 2, {{"b1", 0, 50, 99}}, ""},
      {c3, 7, 3, {}, "Data/x.csv"},
  };
  const auto index = Index({{"farm", {0, 2}}, {"town", {1, 0}}}, chunks);
  EXPECT_EQ(index->TagSequence(), (std::vector<std::string>{"farm", "town"}));
  EXPECT_EQ(index->ChunkListName(), "0123abcd_chunklist.json");
  // The chunk shared by both tags is listed once, at its first position.
  EXPECT_EQ(index->GetChunkSequence({}), (std::vector<std::string>{c1, c3, c2}));
  // Order follows the tags asked for: town gives c2 and c1, the unknown tag adds nothing, and farm
  // adds only c3 because c1 is already in.
  EXPECT_EQ(index->GetChunkSequence({"town", "nope", "farm"}), (std::vector<std::string>{c2, c1, c3}));
  const auto sizes = index->GetTag2Size();
  // Shared c1 counts in both tags, 100 + 7 and 50 + 100, but once in the total, 100 + 50 + 7.
  EXPECT_EQ(sizes.at("farm"), 107);
  EXPECT_EQ(sizes.at("town"), 150);
  EXPECT_EQ(index->GetChunkTotalSize(), 157);
  // An explicit list is summed as given: c1 twice is 200, and an unknown name adds 0.
  EXPECT_EQ(index->GetChunksSize(std::vector<std::string>{c1, c1, "missing"}), 200);
  EXPECT_EQ(index->GetChunksSize(std::string()), 0);
  // b1 keeps the chunk, size, CRC and offset of its first occurrence.
  const auto* b1 = index->TryGetBundleInfo("b1");
  ASSERT_NE(b1, nullptr);
  EXPECT_EQ(b1->ChunkFile, c1);
  EXPECT_EQ(b1->BundleSize, 60u);
  EXPECT_EQ(b1->BundleCrc32, 11);
  EXPECT_EQ(index->GetChunkCount(), 1);  // only c1 holds bundles
  EXPECT_EQ(index->Chunk2Bundles().at(c1), (std::vector<std::string>{"b1", "b2"}));
  // c2 lost its only bundle to c1 but is still known as a chunk.
  EXPECT_EQ(index->TryGetChunkInfo(c2)->Crc32(), 2);
  EXPECT_TRUE(index->ContainsTag("farm"));
  EXPECT_FALSE(index->ContainsTag(" "));
  EXPECT_FALSE(index->ContainsTag(std::nullopt));
  // The second argument limits the sets to those chunks, and the repeated tag yields one set.
  const auto sets = index->GetTagChunkSet({"farm", "town", "farm"}, {c1});
  ASSERT_EQ(sets->sets.size(), 2u);
  EXPECT_EQ(*sets->Find("farm"), (std::set<std::string>{c1}));
  EXPECT_EQ(*sets->Find("town"), (std::set<std::string>{c1}));
}

TEST(SubpackageIndex, EmptyIndexAnswersEmpty) {
  const auto index = Index({}, {});
  EXPECT_TRUE(index->GetChunkSequence({}).empty());
  EXPECT_EQ(index->GetChunkCount(), 0);
  // Tags the index does not hold still get a set, so Find can be dereferenced here.
  const auto sets = index->GetTagChunkSet({"a", "b"}, {});
  EXPECT_TRUE(sets->Find("a")->empty());
  EXPECT_TRUE(sets->Find("b")->empty());
}

TEST(SubpackageIndex, DamagedOrInconsistentFilesAreRefused) {
  const std::vector<uint8_t> garbage = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
  EXPECT_THROW(SubPackageBundleInfoContainer::FromBytes(garbage.data(), garbage.size()), FormatException);
  auto good = pack::BuildSubpackageIndex({{"t", {0}}}, {{ChunkName("00000001"), 1, 1, {{"b", 0, 1, 1}}, ""}}, "x_y");
  for (size_t cut : {size_t{0}, size_t{3}, good.size() / 2})
    EXPECT_ANY_THROW(SubPackageBundleInfoContainer::FromBytes(good.data(), cut)) << cut;
  // A duplicate tag and a chunk name without a CRC fail the load.
  EXPECT_ANY_THROW(Index({{"t", {0}}, {"t", {0}}}, {{ChunkName("00000001"), 1, 1, {}, ""}}));
  EXPECT_THROW(Index({{"t", {0}}}, {{"short.bundleChunk", 1, 1, {}, ""}}), FormatException);
}

TEST(SubpackageIndex, OtherFilesMustStayInsideTheDataFolder) {
  for (const char* p : {"Data/a.csv", "a", "x/y/z.bin"}) EXPECT_TRUE(IsContainedVirtualPath(p)) << p;
  // Climbing out, rooted paths, drive letters and the empty path are refused, and so is "a/..",
  // which names only the folder itself.
  for (const char* p : {"../a", "Data/../../a", "/etc/passwd", "\\x", "a/..", "C:/x", ""})
    EXPECT_FALSE(IsContainedVirtualPath(p)) << p;
  for (const char* t : {"farm", "a b", "x.y"}) EXPECT_TRUE(IsSafeTagName(t)) << t;
  // Two dots are refused even inside a name. The last string needs its explicit length, or it
  // would end at the zero byte and be just "a".
  for (std::string t : {std::string(), std::string("a/b"), std::string("a\\b"), std::string(".."), std::string("x..y"),
                        std::string("a\0b", 3)})
    EXPECT_FALSE(IsSafeTagName(t));
}

}  // namespace vexa::subpackage::test
