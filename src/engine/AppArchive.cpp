/*
 * Maps archive-style paths onto real files and reads entries out of zip archives. A path goes
 * first through SplitArchiveLocation, then OpenArchiveDirectory supplies the archive's directory,
 * sharing parsed ones through a mutex-guarded cache in the current runtime. From there
 * ResolveFileRegion hands out a byte range for the caller to read itself, while ReadArchiveEntry,
 * given archive and entry already split, returns a copy checked against the recorded size and CRC.
 * ReadBuildGUID builds on the latter.
 */
#include "engine/AppArchive.h"

#include <libdeflate.h>
#include <sys/stat.h>
#include <zip.h>

#include <algorithm>
#include <map>
#include <mutex>

#include "base/Exceptions.h"
#include "engine/Runtime.h"

namespace vexa::engine {

namespace {

struct ArchiveCache : RuntimeState {
  struct Item {
    int64_t size;
    int64_t mtimeNs;
    // Shared, so replacing an item leaves a directory already handed out usable.
    std::shared_ptr<const base::ZipDirectory> dir;
  };
  std::mutex mutex;
  std::map<std::string, Item, std::less<>> items;
};

bool IsRegularFile(const std::string& path, struct stat* st) {
  return ::stat(path.c_str(), st) == 0 && S_ISREG(st->st_mode);
}

}  // namespace

// Tries each "!" from the left until the text before it is a regular file. For
// "/d/a!b/x.apk!/assets/c" the first candidate "/d/a" is no file, so the second "!" splits it into
// "/d/a!b/x.apk" and "assets/c".
std::optional<ArchiveLocation> SplitArchiveLocation(std::string_view path) {
  for (size_t bang = path.find('!'); bang != std::string_view::npos; bang = path.find('!', bang + 1)) {
    std::string archive(path.substr(0, bang));
    struct stat st {};
    if (!IsRegularFile(archive, &st)) continue;
    std::string_view entry = path.substr(bang + 1);
    while (!entry.empty() && entry.front() == '/') entry.remove_prefix(1);
    return ArchiveLocation{std::move(archive), std::string(entry)};
  }
  return std::nullopt;
}

std::shared_ptr<const base::ZipDirectory> OpenArchiveDirectory(const std::string& archivePath) {
  struct stat st {};
  if (::stat(archivePath.c_str(), &st) != 0) throw FileNotFoundException("Could not find file '" + archivePath + "'.");
  const int64_t mtimeNs = static_cast<int64_t>(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec;
  Runtime* rt = Runtime::TryCurrent();
  // Without a current runtime there is nowhere to keep the cache, so the directory is parsed on
  // each call.
  if (!rt) return base::ZipDirectory::Open(archivePath);
  auto& cache = rt->State<ArchiveCache>();
  // Held across Open too, so two threads asking for the same archive do not both parse it. The
  // item is replaced only once Open has succeeded.
  std::lock_guard lock(cache.mutex);
  auto it = cache.items.find(archivePath);
  if (it != cache.items.end() && it->second.size == st.st_size && it->second.mtimeNs == mtimeNs) return it->second.dir;
  auto dir = base::ZipDirectory::Open(archivePath);
  cache.items[archivePath] = {static_cast<int64_t>(st.st_size), mtimeNs, dir};
  return dir;
}

FileRegion ResolveFileRegion(const std::string& path, int64_t offset) {
  if (offset < 0) throw ArgumentOutOfRangeException("offset");
  struct stat st {};
  if (IsRegularFile(path, &st)) {
    // An offset equal to the size is allowed and gives an empty region: 100 in a 100-byte file
    // passes, 101 throws.
    if (offset > st.st_size)
      throw IOException("Offset " + std::to_string(offset) + " is past the end of '" + path + "'.");
    return {path, offset, static_cast<int64_t>(st.st_size) - offset};
  }
  auto location = SplitArchiveLocation(path);
  if (!location) throw FileNotFoundException("Could not find file '" + path + "'.");
  auto dir = OpenArchiveDirectory(location->archivePath);
  const base::ZipEntryInfo* entry = dir->Find(location->entryName);
  if (!entry || entry->IsDirectory()) throw FileNotFoundException("Could not find file '" + path + "'.");
  if (!entry->IsStored())
    throw IOException("'" + path + "' is compressed in its archive and cannot be opened in place.");
  if (static_cast<uint64_t>(offset) > entry->size)
    throw IOException("Offset " + std::to_string(offset) + " is past the end of '" + path + "'.");
  // With entry data at 4096, a size of 1000 and offset 24, the region starts at 4120 and is 976
  // bytes long.
  return {location->archivePath, dir->DataOffset(*entry) + offset, static_cast<int64_t>(entry->size) - offset};
}

uint32_t ZipCrc32(uint32_t crc, const uint8_t* data, size_t size) {
  return libdeflate_crc32(crc, data, size);
}

std::optional<std::vector<uint8_t>> ReadArchiveEntry(const std::string& archivePath, std::string_view entryName) {
  auto dir = OpenArchiveDirectory(archivePath);
  const base::ZipEntryInfo* entry = dir->Find(entryName);
  if (!entry || entry->IsDirectory()) return std::nullopt;
  // Checks the local header and that the claimed sizes fit the file before anything is sized
  // by them.
  const int64_t dataOffset = dir->DataOffset(*entry);
  const auto truncated = [&] {
    return IOException("Entry '" + entry->name + "' of '" + archivePath + "' is truncated.");
  };
  std::vector<uint8_t> bytes;
  if (entry->IsStored()) {
    bytes.resize(static_cast<size_t>(entry->size));
    if (dir->ReadAt(dataOffset, bytes.data(), static_cast<int64_t>(bytes.size())) != static_cast<int64_t>(bytes.size()))
      throw truncated();
  } else {
    int err = 0;
    zip_t* za = zip_open(archivePath.c_str(), ZIP_RDONLY, &err);
    if (!za)
      throw IOException("Could not open archive '" + archivePath + "' (libzip error " + std::to_string(err) + ").");
    zip_file_t* zf = zip_fopen_index(za, static_cast<zip_uint64_t>(dir->IndexOf(*entry)), 0);
    if (!zf) {
      // Copied before the discard, because the message belongs to the archive handle.
      std::string why = zip_strerror(za);
      zip_discard(za);
      throw IOException("Could not open entry '" + entry->name + "' of '" + archivePath + "': " + why);
    }
    // The buffer grows with the data that actually arrives, never ahead of it.
    bool failed = false;
    while (bytes.size() < entry->size) {
      const size_t used = bytes.size();
      // Doubles the buffer from 64 KiB up, capped by what is left: a 200000-byte entry is read as
      // 65536, 65536 and 68928 bytes.
      const size_t chunk = static_cast<size_t>(std::min<uint64_t>(entry->size - used, std::max<size_t>(used, 65536)));
      bytes.resize(used + chunk);
      const zip_int64_t n = zip_fread(zf, bytes.data() + used, chunk);
      bytes.resize(used + static_cast<size_t>(std::max<zip_int64_t>(n, 0)));
      if (n < 0) failed = true;
      if (n <= 0 || static_cast<size_t>(n) < chunk) break;
    }
    // Both handles are plain C resources, so they are released before the check below can throw.
    zip_fclose(zf);
    zip_discard(za);
    if (failed || bytes.size() != entry->size) throw truncated();
  }
  if (ZipCrc32(0, bytes.data(), bytes.size()) != entry->crc32)
    throw IOException("Entry '" + entry->name + "' of '" + archivePath + "' is damaged: its CRC-32 does not match.");
  return bytes;
}

std::string ReadBuildGUID(const std::string& archivePath) {
  auto bytes = ReadArchiveEntry(archivePath, kBuildGUIDEntry);
  if (!bytes) return {};
  std::string guid(bytes->begin(), bytes->end());
  while (!guid.empty() && (guid.back() == '\n' || guid.back() == '\r' || guid.back() == ' ')) guid.pop_back();
  return guid;
}

}  // namespace vexa::engine
