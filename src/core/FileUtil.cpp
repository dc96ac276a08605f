/*
 * Reads, replaces and deletes whole files and creates parent folders, with no state shared between
 * the calls. Most failures become exceptions that carry the path and the system's error. In the
 * POSIX calls errno is copied before the message is built or the descriptor closed, since either
 * step may change it.
 */
#include "core/FileUtil.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

#include "base/Exceptions.h"
#include "engine/Files.h"
#include "engine/Log.h"

namespace vexa::core {

namespace fs = std::filesystem;

std::string FileUtil::LoadFileText(const std::string& filename) {
  const int fd = ::open(filename.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    const int err = errno;
    if (err == ENOENT) throw vexa::FileNotFoundException("Could not find file '" + filename + "'.");
    if (err == EACCES) throw vexa::UnauthorizedAccessException("Access to the path '" + filename + "' is denied.");
    throw vexa::IOException("Could not open '" + filename + "': " + std::strerror(err), err);
  }
  std::string text;
  struct stat st {};
  // The size is only a hint for the allocation. The loop below reads to the end, so a file that
  // reports zero or grows meanwhile is still read.
  if (::fstat(fd, &st) == 0 && st.st_size > 0) text.reserve(static_cast<size_t>(st.st_size));
  char buffer[64 * 1024];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n == 0) break;
    if (n < 0) {
      // A signal interrupted the call before it read anything, so it is simply repeated.
      if (errno == EINTR) continue;
      const int err = errno;
      ::close(fd);
      throw vexa::IOException("Could not read '" + filename + "': " + std::strerror(err), err);
    }
    text.append(buffer, static_cast<size_t>(n));
  }
  ::close(fd);
  if (text.size() >= 3 && text.compare(0, 3, "\xEF\xBB\xBF") == 0) text.erase(0, 3);
  return text;
}

void FileUtil::SaveFileText(std::string_view content, const std::string& filename) {
  engine::WriteFileAtomic(filename, content);
}

void FileUtil::DeleteFile(const std::string& filename) {
  // A file that is already gone counts as deleted, even if it vanished just before this call.
  if (::unlink(filename.c_str()) != 0 && errno != ENOENT) {
    const int err = errno;
    throw vexa::IOException("Could not delete '" + filename + "': " + std::strerror(err), err);
  }
}

bool FileUtil::EnsureFolder(const std::string& filepath) {
  const fs::path folder = fs::path(filepath).parent_path();
  // A bare "a.txt" has no folder to create, while "x/y/a.txt" needs both x and x/y.
  if (folder.empty()) return true;
  std::error_code ec;
  fs::create_directories(folder, ec);
  if (ec) {
    if (ec == std::errc::permission_denied || ec == std::errc::operation_not_permitted) {
      engine::Log::Error("EnsureFolder failed with UnauthorizedAccessException");
      return false;
    }
    throw vexa::IOException("Could not create folder '" + folder.string() + "': " + ec.message(), ec.value());
  }
  // Looks at the path again; an error in this query gives false and does not throw.
  return fs::is_directory(folder, ec);
}

}  // namespace vexa::core
