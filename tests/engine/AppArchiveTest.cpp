// Reading entries of the app archive straight from its central directory.
#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <string>
#include <vector>

#include "base/Exceptions.h"
#include "engine/AppArchive.h"
#include "support/RuntimeFixture.h"

namespace vexa::engine {
namespace {

using test::RuntimeFixture;

void Put16(std::vector<uint8_t>& b, uint32_t v) {
  b.push_back(static_cast<uint8_t>(v));
  b.push_back(static_cast<uint8_t>(v >> 8));
}
void Put32(std::vector<uint8_t>& b, uint32_t v) {
  Put16(b, v & 0xFFFF);
  Put16(b, v >> 16);
}

struct StoredEntry {
  std::string name;
  std::string data;
  uint32_t centralSize;  // what the central directory claims; normally data.size()
};

// A stored-only zip written by hand, so the central directory can disagree with the data.
std::vector<uint8_t> HandMadeZip(const std::vector<StoredEntry>& entries) {
  std::vector<uint8_t> zip, central;
  for (const auto& e : entries) {
    const auto offset = static_cast<uint32_t>(zip.size());
    Put32(zip, 0x04034b50);
    Put16(zip, 10), Put16(zip, 0), Put16(zip, 0), Put16(zip, 0), Put16(zip, 0);
    const uint32_t crc = ZipCrc32(0, reinterpret_cast<const uint8_t*>(e.data.data()), e.data.size());
    Put32(zip, crc), Put32(zip, static_cast<uint32_t>(e.data.size())), Put32(zip, static_cast<uint32_t>(e.data.size()));
    Put16(zip, static_cast<uint32_t>(e.name.size())), Put16(zip, 0);
    zip.insert(zip.end(), e.name.begin(), e.name.end());
    zip.insert(zip.end(), e.data.begin(), e.data.end());

    Put32(central, 0x02014b50);
    Put16(central, 20), Put16(central, 10), Put16(central, 0), Put16(central, 0), Put16(central, 0), Put16(central, 0);
    Put32(central, crc), Put32(central, static_cast<uint32_t>(e.data.size())), Put32(central, e.centralSize);
    Put16(central, static_cast<uint32_t>(e.name.size())), Put16(central, 0), Put16(central, 0);
    Put16(central, 0), Put16(central, 0), Put32(central, 0), Put32(central, offset);
    central.insert(central.end(), e.name.begin(), e.name.end());
  }
  const auto cdOffset = static_cast<uint32_t>(zip.size());
  zip.insert(zip.end(), central.begin(), central.end());
  Put32(zip, 0x06054b50);
  Put16(zip, 0), Put16(zip, 0);
  Put16(zip, static_cast<uint32_t>(entries.size())), Put16(zip, static_cast<uint32_t>(entries.size()));
  Put32(zip, static_cast<uint32_t>(central.size())), Put32(zip, cdOffset);
  Put16(zip, 0);
  return zip;
}

class AppArchiveTest : public RuntimeFixture {
 protected:
  std::string WriteZip(const std::vector<StoredEntry>& entries) {
    const std::string path = (root() / "hand.zip").string();
    const auto bytes = HandMadeZip(entries);
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    return path;
  }
};

// A stored entry's data is exactly its compressed size; a directory that claims more would
// hand out the bytes of whatever follows (the next entry, the directory) as the file's content.
TEST_F(AppArchiveTest, StoredEntryWhoseSizesDisagreeIsDamagedNotReadPastItsData) {
  const std::string zip = WriteZip({{"a.txt", "AAAA", 40}, {"b.txt", "BBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBB", 40}});
  const auto b = ReadArchiveEntry(zip, "b.txt");
  ASSERT_TRUE(b);
  EXPECT_EQ(std::string(b->begin(), b->end()), std::string(40, 'B'));
  EXPECT_THROW(ReadArchiveEntry(zip, "a.txt"), IOException);
  EXPECT_THROW(ResolveFileRegion(zip + "!/a.txt"), IOException);
  EXPECT_EQ(ResolveFileRegion(zip + "!/b.txt").length, 40);
}

// A deflated entry whose directory claims a size its compressed bytes cannot hold: 4 GiB from
// two bytes, and 2^40 through the zip64 extra field. Both are damaged archives, refused before
// any buffer is sized by the claim (the build identifier is read like this at every mount).
TEST_F(AppArchiveTest, ClaimedSizesBeyondTheCompressedDataAreRefusedBeforeAllocating) {
  struct Case {
    const char* what;
    uint64_t claimed;
  };
  for (const Case& c : {Case{"32-bit claim", 0xFFFFFFF0ULL}, Case{"zip64 claim", 1ULL << 40}}) {
    SCOPED_TRACE(c.what);
    const std::string name = kBuildGUIDEntry;
    const std::string data("\x03\x00", 2);  // deflate of nothing
    const bool zip64 = c.claimed >= 0xFFFFFFFF;
    std::vector<uint8_t> zip, central;
    Put32(zip, 0x04034b50);
    Put16(zip, 20), Put16(zip, 0), Put16(zip, 8), Put16(zip, 0), Put16(zip, 0);
    Put32(zip, 0), Put32(zip, 2), Put32(zip, zip64 ? 0xFFFFFFFF : static_cast<uint32_t>(c.claimed));
    Put16(zip, static_cast<uint32_t>(name.size())), Put16(zip, 0);
    zip.insert(zip.end(), name.begin(), name.end());
    zip.insert(zip.end(), data.begin(), data.end());
    Put32(central, 0x02014b50);
    Put16(central, 45), Put16(central, 20), Put16(central, 0), Put16(central, 8), Put16(central, 0), Put16(central, 0);
    Put32(central, 0), Put32(central, 2), Put32(central, zip64 ? 0xFFFFFFFF : static_cast<uint32_t>(c.claimed));
    Put16(central, static_cast<uint32_t>(name.size())), Put16(central, zip64 ? 12 : 0), Put16(central, 0);
    Put16(central, 0), Put16(central, 0), Put32(central, 0), Put32(central, 0);
    central.insert(central.end(), name.begin(), name.end());
    if (zip64) {
      Put16(central, 1), Put16(central, 8);
      Put32(central, static_cast<uint32_t>(c.claimed)), Put32(central, static_cast<uint32_t>(c.claimed >> 32));
    }
    const auto cdOffset = static_cast<uint32_t>(zip.size());
    zip.insert(zip.end(), central.begin(), central.end());
    Put32(zip, 0x06054b50);
    Put16(zip, 0), Put16(zip, 0), Put16(zip, 1), Put16(zip, 1);
    Put32(zip, static_cast<uint32_t>(central.size())), Put32(zip, cdOffset), Put16(zip, 0);
    const std::string path = (root() / "claims.zip").string();
    std::ofstream(path, std::ios::binary | std::ios::trunc)
        .write(reinterpret_cast<const char*>(zip.data()), static_cast<std::streamsize>(zip.size()));
    try {
      ReadBuildGUID(path);
      ADD_FAILURE() << "read an entry whose claimed size cannot be true";
    } catch (const IOException& e) {
      EXPECT_NE(std::string(e.what()).find("compressed bytes"), std::string::npos) << e.what();
    }
  }
}

// Two end records describing different directories: tools that pick different ones would show
// different bytes under the same name, so the archive is refused as damaged.
TEST_F(AppArchiveTest, ConflictingEndRecordsAreRefused) {
  std::vector<uint8_t> zip;
  std::vector<uint32_t> offsets;
  for (const std::string data : {"x-bytes", "y-bytes"}) {
    offsets.push_back(static_cast<uint32_t>(zip.size()));
    const std::string name = "x.txt";
    const uint32_t crc = ZipCrc32(0, reinterpret_cast<const uint8_t*>(data.data()), data.size());
    Put32(zip, 0x04034b50);
    Put16(zip, 10), Put16(zip, 0), Put16(zip, 0), Put16(zip, 0), Put16(zip, 0);
    Put32(zip, crc), Put32(zip, 7), Put32(zip, 7);
    Put16(zip, 5), Put16(zip, 0);
    zip.insert(zip.end(), name.begin(), name.end());
    zip.insert(zip.end(), data.begin(), data.end());
  }
  auto centralFor = [&](int which) {
    std::vector<uint8_t> c;
    const std::string data = which == 0 ? "x-bytes" : "y-bytes";
    Put32(c, 0x02014b50);
    Put16(c, 20), Put16(c, 10), Put16(c, 0), Put16(c, 0), Put16(c, 0), Put16(c, 0);
    Put32(c, ZipCrc32(0, reinterpret_cast<const uint8_t*>(data.data()), data.size())), Put32(c, 7), Put32(c, 7);
    Put16(c, 5), Put16(c, 0), Put16(c, 0), Put16(c, 0), Put16(c, 0), Put32(c, 0), Put32(c, offsets[which]);
    c.insert(c.end(), {'x', '.', 't', 'x', 't'});
    return c;
  };
  auto endRecord = [](uint32_t cdSize, uint32_t cdOffset, uint16_t commentLength) {
    std::vector<uint8_t> e;
    Put32(e, 0x06054b50);
    Put16(e, 0), Put16(e, 0), Put16(e, 1), Put16(e, 1), Put32(e, cdSize), Put32(e, cdOffset), Put16(e, commentLength);
    return e;
  };
  const auto cd1 = centralFor(0), cd2 = centralFor(1);
  const auto cd1Offset = static_cast<uint32_t>(zip.size());
  zip.insert(zip.end(), cd1.begin(), cd1.end());
  const auto cd2Offset = static_cast<uint32_t>(zip.size());
  zip.insert(zip.end(), cd2.begin(), cd2.end());
  const auto second = endRecord(static_cast<uint32_t>(cd2.size()), cd2Offset, 0);
  const std::string path = (root() / "two-ends.zip").string();
  // The first end record's comment holds the second one and runs to the end of the file, or it
  // has no comment and the second one simply follows.
  for (const uint16_t commentLength : {static_cast<uint16_t>(second.size()), uint16_t{0}}) {
    SCOPED_TRACE(commentLength);
    const auto first = endRecord(static_cast<uint32_t>(cd1.size()), cd1Offset, commentLength);
    zip.insert(zip.end(), first.begin(), first.end());
    zip.insert(zip.end(), second.begin(), second.end());
    std::ofstream(path, std::ios::binary | std::ios::trunc)
        .write(reinterpret_cast<const char*>(zip.data()), static_cast<std::streamsize>(zip.size()));
    EXPECT_THROW(base::ZipDirectory::Open(path), IOException);
    zip.resize(zip.size() - 2 * second.size());
  }

  // The same record twice (a copy in the comment) is no conflict.
  const auto plain = endRecord(static_cast<uint32_t>(cd1.size() + cd2.size()), cd1Offset, 22);
  const auto copy = endRecord(static_cast<uint32_t>(cd1.size() + cd2.size()), cd1Offset, 0);
  zip.insert(zip.end(), plain.begin(), plain.end());
  zip.insert(zip.end(), copy.begin(), copy.end());
  std::ofstream(path, std::ios::binary | std::ios::trunc)
      .write(reinterpret_cast<const char*>(zip.data()), static_cast<std::streamsize>(zip.size()));
  EXPECT_EQ(base::ZipDirectory::Open(path)->entries().size(), 1u);
}

}  // namespace
}  // namespace vexa::engine
