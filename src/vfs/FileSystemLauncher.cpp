/*
 * Drives the file system's start-up as a fixed sequence of calls and returns the error flag to the
 * framework; the read-only variant mounts and has no error to report.
 */
#include "vfs/FileSystemLauncher.h"

#include "vfs/InnerPackage.h"
#include "vfs/OuterPackage.h"
#include "vfs/VFileSystem.h"
#include "vfs/VfsState.h"

namespace vexa::vfs {

core::VexaLaunchErrorFlag FileSystemLauncher::Execute() {
  InnerPackage::Init();
  OuterPackage::Init();
  VFileSystem::MoveFile();
  const core::VexaLaunchErrorFlag flag = OuterPackage::ProcessOutPackageContent();
  // The copy runs whatever flag the clean-up returned.
  OuterPackage::CopyFileInner2Outer();
  return flag;
}

core::VexaLaunchErrorFlag ReadOnlyFileSystemLauncher::Execute() {
  InnerPackage::Init();
  detail::SetOuterRoots();
  return core::VexaLaunchErrorFlag::None;
}

void RegisterFileSystemLauncher() {
  core::VexaFramework::AddDefaultLauncher("FileSystemLauncher", [] { return std::make_shared<FileSystemLauncher>(); });
}

}  // namespace vexa::vfs
