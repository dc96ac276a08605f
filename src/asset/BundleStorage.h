// Where the bundle index files and bundle files are found. In the game this is the virtual
// file system (shipped package shadowed by the writable folder); tools and tests may use two
// plain folders instead.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace vexa::asset {

class IBundleStorage {
 public:
  virtual ~IBundleStorage() = default;
  // Whole content of a virtual path; nullopt when it exists nowhere.
  virtual std::optional<std::vector<uint8_t>> ReadAllBytes(const std::string& virtualPath) = 0;
  virtual std::optional<std::string> ReadAllText(const std::string& virtualPath) = 0;
  virtual bool Exists(const std::string& virtualPath) = 0;
  virtual bool ExistsFile(const std::string& virtualPath) = 0;
  // Real location of a virtual path: the writable copy when it exists, else the shipped one
  // (an inner location, which may be "<archive>!/<entry>").
  virtual std::string GetRealPath(const std::string& virtualPath) = 0;
  // Real path in the writable folder, where downloads are written.
  virtual std::string GetOuterRealPath(const std::string& virtualPath) = 0;
  virtual bool IsInnerPath(const std::string& path) = 0;
  // The real file and byte offset where a packed file given by its inner location starts;
  // false (file = path, offset 0) when it is not packed.
  virtual bool TryGetFileEntry(const std::string& path, std::string& file, uint64_t& offset) = 0;
};

// Two plain folders: a read-only "inner" one and a writable "outer" one that shadows it.
class FolderBundleStorage : public IBundleStorage {
 public:
  FolderBundleStorage(std::string innerRoot, std::string outerRoot);
  std::optional<std::vector<uint8_t>> ReadAllBytes(const std::string& virtualPath) override;
  std::optional<std::string> ReadAllText(const std::string& virtualPath) override;
  bool Exists(const std::string& virtualPath) override;
  bool ExistsFile(const std::string& virtualPath) override;
  std::string GetRealPath(const std::string& virtualPath) override;
  std::string GetOuterRealPath(const std::string& virtualPath) override;
  bool IsInnerPath(const std::string& path) override;
  bool TryGetFileEntry(const std::string& path, std::string& file, uint64_t& offset) override;

 private:
  std::string inner_;  // ends with "/"
  std::string outer_;  // ends with "/"
};

}  // namespace vexa::asset

namespace vexa::asset {
// The storage used when none was set: the runtime's virtual file system.
std::shared_ptr<IBundleStorage> DefaultBundleStorage();
}  // namespace vexa::asset
