/*
 * Passes filled blocks through one queue to one thread per stage, and each thread takes the jobs
 * in the order they were submitted. One mutex guards the queue, the counters and the free list,
 * while the stage functions run outside it. A job leaves the queue once the slowest stage has
 * finished it, and its block becomes free then unless a hold remains.
 */
#include "http/DataWriter.h"

#include <algorithm>

namespace vexa::http {

DataWriter::DataWriter(size_t blockBytes, std::vector<StageFn> stages)
    : blockBytes_(blockBytes), stages_(std::move(stages)), finished_(stages_.size(), 0) {
  for (size_t s = 0; s < stages_.size(); ++s) threads_.emplace_back([this, s] { Loop(s); });
}

DataWriter::~DataWriter() {
  {
    std::unique_lock lock(mutex_);
    done_.wait(lock, [&] { return Idle(); });
    stop_ = true;
  }
  work_.notify_all();
  for (auto& t : threads_) t.join();
}

bool DataWriter::Idle() const {
  return std::all_of(finished_.begin(), finished_.end(), [&](uint64_t f) { return f == submitted_; });
}

DataWriter::Block* DataWriter::Acquire(size_t limit) {
  std::unique_lock lock(mutex_);
  for (;;) {
    if (!free_.empty()) {
      Block* b = free_.back();
      free_.pop_back();
      return b;
    }
    // A limit of 0 or 1 still allows two blocks, so one can fill while the other is being written.
    if (blocks_.size() < std::max<size_t>(limit, 2)) {
      auto b = std::make_unique<Block>();
      b->data.reset(new uint8_t[blockBytes_]);
      blocks_.push_back(std::move(b));
      return blocks_.back().get();
    }
    done_.wait(lock);
  }
}

void DataWriter::Submit(Segment& seg, int fd, Block* block, size_t size, bool hold) {
  {
    std::lock_guard lock(mutex_);
    block->queued = true;
    block->holds += hold ? 1 : 0;
    queue_.push_back({&seg, fd, block, size});
    ++submitted_;
  }
  if (stages_.size() == 1)
    work_.notify_one();
  else
    work_.notify_all();
}

void DataWriter::Unhold(Block* block) {
  {
    std::lock_guard lock(mutex_);
    // A block still queued is left for Retire to free; freeing it here as well would list it
    // twice.
    if (--block->holds > 0 || block->queued) return;
    free_.push_back(block);
  }
  done_.notify_all();
}

void DataWriter::Release(Block* block) {
  {
    std::lock_guard lock(mutex_);
    free_.push_back(block);
  }
  done_.notify_all();
}

int DataWriter::Drain() {
  std::unique_lock lock(mutex_);
  done_.wait(lock, [&] { return Idle(); });
  return error_;
}

bool DataWriter::Failed() const {
  std::lock_guard lock(mutex_);
  return error_ != 0;
}

// Blocks every stage has taken are free again, unless still held.
void DataWriter::Retire() {
  const uint64_t all = *std::min_element(finished_.begin(), finished_.end());
  while (first_ < all) {
    Block* b = queue_.front().block;
    b->queued = false;
    if (b->holds == 0) free_.push_back(b);
    queue_.pop_front();
    ++first_;
  }
}

void DataWriter::Loop(size_t stage) {
  std::unique_lock lock(mutex_);
  for (;;) {
    work_.wait(lock, [&] { return stop_ || finished_[stage] < submitted_; });
    if (finished_[stage] == submitted_) return;
    // With first_ at 5 and this stage at 7 finished, the job is queue_[2]. It is copied because
    // the deque may change while the mutex is released.
    const Job j = queue_[finished_[stage] - first_];
    // After an error jobs are still counted though not run, otherwise Idle would never hold and
    // Drain would wait forever.
    const bool skip = error_ != 0;
    lock.unlock();
    const int error = skip ? 0 : stages_[stage](*j.seg, j.fd, j.block->data.get(), j.size);
    lock.lock();
    if (error != 0) error_ = error;
    ++finished_[stage];
    Retire();
    done_.notify_all();
  }
}

}  // namespace vexa::http
