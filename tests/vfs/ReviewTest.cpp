/*
 * Packs a hand-made index whose entry count is far too high and checks, in a forked child with
 * limited memory, that mounting still works and the one real file reads back.
 */
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <limits>

#include <flatbuffers/flatbuffers.h>

#include "VFileIndex_generated.h"
#include "VfsFixture.h"
#include "vfs/InnerPackage.h"

namespace vexa::vfs::test {
namespace {

class ReviewTest : public VfsTest {};

// The entry count of an index only sizes the map. A damaged count must not turn into a
// multi-gigabyte allocation: loading is checked in a child whose address space is capped.
TEST_F(ReviewTest, IndexEntryCountDoesNotSizeTheMapBeyondItsEntries) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "sanitizer runtimes reserve more address space than the cap allows";
#else
  flatbuffers::FlatBufferBuilder b;
  std::vector<flatbuffers::Offset<fb::VFileEntryFB>> files{fb::CreateVFileEntryFB(b, b.CreateString("a.txt"), 0, 1)};
  std::vector<flatbuffers::Offset<fb::VFileContentEntryFB>> contents{
      fb::CreateVFileContentEntryFB(b, b.CreateString("_vfileContent0.bytes"), b.CreateVector(files))};
  // One file is listed, yet the count says 2147483647. At 8 bytes per entry, room for that many
  // would take about 16 GiB, four times the cap set below.
  b.Finish(fb::CreateVFileContentFB(b, b.CreateVector(contents), std::numeric_limits<int32_t>::max()));
  pack::PackOptions o;
  // Raw entries are keyed by their full name in the archive, "assets/" included.
  o.rawEntries["assets/_vfileIndexV2.fb"] = {b.GetBufferPointer(), b.GetBufferPointer() + b.GetSize()};
  o.rawEntries["assets/_vfileContent0.bytes"] = {'x'};
  Pack(o);

  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  // The child must leave through _exit on every path, or it would go on running the parent's tests
  // and clean-up.
  if (child == 0) {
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
  // The exit code means something only after a normal exit; a child killed by a signal fails here.
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "1: wrong content, 2: loading the index threw";
#endif
}

}  // namespace
}  // namespace vexa::vfs::test
