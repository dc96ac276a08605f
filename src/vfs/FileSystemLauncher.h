// The framework's launcher that mounts the file system at start-up: the inner package, the
// outer package, the deferred moves, the clean-up after app updates and the once-per-build copy.
#pragma once

#include "core/VexaFramework.h"

namespace vexa::vfs {

class FileSystemLauncher : public core::ILauncher {
 public:
  core::VexaLaunchErrorFlag Execute() override;
};

// Mounts the inner package and points the outer package at its folder, and nothing else: no
// deferred moves, no clean-up, no copy, no folder created. For tools that only read.
class ReadOnlyFileSystemLauncher : public core::ILauncher {
 public:
  core::VexaLaunchErrorFlag Execute() override;
};

// Makes the launcher a default of every runtime created afterwards. Idempotent; tools and tests
// call it before the framework starts.
void RegisterFileSystemLauncher();

}  // namespace vexa::vfs
