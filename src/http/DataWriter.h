// Writes a large download's received bytes on a thread of its own. Receiving a byte and
// writing it into the page cache are two copies of about the same cost; done in turn on one
// thread they add up, handed over in blocks they overlap. Internal to src/http.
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
  // Stores bytes at the segment's end and publishes them; 0 or the errno of the failed write.
  using WriteFn = std::function<int(Segment& seg, int fd, const uint8_t* data, size_t size)>;
  struct Block {
    std::unique_ptr<uint8_t[]> data;
  };

  DataWriter(size_t blockBytes, WriteFn write);
  ~DataWriter();  // writes what was handed over, then joins
  DataWriter(const DataWriter&) = delete;
  DataWriter& operator=(const DataWriter&) = delete;

  size_t BlockBytes() const { return blockBytes_; }
  // A block to fill; waits while `limit` blocks are filling or being written.
  Block* Acquire(size_t limit);
  // Hands a filled block over; its bytes follow everything handed over before for the segment.
  void Submit(Segment& seg, int fd, Block* block, size_t size);
  // Gives an unused block back.
  void Release(Block* block);
  // Waits until everything handed over is written. 0, or the errno of the first failed write:
  // once a write failed nothing later is written, as it would not follow on.
  int Drain();
  bool Failed() const;

 private:
  struct Job {
    Segment* seg;
    int fd;
    Block* block;
    size_t size;
  };
  void Loop();

  const size_t blockBytes_;
  const WriteFn write_;
  std::vector<std::unique_ptr<Block>> blocks_;
  std::vector<Block*> free_;
  std::deque<Job> queue_;  // in the order handed over
  bool writing_ = false;
  bool stop_ = false;
  int error_ = 0;
  mutable std::mutex mutex_;
  std::condition_variable work_;
  std::condition_variable done_;
  std::thread thread_;
};

}  // namespace vexa::http
