#include "http/DataWriter.h"

#include <algorithm>

namespace vexa::http {

DataWriter::DataWriter(size_t blockBytes, WriteFn write)
    : blockBytes_(blockBytes), write_(std::move(write)), thread_([this] { Loop(); }) {}

DataWriter::~DataWriter() {
  {
    std::unique_lock lock(mutex_);
    done_.wait(lock, [&] { return queue_.empty() && !writing_; });
    stop_ = true;
  }
  work_.notify_one();
  thread_.join();
}

DataWriter::Block* DataWriter::Acquire(size_t limit) {
  std::unique_lock lock(mutex_);
  for (;;) {
    if (!free_.empty()) {
      Block* b = free_.back();
      free_.pop_back();
      return b;
    }
    if (blocks_.size() < std::max<size_t>(limit, 2)) {
      auto b = std::make_unique<Block>();
      b->data.reset(new uint8_t[blockBytes_]);
      blocks_.push_back(std::move(b));
      return blocks_.back().get();
    }
    done_.wait(lock);
  }
}

void DataWriter::Submit(Segment& seg, int fd, Block* block, size_t size) {
  {
    std::lock_guard lock(mutex_);
    queue_.push_back({&seg, fd, block, size});
  }
  work_.notify_one();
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
  done_.wait(lock, [&] { return queue_.empty() && !writing_; });
  return error_;
}

bool DataWriter::Failed() const {
  std::lock_guard lock(mutex_);
  return error_ != 0;
}

void DataWriter::Loop() {
  std::unique_lock lock(mutex_);
  for (;;) {
    work_.wait(lock, [&] { return stop_ || !queue_.empty(); });
    if (queue_.empty()) return;
    const Job j = queue_.front();
    queue_.pop_front();
    writing_ = true;
    const bool skip = error_ != 0;
    lock.unlock();
    const int error = skip ? 0 : write_(*j.seg, j.fd, j.block->data.get(), j.size);
    lock.lock();
    if (error != 0) error_ = error;
    free_.push_back(j.block);
    writing_ = false;
    done_.notify_all();
  }
}

}  // namespace vexa::http
