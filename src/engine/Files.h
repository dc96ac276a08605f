// Small file helpers of the engine layer shared by every subsystem.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace vexa::engine {

// Writes beside the destination ("<path>.tmp-<pid>-<n>"), flushes, then renames into place.
void WriteFileAtomic(const std::string& path, std::string_view content);
// Free bytes for unprivileged users on the file system holding path (statvfs); -1 on error.
int64_t FreeDiskSpaceBytes(const std::string& path);

}  // namespace vexa::engine
