/*
 * Replaces files through a side file and a rename, so that a reader opening the path finds the old
 * content or the new, not half of it; also reports free disk space. A failed write, flush or
 * rename removes the side file and throws with the errno.
 */
#include "engine/Files.h"

#include <fcntl.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <filesystem>

#include "base/Exceptions.h"

namespace vexa::engine {

void WriteFileAtomic(const std::string& path, std::string_view content) {
  namespace fs = std::filesystem;
  const fs::path dest(path);
  if (dest.has_parent_path()) fs::create_directories(dest.parent_path());
  // Unique per call: two threads replacing the same file must not share one side file.
  static std::atomic<uint64_t> sequence{0};
  const std::string tmp = path + ".tmp-" + std::to_string(::getpid()) + "-" + std::to_string(sequence.fetch_add(1));
  int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) {
    // errno is saved first because building the message may overwrite it.
    const int err = errno;
    throw IOException("Could not create " + tmp + ": " + std::strerror(err), err);
  }
  const char* p = content.data();
  size_t left = content.size();
  while (left > 0) {
    ssize_t n = ::write(fd, p, left);
    if (n < 0) {
      if (errno == EINTR) continue;
      const int err = errno;
      ::close(fd);
      ::unlink(tmp.c_str());
      throw IOException("Could not write " + tmp + ": " + std::strerror(err), err);
    }
    // write() may take fewer bytes than asked: of 10, 4 may go out, leaving 6 for the next round.
    p += n;
    left -= static_cast<size_t>(n);
  }
  // Close even when fsync fails, or the descriptor leaks.
  int err = ::fsync(fd) != 0 ? errno : 0;
  if (::close(fd) != 0 && err == 0) err = errno;
  if (err != 0) {
    ::unlink(tmp.c_str());
    throw IOException("Could not flush " + tmp + ": " + std::strerror(err), err);
  }
  if (::rename(tmp.c_str(), path.c_str()) != 0) {
    const int err = errno;
    ::unlink(tmp.c_str());
    throw IOException("Could not rename " + tmp + " to " + path + ": " + std::strerror(err), err);
  }
}

int64_t FreeDiskSpaceBytes(const std::string& path) {
  struct statvfs st {};
  if (::statvfs(path.c_str(), &st) != 0) return -1;
  // Both factors are widened before multiplying; 1000 blocks of 4096 bytes give 4096000.
  return static_cast<int64_t>(st.f_bavail) * static_cast<int64_t>(st.f_frsize);
}

}  // namespace vexa::engine
