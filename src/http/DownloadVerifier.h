// Verification while a download runs. CRC-32 is taken from the receive buffers by the transfer
// itself; MD5 must see the bytes in file order, so a follower thread hashes the segments one
// after the other and the digest is ready right after the last byte. With a writer, blocks
// near the hash's position are held in memory until hashed; what the hash does not hold it
// reads back from the data file. Internal to src/http.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "http/DataWriter.h"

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
  // windowBytes: how far ahead of the hash received blocks are held for it; 0 holds none.
  // wake is called from the hash's thread when paused connections should be looked at.
  Md5Follower(std::string dataPath, std::vector<SegmentProgress*> segments, int64_t windowBytes = 0,
              std::function<void()> wake = {});
  ~Md5Follower();
  Md5Follower(const Md5Follower&) = delete;
  Md5Follower& operator=(const Md5Follower&) = delete;

  // More of a segment is on disk.
  void Notify();
  // Call once all data is stored and every segment length is final: the lowercase digest, or
  // none when the data could not be read or the run is aborted.
  std::optional<std::string> Finish(const std::atomic<bool>& abort);

  // ---- blocks held in memory (the writer must outlive the follower) ----
  // Blocks the follower may hold at once.
  size_t HoldLimit(size_t blockBytes) const;
  // Takes a block just handed to the writer with one hold, for the bytes at fileOffset: kept
  // while it is near the hash, else let go at once (the hash reads those bytes back).
  void Offer(DataWriter& writer, DataWriter::Block* block, int64_t fileOffset, size_t size);

  // ---- pacing: a transfer faster than the hash waits rather than run out of the window ----
  // Whether a connection whose next byte goes to nextOffset pauses now; counts it as paused.
  bool ShouldPause(int64_t nextOffset);
  // For every paused connection, once per pass: whether it goes on now (then call Resumed),
  // else it is noted as still paused.
  void ResumePassStarts();
  bool MayResume(int64_t nextOffset) const;
  void StillPaused(int64_t nextOffset);
  void Resumed();

  int64_t BytesReadBack() const { return readBack_.load(std::memory_order_relaxed); }

 private:
  struct Piece {
    DataWriter* writer = nullptr;
    DataWriter::Block* block = nullptr;
    size_t size = 0;
  };
  bool Step(std::vector<uint8_t>& buf);
  bool HasWork() const;
  void Loop();
  void MaybeWake(bool waiting);
  void LetGo(std::vector<Piece>& pieces);

  std::string path_;
  std::vector<SegmentProgress*> segments_;
  const int64_t window_;
  size_t ordered_ = 0;  // the segment being hashed
  int64_t hashed_ = 0;  // bytes of it hashed
  int fd_ = -1;
  EVP_MD_CTX* md5_ = nullptr;
  bool failed_ = false;
  std::mutex mutex_;
  std::condition_variable cv_;
  bool cancel_ = false;
  bool finishing_ = false;
  std::map<int64_t, Piece> pieces_;  // held blocks by file offset; guarded by mutex_

  std::atomic<int64_t> position_{0};     // file offset of the next byte to hash
  std::atomic<bool> waiting_{false};     // nothing to hash at the position
  std::atomic<bool> catchingUp_{false};  // reading what an earlier run stored
  std::vector<int64_t> resumed_;         // per segment, what was on disk at the start
  std::atomic<int> paused_{0};
  std::atomic<int64_t> resumeAt_{INT64_MAX};
  std::atomic<bool> woke_{false};
  const std::function<void()> wake_;
  std::atomic<int64_t> readBack_{0};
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
