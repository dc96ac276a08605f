// Builds patches at content time: the archive of files changed or added between two content
// folders (with the new checksum index) and the control file of the source version, placed in
// a content-server folder so that the versions form a chain. What `vexa patch` does.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "hotfix/HotfixData.h"

namespace vexa::hotfix::pack {

struct PatchOptions {
  std::string fromVersion;
  std::string toVersion;
  HotFixType type = HotFixType::Force;
  std::string openTime;
  std::string channel;
  // Deflate level of the archive entries.
  int compressionLevel = 6;
};

struct PatchResult {
  std::string archivePath;  // inside the content folder
  std::string patchPath;    // relative to the server base
  std::string controlPath;  // the source version's control file
  std::string md5;
  int64_t size = 0;
  int64_t contentSize = 0;
  size_t changedFiles = 0;
  HFPatchConfigData entry;
};

// Throws vexa::IOException / ArgumentException with the reason.
PatchResult BuildPatch(const std::string& oldDir, const std::string& newDir, const std::string& cdnDir,
                       const PatchOptions& options);

// A zip archive of (entry name, content) pairs, deflated; for tests and tools.
void WriteZipArchive(const std::string& path, const std::vector<std::pair<std::string, std::string>>& entries,
                     int compressionLevel = 6);

}  // namespace vexa::hotfix::pack
