/*
 * Parses a zip archive's central directory into a table of entries and later finds where an
 * entry's data begins. Open works from the back of the file: it finds the end record in the tail,
 * takes the directory's place and size from it, or from the zip64 records when those fields are
 * saturated, and turns the directory's headers into entries plus a name index. DataOffset reads an
 * entry's local header on first use and caches the result. Both go through ReadAt, which loops
 * over positioned reads on one descriptor.
 */
#include "base/ZipDirectory.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>

#include "base/Exceptions.h"

namespace vexa::base {

namespace {

// Signatures as U32 reads them, lowest byte first: 0x04034b50 is the bytes 'P' 'K' 3 4 in the
// file.
constexpr uint32_t kLocalHeaderSig = 0x04034b50;
constexpr uint32_t kCentralHeaderSig = 0x02014b50;
constexpr uint32_t kEndSig = 0x06054b50;
constexpr uint32_t kZip64EndSig = 0x06064b50;
constexpr uint32_t kZip64LocatorSig = 0x07064b50;
// Sizes of the fixed parts only; names, extra fields and comments follow them with lengths given
// in the record.
constexpr size_t kEndSize = 22;
constexpr size_t kCentralHeaderSize = 46;
constexpr size_t kLocalHeaderSize = 30;
constexpr uint16_t kDeflated = 8;
// DataOffset adds 1024 bytes of slack to this ratio, so 10 compressed bytes may claim at most
// 11344.
constexpr uint64_t kMaxDeflateRatio = 1032;

// Zip fields are little-endian and unaligned, so they are put together byte by byte; the caller
// checks that the bytes exist.
uint16_t U16(const uint8_t* p) {
  return static_cast<uint16_t>(p[0] | (p[1] << 8));
}
uint32_t U32(const uint8_t* p) {
  // The top byte is cast before the shift, since 0x80 or more would not fit a signed int.
  return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<uint32_t>(p[3]) << 24);
}
uint64_t U64(const uint8_t* p) {
  return U32(p) | (static_cast<uint64_t>(U32(p + 4)) << 32);
}

}  // namespace

ZipDirectory::~ZipDirectory() {
  if (fd_ >= 0) ::close(fd_);
}

// Returns fewer than count bytes only when the file ends first, so callers compare the result with
// what they asked for. pread leaves the descriptor's file position alone, which lets threads share
// it.
int64_t ZipDirectory::ReadAt(int64_t offset, uint8_t* buffer, int64_t count) const {
  int64_t done = 0;
  while (done < count) {
    const ssize_t n = ::pread(fd_, buffer + done, static_cast<size_t>(count - done), offset + done);
    if (n < 0) {
      if (errno == EINTR) continue;
      throw IOException("Read of '" + path_ + "' failed: " + std::strerror(errno));
    }
    if (n == 0) break;
    done += n;
  }
  return done;
}

std::shared_ptr<const ZipDirectory> ZipDirectory::Open(const std::string& path) {
  // From here on the destructor closes the descriptor when a check below throws.
  std::shared_ptr<ZipDirectory> dir(new ZipDirectory());
  dir->path_ = path;
  dir->fd_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (dir->fd_ < 0) {
    if (errno == ENOENT) throw FileNotFoundException("Could not find file '" + path + "'.");
    throw IOException("Could not open file '" + path + "': " + std::strerror(errno));
  }
  struct stat st {};
  // A directory also opens read-only, so the type is checked before st_size is used.
  if (::fstat(dir->fd_, &st) != 0 || !S_ISREG(st.st_mode)) throw IOException("'" + path + "' is not a regular file.");
  dir->fileSize_ = st.st_size;
  auto damaged = [&](const std::string& what) {
    return IOException("'" + path + "' is not a valid zip archive: " + what);
  };

  // The end record sits in the last 22 bytes plus an archive comment of at most 65535 bytes.
  const int64_t tailSize = std::min<int64_t>(dir->fileSize_, kEndSize + 65535);
  std::vector<uint8_t> tail(static_cast<size_t>(tailSize));
  if (dir->ReadAt(dir->fileSize_ - tailSize, tail.data(), tailSize) != tailSize) throw damaged("short read");
  int64_t endPos = -1;
  // Searches backwards for a signature whose comment fits in the tail. In a 100-byte file with a
  // 10-byte comment the record is at 68, as 68 + 22 + 10 = 100. Below 22 bytes the loop never
  // runs.
  for (int64_t i = tailSize - static_cast<int64_t>(kEndSize); i >= 0; --i) {
    if (U32(&tail[i]) == kEndSig && i + static_cast<int64_t>(kEndSize) + U16(&tail[i + 20]) <= tailSize) {
      endPos = i;
      break;
    }
  }
  if (endPos < 0) throw damaged("no end of central directory record");
  // Readers disagree on which of several end records counts (the zip library takes the first
  // that describes a directory, we the last), so the same archive would show different files to
  // different tools. An earlier record that describes another directory, one that starts with a
  // central header inside the file, makes the archive ambiguous: refused as damaged. (A zip file
  // stored near the end carries an end record too, but its offsets do not fit this file.)
  for (int64_t i = endPos - 1; i >= 0; --i) {
    if (U32(&tail[i]) != kEndSig || i + static_cast<int64_t>(kEndSize) + U16(&tail[i + 20]) > tailSize) continue;
    // These 16 bytes hold the disk numbers, entry counts, directory size and offset; when equal,
    // both records describe the same directory.
    if (std::memcmp(&tail[i + 4], &tail[endPos + 4], 16) == 0) continue;
    const uint64_t otherSize = U32(&tail[i + 12]), otherOffset = U32(&tail[i + 16]);
    uint8_t sig[4];
    if (otherOffset > static_cast<uint64_t>(dir->fileSize_) || otherSize < kCentralHeaderSize ||
        otherSize > static_cast<uint64_t>(dir->fileSize_) - otherOffset ||
        dir->ReadAt(static_cast<int64_t>(otherOffset), sig, 4) != 4 || U32(sig) != kCentralHeaderSig)
      continue;
    throw damaged("two end records describe different central directories");
  }
  const uint8_t* end = &tail[endPos];
  uint64_t count = U16(end + 10);
  uint64_t cdSize = U32(end + 12);
  uint64_t cdOffset = U32(end + 16);
  const int64_t endAbs = dir->fileSize_ - tailSize + endPos;
  // A saturated field means the real value is in the zip64 end record, found through the 20-byte
  // locator directly before the end record.
  if (count == 0xFFFF || cdSize == 0xFFFFFFFF || cdOffset == 0xFFFFFFFF) {
    uint8_t loc[20];
    if (endAbs < 20 || dir->ReadAt(endAbs - 20, loc, 20) != 20 || U32(loc) != kZip64LocatorSig)
      throw damaged("missing zip64 locator");
    const uint64_t z64 = U64(loc + 8);
    uint8_t rec[56];
    if (z64 > static_cast<uint64_t>(dir->fileSize_) - 56 || dir->ReadAt(static_cast<int64_t>(z64), rec, 56) != 56 ||
        U32(rec) != kZip64EndSig)
      throw damaged("bad zip64 end record");
    count = U64(rec + 32);
    cdSize = U64(rec + 40);
    cdOffset = U64(rec + 48);
  }
  // Subtracting from the file size, instead of adding offset and size, keeps huge 64-bit values
  // from wrapping past the check.
  if (cdOffset > static_cast<uint64_t>(dir->fileSize_) || cdSize > static_cast<uint64_t>(dir->fileSize_) - cdOffset)
    throw damaged("central directory out of bounds");
  // Each central record takes at least 46 bytes, which bounds a lying entry count.
  if (count > cdSize / kCentralHeaderSize) throw damaged("entry count exceeds the central directory");

  std::vector<uint8_t> cd(static_cast<size_t>(cdSize));
  if (dir->ReadAt(static_cast<int64_t>(cdOffset), cd.data(), static_cast<int64_t>(cdSize)) !=
      static_cast<int64_t>(cdSize))
    throw damaged("short central directory");
  dir->entries_.reserve(static_cast<size_t>(count));
  size_t pos = 0;
  for (uint64_t i = 0; i < count; ++i) {
    if (pos + kCentralHeaderSize > cd.size() || U32(&cd[pos]) != kCentralHeaderSig) throw damaged("bad central header");
    const uint8_t* h = &cd[pos];
    const size_t nameLen = U16(h + 28), extraLen = U16(h + 30), commentLen = U16(h + 32);
    if (pos + kCentralHeaderSize + nameLen + extraLen + commentLen > cd.size())
      throw damaged("central header overruns");
    ZipEntryInfo e;
    e.method = U16(h + 10);
    e.crc32 = U32(h + 16);
    e.compressedSize = U32(h + 20);
    e.size = U32(h + 24);
    e.localHeaderOffset = U32(h + 42);
    e.name.assign(reinterpret_cast<const char*>(h + kCentralHeaderSize), nameLen);
    // Zip64 extra field: 64-bit values for exactly the fields saturated above, in this order.
    const uint8_t* x = h + kCentralHeaderSize + nameLen;
    const uint8_t* xEnd = x + extraLen;
    // A block that overruns the extra field ends the scan without an error, and the 32-bit values
    // stay.
    while (x + 4 <= xEnd) {
      const uint16_t id = U16(x), len = U16(x + 2);
      if (x + 4 + len > xEnd) break;
      if (id == 0x0001) {
        const uint8_t* v = x + 4;
        const uint8_t* vEnd = v + len;
        // An unsaturated field has no value here, so v must not move for it. With size and offset
        // saturated but not compressedSize, size takes the first 8 bytes and the offset the next
        // 8.
        auto take = [&](uint64_t& field) {
          if (field != 0xFFFFFFFF) return;
          if (v + 8 > vEnd) throw damaged("short zip64 extra field");
          field = U64(v);
          v += 8;
        };
        take(e.size);
        take(e.compressedSize);
        take(e.localHeaderOffset);
      }
      x += 4 + len;
    }
    dir->entries_.push_back(std::move(e));
    pos += kCentralHeaderSize + nameLen + extraLen + commentLen;
  }
  dir->byName_.reserve(dir->entries_.size());
  // The keys are views into the names in entries_, so the index is built only once that vector has
  // stopped growing. Assignment lets a later duplicate win.
  for (uint32_t i = 0; i < dir->entries_.size(); ++i) dir->byName_[dir->entries_[i].name] = i;
  dir->dataOffsets_ = std::make_unique<std::atomic<int64_t>[]>(dir->entries_.size());
  // -1 marks an offset not yet resolved.
  for (size_t i = 0; i < dir->entries_.size(); ++i) dir->dataOffsets_[i].store(-1, std::memory_order_relaxed);
  return dir;
}

const ZipEntryInfo* ZipDirectory::Find(std::string_view name) const {
  auto it = byName_.find(name);
  return it == byName_.end() ? nullptr : &entries_[it->second];
}

// The entry must be an element of entries_, not a copy, because IndexOf subtracts addresses.
// Threads racing here compute the same number and publish nothing else through it, so relaxed
// ordering is enough.
int64_t ZipDirectory::DataOffset(const ZipEntryInfo& entry) const {
  const size_t index = static_cast<size_t>(IndexOf(entry));
  const int64_t cached = dataOffsets_[index].load(std::memory_order_relaxed);
  if (cached >= 0) return cached;
  auto damaged = [&](const std::string& what) {
    return IOException("'" + path_ + "' entry '" + entry.name + "' is damaged: " + what);
  };
  uint8_t h[kLocalHeaderSize];
  if (entry.localHeaderOffset > static_cast<uint64_t>(fileSize_) ||
      ReadAt(static_cast<int64_t>(entry.localHeaderOffset), h, kLocalHeaderSize) !=
          static_cast<int64_t>(kLocalHeaderSize) ||
      U32(h) != kLocalHeaderSig)
    throw damaged("bad local header");
  // Stored data is exactly compressedSize bytes; a larger size would be served from what follows.
  if (entry.IsStored() && entry.size != entry.compressedSize) throw damaged("stored sizes disagree");
  // Deflate cannot expand data more than about 1032 times: a larger claim is a lie that would
  // size buffers far beyond what the archive holds.
  if (entry.method == kDeflated && entry.size > entry.compressedSize * kMaxDeflateRatio + 1024)
    throw damaged("its size of " + std::to_string(entry.size) + " bytes cannot come from " +
                  std::to_string(entry.compressedSize) + " compressed bytes");
  // The lengths come from the local header, whose extra field may differ from the central one. A
  // header at 0 with an 8-byte name and no extra field puts the data at 38.
  const uint64_t data = entry.localHeaderOffset + kLocalHeaderSize + U16(h + 26) + U16(h + 28);
  if (data > static_cast<uint64_t>(fileSize_) || entry.compressedSize > static_cast<uint64_t>(fileSize_) - data)
    throw damaged("data runs past the end of the archive");
  dataOffsets_[index].store(static_cast<int64_t>(data), std::memory_order_relaxed);
  return static_cast<int64_t>(data);
}

}  // namespace vexa::base
