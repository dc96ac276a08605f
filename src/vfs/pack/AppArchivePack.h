// Builds app archives the runtime can mount, from a folder of content: what `vexa pack` does,
// as a library so tests of every subsystem can build their fixtures in-process.
//
//   vfs::pack::PackOptions options;
//   options.buildId = "test-build-1";
//   vfs::pack::BuildAppArchive(contentDir, appPath, options);
//
// Layout of the archive:
//   assets/<path>                     every file of the content folder not packed below
//   assets/_vfileIndexV2.fb           the file index of the packed files
//   assets/_vfileContent<N>.bytes     stored content files: packed files back to back
//   assets/VexaSetting/BuildinSetting/FileSystemSettingConfig.json   unless provided
//   assets/VexaSetting/Resources/InApkSetting.json                   unless provided
//   assets/VexaSetting/RedundantFileCheckSumInfoFB  the checksum index (given, or every file)
//   META-INF/vexa.buildguid           the build identifier
// Files below `combineBelow` bytes are packed, except built-in resources (anything inside a
// "Resources/" folder) and the file-system settings, which are read before the index is loaded.
// Nothing is packed when the content's own settings turn `isCombineFile` off. Every entry is
// stored unless its extension is listed in `deflateExtensions`. Entries are written in sorted
// order with fixed times and attributes, so equal input and build id give identical bytes.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "vfs/FileSystemSetting.h"

namespace vexa::vfs::pack {

struct ChecksumRow {
  std::string path;
  std::string md5;
  bool isSubPackage = false;
};

struct PackOptions {
  int64_t combineBelow = 64 * 1024;       // files smaller than this are packed
  int64_t contentSize = 8 * 1024 * 1024;  // upper bound of one content file
  std::optional<VexaObbBuild> obbMode;    // for the generated InApkSetting
  std::string buildId;                    // empty: a fresh random identifier
  // Written as assets/VexaSetting/RedundantFileCheckSumInfoFB (the inner checksum index). When
  // not given, the index lists every content file with its MD5, unless `writeChecksumIndex` is
  // off (an archive without an index, as older builds shipped) or the content has its own.
  std::optional<std::vector<ChecksumRow>> checksumIndex;
  bool writeChecksumIndex = true;
  // Extensions (with the dot, e.g. ".lua") whose plain entries are deflated.
  std::vector<std::string> deflateExtensions;
  // Extra archive entries (full entry names) written as given; they replace generated entries
  // of the same name. Tests use this for damaged or unusual archives.
  std::map<std::string, std::vector<uint8_t>> rawEntries;
  // Entry names stored deflated even when their extension is not listed (rawEntries included).
  std::vector<std::string> deflateEntries;
};

struct PackResult {
  std::string buildId;
  int32_t packedFiles = 0;
  int32_t contentFiles = 0;
  int32_t plainFiles = 0;
};

// Throws vexa::IOException (unreadable content, unwritable output) or vexa::ArgumentException
// (bad options, content that collides with generated entries, or a link in the content folder
// that points out of it or to a folder; links to files inside are packed as those files). The archive is written beside
// `outPath` and renamed into place.
PackResult BuildAppArchive(const std::string& contentDir, const std::string& outPath, const PackOptions& options = {});

// A JSON list of {"path", "md5", "isSubPackage"} objects. Throws FormatException.
std::vector<ChecksumRow> ParseChecksumList(std::string_view json);
// The checksum index file's bytes.
std::vector<uint8_t> BuildChecksumIndex(const std::vector<ChecksumRow>& rows);

struct IndexFile {
  std::string path;
  uint64_t offset = 0;
  uint32_t length = 0;
};
struct IndexContentFile {
  std::string contentFile;
  std::vector<IndexFile> files;
};
// The file index's bytes.
std::vector<uint8_t> BuildFileIndex(const std::vector<IndexContentFile>& contents);

// 32 lowercase hex digits from the system's random source.
std::string NewBuildId();

}  // namespace vexa::vfs::pack
