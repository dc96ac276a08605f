// Verification while a download runs. CRC-32 is taken from the receive buffers by the transfer
// itself; MD5 must see the bytes in file order, so a follower thread hashes what the
// connections have stored, segment after segment, and the digest is ready right after the
// last byte. Internal to src/http.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

typedef struct evp_md_ctx_st EVP_MD_CTX;

namespace vexa::http {

// What the transfer publishes about one segment for the follower.
struct SegmentProgress {
  int64_t fileOffset = 0;           // where the segment starts in the data file
  std::atomic<int64_t> length{-1};  // -1: unknown until the transfer ends
  std::atomic<int64_t> flushed{0};  // bytes on disk, contiguous from the segment's start
};

class Md5Follower {
 public:
  Md5Follower(std::string dataPath, std::vector<SegmentProgress*> segments);
  ~Md5Follower();
  Md5Follower(const Md5Follower&) = delete;
  Md5Follower& operator=(const Md5Follower&) = delete;

  void Notify() { cv_.notify_all(); }
  // Call once all data is stored and every segment length is final: the lowercase digest, or
  // none when the data could not be read or the run is aborted.
  std::optional<std::string> Finish(const std::atomic<bool>& abort);

 private:
  bool Step(std::vector<uint8_t>& buf);
  void Loop();

  std::string path_;
  std::vector<SegmentProgress*> segments_;
  size_t ordered_ = 0;  // the segment being hashed
  int64_t hashed_ = 0;  // bytes of it hashed
  int fd_ = -1;
  EVP_MD_CTX* md5_ = nullptr;
  bool failed_ = false;
  std::mutex mutex_;
  std::condition_variable cv_;
  bool cancel_ = false;
  bool finishing_ = false;
  std::thread thread_;
};

// MD5 of bytes handed over in file order: a download of one segment hashes what it stores as
// it stores it, with no second reader.
class StreamMd5 {
 public:
  StreamMd5();
  ~StreamMd5();
  StreamMd5(const StreamMd5&) = delete;
  StreamMd5& operator=(const StreamMd5&) = delete;
  void Update(const void* data, size_t length);
  std::string Finish();  // the lowercase digest

 private:
  EVP_MD_CTX* md5_ = nullptr;
};

std::string HexDigest(const unsigned char* digest, size_t length);

}  // namespace vexa::http
