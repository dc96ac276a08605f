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
    Put32(zip, 0), Put32(zip, static_cast<uint32_t>(e.data.size())), Put32(zip, static_cast<uint32_t>(e.data.size()));
    Put16(zip, static_cast<uint32_t>(e.name.size())), Put16(zip, 0);
    zip.insert(zip.end(), e.name.begin(), e.name.end());
    zip.insert(zip.end(), e.data.begin(), e.data.end());

    Put32(central, 0x02014b50);
    Put16(central, 20), Put16(central, 10), Put16(central, 0), Put16(central, 0), Put16(central, 0), Put16(central, 0);
    Put32(central, 0), Put32(central, static_cast<uint32_t>(e.data.size())), Put32(central, e.centralSize);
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

}  // namespace
}  // namespace vexa::engine
