#include "http/DownloadVerifier.h"

#include <fcntl.h>
#include <openssl/evp.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>

namespace vexa::http {

std::string HexDigest(const unsigned char* digest, size_t length) {
  static const char* hex = "0123456789abcdef";
  std::string s;
  s.reserve(length * 2);
  for (size_t i = 0; i < length; ++i) {
    s += hex[digest[i] >> 4];
    s += hex[digest[i] & 15];
  }
  return s;
}

StreamMd5::StreamMd5() : md5_(EVP_MD_CTX_new()) {
  EVP_DigestInit_ex(md5_, EVP_md5(), nullptr);
}

StreamMd5::~StreamMd5() {
  EVP_MD_CTX_free(md5_);
}

void StreamMd5::Update(const void* data, size_t length) {
  EVP_DigestUpdate(md5_, data, length);
}

std::string StreamMd5::Finish() {
  unsigned char d[EVP_MAX_MD_SIZE];
  unsigned len = 0;
  EVP_DigestFinal_ex(md5_, d, &len);
  return HexDigest(d, len);
}

Md5Follower::Md5Follower(std::string dataPath, std::vector<SegmentProgress*> segments)
    : path_(std::move(dataPath)), segments_(std::move(segments)) {
  md5_ = EVP_MD_CTX_new();
  EVP_DigestInit_ex(md5_, EVP_md5(), nullptr);
  thread_ = std::thread([this] { Loop(); });
}

Md5Follower::~Md5Follower() {
  {
    std::lock_guard lock(mutex_);
    cancel_ = true;
  }
  cv_.notify_all();
  if (thread_.joinable()) thread_.join();
  if (fd_ >= 0) ::close(fd_);
  EVP_MD_CTX_free(md5_);
}

std::optional<std::string> Md5Follower::Finish(const std::atomic<bool>& abort) {
  {
    std::lock_guard lock(mutex_);
    finishing_ = true;
  }
  cv_.notify_all();
  thread_.join();
  if (failed_ || abort.load() || ordered_ < segments_.size()) return std::nullopt;
  unsigned char d[EVP_MAX_MD_SIZE];
  unsigned len = 0;
  EVP_DigestFinal_ex(md5_, d, &len);
  return HexDigest(d, len);
}

// Hashes what the current segment has stored beyond what was hashed; returns whether it did
// anything. Moves to the next segment once one is complete.
bool Md5Follower::Step(std::vector<uint8_t>& buf) {
  while (ordered_ < segments_.size()) {
    SegmentProgress& seg = *segments_[ordered_];
    const int64_t len = seg.length.load(std::memory_order_acquire);
    const int64_t avail = seg.flushed.load(std::memory_order_acquire) - hashed_;
    if (avail <= 0) {
      if (len >= 0 && hashed_ >= len) {
        ++ordered_;
        hashed_ = 0;
        continue;
      }
      return false;
    }
    if (fd_ < 0) {
      fd_ = ::open(path_.c_str(), O_RDONLY | O_CLOEXEC);
      if (fd_ < 0) {
        failed_ = true;
        return false;
      }
    }
    const size_t want = static_cast<size_t>(std::min<int64_t>(avail, static_cast<int64_t>(buf.size())));
    const ssize_t n = ::pread(fd_, buf.data(), want, seg.fileOffset + hashed_);
    if (n <= 0) {
      if (n < 0 && errno == EINTR) return true;
      failed_ = true;
      return false;
    }
    EVP_DigestUpdate(md5_, buf.data(), static_cast<size_t>(n));
    hashed_ += n;
    return true;
  }
  return false;
}

void Md5Follower::Loop() {
  std::vector<uint8_t> buf(1 << 20);
  while (!failed_) {
    if (Step(buf)) continue;
    std::unique_lock lock(mutex_);
    if (cancel_) break;
    if (finishing_) {
      // Everything is stored now: one more sweep picks up the tail, then stop.
      lock.unlock();
      while (!failed_ && Step(buf)) {
      }
      break;
    }
    cv_.wait_for(lock, std::chrono::milliseconds(20));
  }
}

}  // namespace vexa::http
