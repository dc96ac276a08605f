// An unbounded multi-producer, single-consumer queue with one total order over all producers:
// a push that returned before another push started is taken first. Producers link a node with
// one atomic exchange (no lock, no retry loop); the one consumer follows the links.
//
// A producer stopped between its exchange and its link hides the items behind it until it
// resumes: TryPop then reports empty instead of skipping ahead, so the order holds.
#pragma once

#include <atomic>
#include <optional>
#include <utility>

namespace vexa::core {

template <class T>
class MpscQueue {
 public:
  MpscQueue() : head_(&stub_), tail_(&stub_) {}
  MpscQueue(const MpscQueue&) = delete;
  MpscQueue& operator=(const MpscQueue&) = delete;
  ~MpscQueue() {
    Node* n = tail_->next.load(std::memory_order_relaxed);
    if (tail_ != &stub_) delete tail_;
    while (n) {
      Node* next = n->next.load(std::memory_order_relaxed);
      if (n != &stub_) delete n;
      n = next;
    }
  }

  // Any thread.
  void Push(T value) { Link(new Node(std::move(value))); }

  // The consumer thread only.
  std::optional<T> TryPop() {
    Node* tail = tail_;
    Node* next = tail->next.load(std::memory_order_acquire);
    if (tail == &stub_) {
      if (!next) return std::nullopt;
      tail_ = tail = next;
      next = next->next.load(std::memory_order_acquire);
    }
    if (next) {
      tail_ = next;
      return Take(tail);
    }
    // `tail` is the last linked node; hand it out only once the stub stands behind it, so that
    // producers always have a node to link to.
    if (tail != head_.load(std::memory_order_acquire)) return std::nullopt;  // a push is mid-way
    Link(&stub_);
    next = tail->next.load(std::memory_order_acquire);
    if (!next) return std::nullopt;
    tail_ = next;
    return Take(tail);
  }

 private:
  struct Node {
    Node() = default;
    explicit Node(T v) : value(std::move(v)) {}
    std::atomic<Node*> next{nullptr};
    std::optional<T> value;
  };

  void Link(Node* node) {
    node->next.store(nullptr, std::memory_order_relaxed);
    Node* prev = head_.exchange(node, std::memory_order_acq_rel);
    prev->next.store(node, std::memory_order_release);
  }

  static std::optional<T> Take(Node* node) {
    std::optional<T> out = std::move(node->value);
    delete node;
    return out;
  }

  alignas(64) std::atomic<Node*> head_;  // producers' end
  alignas(64) Node* tail_;               // consumer's end
  Node stub_;
};

}  // namespace vexa::core
