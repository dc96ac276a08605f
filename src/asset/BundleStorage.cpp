/*
 * Serves bundle files from two plain folders, trying the writable outer one before the shipped
 * inner one. Virtual paths are appended to the roots and nothing is cached, so a file that appears
 * in the outer folder takes over from the next read. Text reads go through the byte reads, which
 * go through the real-path lookup.
 */
#include "asset/BundleStorage.h"

#include <filesystem>
#include <fstream>
#include <iterator>

namespace vexa::asset {

namespace fs = std::filesystem;

namespace {
// An empty root stays empty, so "a/b" remains relative instead of becoming "/a/b".
std::string WithSlash(std::string p) {
  if (!p.empty() && p.back() != '/') p += '/';
  return p;
}
bool IsFile(const std::string& p) {
  std::error_code ec;
  return fs::is_regular_file(p, ec);
}
}  // namespace

FolderBundleStorage::FolderBundleStorage(std::string innerRoot, std::string outerRoot)
    : inner_(WithSlash(std::move(innerRoot))), outer_(WithSlash(std::move(outerRoot))) {}

std::optional<std::vector<uint8_t>> FolderBundleStorage::ReadAllBytes(const std::string& virtualPath) {
  const std::string real = GetRealPath(virtualPath);
  std::ifstream in(real, std::ios::binary);
  // The file check is needed because some platforms let a stream open a directory.
  if (!in || !IsFile(real)) return std::nullopt;
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::optional<std::string> FolderBundleStorage::ReadAllText(const std::string& virtualPath) {
  auto bytes = ReadAllBytes(virtualPath);
  if (!bytes) return std::nullopt;
  return std::string(bytes->begin(), bytes->end());
}

bool FolderBundleStorage::Exists(const std::string& virtualPath) {
  std::error_code ec;
  return fs::exists(outer_ + virtualPath, ec) || fs::exists(inner_ + virtualPath, ec);
}

bool FolderBundleStorage::ExistsFile(const std::string& virtualPath) {
  return IsFile(outer_ + virtualPath) || IsFile(inner_ + virtualPath);
}

std::string FolderBundleStorage::GetRealPath(const std::string& virtualPath) {
  // As the file system: the writable copy when it exists or nothing ships; else the shipped one.
  const std::string outer = outer_ + virtualPath;
  const std::string inner = inner_ + virtualPath;
  return IsFile(outer) || !IsFile(inner) ? outer : inner;
}

std::string FolderBundleStorage::GetOuterRealPath(const std::string& virtualPath) {
  return outer_ + virtualPath;
}

bool FolderBundleStorage::IsInnerPath(const std::string& path) {
  // The root's closing slash keeps siblings out: with root "data/", "database/x" is not inner.
  return path.rfind(inner_, 0) == 0;
}

bool FolderBundleStorage::TryGetFileEntry(const std::string& path, std::string& file, uint64_t& offset) {
  file = path;
  offset = 0;
  return false;
}

}  // namespace vexa::asset
