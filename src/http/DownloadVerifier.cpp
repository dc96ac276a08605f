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

Md5Follower::Md5Follower(std::string dataPath, std::vector<SegmentProgress*> segments, int64_t windowBytes,
                         std::function<void()> wake)
    : path_(std::move(dataPath)),
      segments_(std::move(segments)),
      window_(std::max<int64_t>(0, windowBytes)),
      wake_(std::move(wake)) {
  md5_ = EVP_MD_CTX_new();
  EVP_DigestInit_ex(md5_, EVP_md5(), nullptr);
  if (!segments_.empty()) position_.store(segments_[0]->fileOffset);
  for (const SegmentProgress* seg : segments_) resumed_.push_back(seg->flushed.load());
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

size_t Md5Follower::HoldLimit(size_t blockBytes) const {
  if (window_ == 0 || blockBytes == 0) return 0;
  // The window, plus what connections pausing at its edge still deliver.
  return static_cast<size_t>((window_ + static_cast<int64_t>(blockBytes) - 1) / static_cast<int64_t>(blockBytes)) + 4;
}

void Md5Follower::Offer(DataWriter& writer, DataWriter::Block* block, int64_t fileOffset, size_t size) {
  Piece dropped{&writer, block, size};
  {
    std::lock_guard lock(mutex_);
    const size_t limit = HoldLimit(writer.BlockBytes());
    const bool behind = fileOffset + static_cast<int64_t>(size) <= position_.load();
    if (!behind && !cancel_ && limit > 0 && !pieces_.contains(fileOffset)) {
      if (pieces_.size() >= limit && std::prev(pieces_.end())->first > fileOffset) {
        // Nearer the hash than the farthest held block: that one is read back instead.
        dropped = std::prev(pieces_.end())->second;
        pieces_.erase(std::prev(pieces_.end()));
      }
      if (pieces_.size() < limit) {
        pieces_.emplace(fileOffset, Piece{&writer, block, size});
        if (dropped.block == block) dropped = {};
      }
    }
  }
  if (dropped.block) dropped.writer->Unhold(dropped.block);
  if (waiting_.load()) cv_.notify_all();
}

void Md5Follower::LetGo(std::vector<Piece>& pieces) {
  for (Piece& p : pieces) p.writer->Unhold(p.block);
  pieces.clear();
}

// Only a hash busy with this run's bytes holds connections back: one waiting for data, or
// reading what an earlier run left, is not what limits the transfer. The connection counts as
// paused before it looks at the hash, and the hash marks itself waiting before it counts
// paused connections: one of the two always sees the other.
bool Md5Follower::ShouldPause(int64_t nextOffset) {
  if (window_ == 0) return false;
  paused_.fetch_add(1);
  if (!waiting_.load() && !catchingUp_.load() && nextOffset >= position_.load() + window_) {
    StillPaused(nextOffset);
    return true;
  }
  paused_.fetch_sub(1);
  return false;
}

void Md5Follower::ResumePassStarts() {
  woke_.store(false);
  resumeAt_.store(INT64_MAX);
}

// Half the window is free again (or the hash no longer holds connections back).
bool Md5Follower::MayResume(int64_t nextOffset) const {
  return waiting_.load() || catchingUp_.load() || nextOffset - window_ / 2 <= position_.load();
}

void Md5Follower::StillPaused(int64_t nextOffset) {
  const int64_t at = nextOffset - window_ / 2;
  if (at < resumeAt_.load()) resumeAt_.store(at);
}

void Md5Follower::Resumed() {
  paused_.fetch_sub(1);
}

void Md5Follower::MaybeWake(bool waiting) {
  if (!wake_ || paused_.load() == 0) return;
  if (!waiting && !catchingUp_.load() && position_.load() < resumeAt_.load()) return;
  if (!woke_.exchange(true)) wake_();
}

// Hashes what is next at the position: a held block, else what the segment has stored beyond
// what was hashed. Returns whether it did anything; moves to the next segment once one is
// complete.
bool Md5Follower::Step(std::vector<uint8_t>& buf) {
  std::vector<Piece> stale;
  while (ordered_ < segments_.size()) {
    SegmentProgress& seg = *segments_[ordered_];
    const int64_t len = seg.length.load(std::memory_order_acquire);
    if (len >= 0 && hashed_ >= len) {
      ++ordered_;
      hashed_ = 0;
      if (ordered_ < segments_.size()) position_.store(segments_[ordered_]->fileOffset);
      continue;
    }
    const int64_t at = seg.fileOffset + hashed_;
    Piece piece;
    int64_t pieceOffset = 0;
    int64_t nextHeld = INT64_MAX;
    {
      std::lock_guard lock(mutex_);
      while (!pieces_.empty() && pieces_.begin()->first + static_cast<int64_t>(pieces_.begin()->second.size) <= at) {
        stale.push_back(pieces_.begin()->second);
        pieces_.erase(pieces_.begin());
      }
      if (!pieces_.empty() && pieces_.begin()->first <= at) {
        pieceOffset = pieces_.begin()->first;
        piece = pieces_.begin()->second;
        pieces_.erase(pieces_.begin());
      } else if (!pieces_.empty()) {
        nextHeld = pieces_.begin()->first;
      }
    }
    LetGo(stale);
    catchingUp_.store(!piece.block && hashed_ < resumed_[ordered_]);
    if (piece.block) {
      const size_t skip = static_cast<size_t>(at - pieceOffset);
      EVP_DigestUpdate(md5_, piece.block->data.get() + skip, piece.size - skip);
      hashed_ += static_cast<int64_t>(piece.size - skip);
      piece.writer->Unhold(piece.block);
      position_.store(seg.fileOffset + hashed_);
      return true;
    }
    const int64_t avail = seg.flushed.load(std::memory_order_acquire) - hashed_;
    if (avail <= 0) return false;
    if (fd_ < 0) {
      fd_ = ::open(path_.c_str(), O_RDONLY | O_CLOEXEC);
      if (fd_ < 0) {
        failed_ = true;
        return false;
      }
    }
    const size_t want =
        static_cast<size_t>(std::min({avail, static_cast<int64_t>(buf.size()), std::max<int64_t>(1, nextHeld - at)}));
    const ssize_t n = ::pread(fd_, buf.data(), want, seg.fileOffset + hashed_);
    if (n <= 0) {
      if (n < 0 && errno == EINTR) return true;
      failed_ = true;
      return false;
    }
    EVP_DigestUpdate(md5_, buf.data(), static_cast<size_t>(n));
    hashed_ += n;
    readBack_.fetch_add(n, std::memory_order_relaxed);
    position_.store(seg.fileOffset + hashed_);
    return true;
  }
  return false;
}

// Under the mutex, right before the hash waits: whatever arrived since its last step.
bool Md5Follower::HasWork() const {
  if (ordered_ >= segments_.size()) return false;
  const SegmentProgress& seg = *segments_[ordered_];
  const int64_t len = seg.length.load(std::memory_order_acquire);
  if ((len >= 0 && hashed_ >= len) || seg.flushed.load() > hashed_) return true;
  return !pieces_.empty() && pieces_.begin()->first <= seg.fileOffset + hashed_;
}

// The writer publishes, then looks whether the hash waits; the hash marks itself waiting, then
// looks at what was published: one of the two always sees the other.
void Md5Follower::Notify() {
  std::atomic_thread_fence(std::memory_order_seq_cst);
  if (!waiting_.load()) return;
  { std::lock_guard lock(mutex_); }  // the hash is either before its last look or in its wait
  cv_.notify_all();
}

void Md5Follower::Loop() {
  std::vector<uint8_t> buf(1 << 20);
  while (!failed_) {
    if (Step(buf)) {
      waiting_.store(false);
      MaybeWake(false);
      continue;
    }
    waiting_.store(true);
    std::atomic_thread_fence(std::memory_order_seq_cst);
    MaybeWake(true);
    std::unique_lock lock(mutex_);
    if (cancel_) break;
    if (HasWork()) continue;
    if (finishing_) {
      // Everything is stored now: one more sweep picks up the tail, then stop.
      lock.unlock();
      while (!failed_ && Step(buf)) {
      }
      break;
    }
    cv_.wait_for(lock, std::chrono::milliseconds(20));
  }
  // Whatever is still held goes back to the writer.
  std::vector<Piece> rest;
  {
    std::lock_guard lock(mutex_);
    cancel_ = true;
    for (auto& [offset, p] : pieces_) rest.push_back(p);
    pieces_.clear();
  }
  LetGo(rest);
}

}  // namespace vexa::http
