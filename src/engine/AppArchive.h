// The app archive as the engine sees it: "archive!/entry" locations (the streaming-assets path of
// a headless app is "<app archive>!/assets"), stored entries opened as plain files at a byte
// offset, whole-entry reads and the build identifier the archive carries.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/ZipDirectory.h"

namespace vexa::engine {

// Archive entry holding the build identifier, outside the "assets/" tree.
inline constexpr const char* kBuildGUIDEntry = "META-INF/vexa.buildguid";

struct ArchiveLocation {
  std::string archivePath;
  std::string entryName;  // without a leading "/"
};

// Splits "x.apk!/assets/a" (or "x.apk!assets/a") at the first "!" that follows an existing
// regular file. None for a path that names no archive entry.
std::optional<ArchiveLocation> SplitArchiveLocation(std::string_view path);

// A byte range of a plain file.
struct FileRegion {
  std::string filePath;
  int64_t offset = 0;
  int64_t length = 0;
};

// Resolves a plain file, or a stored entry given as an archive location, plus a byte offset
// inside it, to the region of a plain file that holds those bytes. Throws FileNotFoundException
// for a missing file or entry, IOException for a compressed entry or an offset past the end.
FileRegion ResolveFileRegion(const std::string& path, int64_t offset = 0);

// The central directory of an archive, cached for the current runtime (re-read when the file's
// size or modification time changes). Throws as ZipDirectory::Open.
std::shared_ptr<const base::ZipDirectory> OpenArchiveDirectory(const std::string& archivePath);

// The bytes of one entry, stored or deflated; none when the archive lacks it. Throws
// IOException for a damaged entry or archive (sizes the file cannot hold, a CRC-32 mismatch).
std::optional<std::vector<uint8_t>> ReadArchiveEntry(const std::string& archivePath, std::string_view entryName);

// CRC-32 as zip archives record it, continued from `crc` (0 to start).
uint32_t ZipCrc32(uint32_t crc, const uint8_t* data, size_t size);

// The build identifier stored in the archive; empty when the archive carries none.
std::string ReadBuildGUID(const std::string& archivePath);

}  // namespace vexa::engine
