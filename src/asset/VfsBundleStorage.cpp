// The game's bundle storage: the virtual file system with its inner and outer packages.
#include "asset/BundleStorage.h"
#include "vfs/InnerPackage.h"
#include "vfs/OuterPackage.h"
#include "vfs/VFileSystem.h"

namespace vexa::asset {

namespace {

// Holds no state: each call goes straight to the static functions of the file system or one of its
// packages, so all instances behave alike.
class VfsBundleStorage : public IBundleStorage {
 public:
  std::optional<std::vector<uint8_t>> ReadAllBytes(const std::string& virtualPath) override {
    return vfs::VFileSystem::ReadAllBytes(virtualPath);
  }
  std::optional<std::string> ReadAllText(const std::string& virtualPath) override {
    // Tells a missing file from an empty one: the first gives nullopt, while an existing file
    // gives whatever text was read, even if that is an empty string.
    if (!vfs::VFileSystem::ExistsFile(virtualPath)) return std::nullopt;
    return vfs::VFileSystem::ReadAllText(virtualPath);
  }
  bool Exists(const std::string& virtualPath) override { return vfs::VFileSystem::Exists(virtualPath); }
  bool ExistsFile(const std::string& virtualPath) override { return vfs::VFileSystem::ExistsFile(virtualPath); }
  std::string GetRealPath(const std::string& virtualPath) override {
    return vfs::VFileSystem::GetRealPath(virtualPath);
  }
  std::string GetOuterRealPath(const std::string& virtualPath) override {
    return vfs::OuterPackage::GetRealPath(virtualPath);
  }
  bool IsInnerPath(const std::string& path) override { return vfs::InnerPackage::IsInnerPath(path); }
  bool TryGetFileEntry(const std::string& path, std::string& file, uint64_t& offset) override {
    return vfs::InnerPackage::TryGetFileEntry(path, file, offset);
  }
};

}  // namespace

// Every call makes a new object, owned by the caller through the shared pointer. Since it has no
// state, several can be used side by side.
std::shared_ptr<IBundleStorage> DefaultBundleStorage() {
  return std::make_shared<VfsBundleStorage>();
}

}  // namespace vexa::asset
