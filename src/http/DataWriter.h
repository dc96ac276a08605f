// Writes a large download's received bytes on a thread of its own. Receiving a byte and
// writing it into the page cache are two copies of about the same cost; done in turn on one
// thread they add up, handed over in blocks they overlap. A second stage (MD5 of a download
// that hashes as it stores) takes the same blocks in the same order on a thread of its own, so
// hashing overlaps the write too. A block may also be held beyond its write (by a hash that
// takes blocks in file order rather than in the order they arrive): it is reused only once
// written and let go. Internal to src/http.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace vexa::http {

struct Segment;

class DataWriter {
 public:
  // Takes one block of a segment's bytes; 0 or the errno of a failed write.
  using StageFn = std::function<int(Segment& seg, int fd, const uint8_t* data, size_t size)>;
  struct Block {
    std::unique_ptr<uint8_t[]> data;
    int holds = 0;        // guarded by the writer's mutex
    bool queued = false;  // handed over and not yet taken by every stage
  };

  // The first stage stores the bytes; every stage sees every block in the order handed over.
  DataWriter(size_t blockBytes, std::vector<StageFn> stages);
  ~DataWriter();  // finishes what was handed over, then joins
  DataWriter(const DataWriter&) = delete;
  DataWriter& operator=(const DataWriter&) = delete;

  size_t BlockBytes() const { return blockBytes_; }
  // A block to fill; waits while `limit` blocks are filling or being worked on.
  Block* Acquire(size_t limit);
  // Hands a filled block over; its bytes follow everything handed over before for the segment.
  // A held block stays unused after its write until Unhold.
  void Submit(Segment& seg, int fd, Block* block, size_t size, bool hold = false);
  void Unhold(Block* block);
  // Gives an unused block back.
  void Release(Block* block);
  // Waits until every stage has taken everything handed over. 0, or the errno of the first
  // failed write: once a write failed nothing later is written, as it would not follow on.
  int Drain();
  bool Failed() const;

 private:
  struct Job {
    Segment* seg;
    int fd;
    Block* block;
    size_t size;
  };
  void Loop(size_t stage);
  bool Idle() const;
  void Retire();

  const size_t blockBytes_;
  const std::vector<StageFn> stages_;
  std::vector<std::unique_ptr<Block>> blocks_;
  std::vector<Block*> free_;
  std::deque<Job> queue_;           // handed over and not yet taken by every stage
  uint64_t first_ = 0;              // number of the job at the queue's front
  uint64_t submitted_ = 0;          // jobs handed over so far
  std::vector<uint64_t> finished_;  // per stage, jobs it has taken so far
  bool stop_ = false;
  int error_ = 0;
  mutable std::mutex mutex_;
  std::condition_variable work_;
  std::condition_variable done_;
  std::vector<std::thread> threads_;
};

}  // namespace vexa::http
