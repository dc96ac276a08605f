// An unbounded multi-producer, single-consumer queue with one total order over all producers:
// a push that returned before another push started is taken first. Producers link a node with
// one atomic exchange (no lock, no retry loop); the one consumer follows the links.
//
// A producer stopped between its exchange and its link hides the items behind it until it
// resumes: TryPop then reports empty instead of skipping ahead, so the order holds.
//
// Nodes are recycled: allocating on the producers and freeing on the consumer would make every
// free reach into another thread's heap arena. The consumer hands taken nodes back in batches to
// a list shared by every queue of the element type; a producer takes that whole list at once (an
// exchange, so no ABA) into a cache of its own thread.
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
    FlushReleased();
  }

  // Any thread.
  void Push(T value) { Link(Allocate(std::move(value))); }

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
    std::atomic<Node*> next{nullptr};
    std::optional<T> value;
    Node* free = nullptr;  // link in the recycling lists
  };

  // Nodes handed back by consumers, waiting for a producer to take them all.
  struct Returned {
    std::atomic<Node*> top{nullptr};
    ~Returned() { DeleteChain(top.load(std::memory_order_acquire)); }
  };
  // One producer thread's nodes ready for reuse.
  struct Cache {
    Node* head = nullptr;
    ~Cache() { DeleteChain(head); }
  };
  static constexpr int kReleaseBatch = 64;

  static Returned& ReturnedNodes() {
    static Returned returned;
    return returned;
  }
  static inline thread_local Cache t_cache;

  static void DeleteChain(Node* n) {
    while (n) {
      Node* next = n->free;
      delete n;
      n = next;
    }
  }

  static Node* Allocate(T&& value) {
    Cache& cache = t_cache;
    if (!cache.head) cache.head = ReturnedNodes().top.exchange(nullptr, std::memory_order_acquire);
    Node* n = cache.head;
    if (!n) {
      n = new Node();
    } else {
      cache.head = n->free;
      n->free = nullptr;
    }
    n->value.emplace(std::move(value));
    return n;
  }

  void Link(Node* node) {
    node->next.store(nullptr, std::memory_order_relaxed);
    Node* prev = head_.exchange(node, std::memory_order_acq_rel);
    prev->next.store(node, std::memory_order_release);
  }

  std::optional<T> Take(Node* node) {
    std::optional<T> out = std::move(node->value);
    node->value.reset();
    node->free = releasedHead_;
    releasedHead_ = node;
    if (!releasedTail_) releasedTail_ = node;
    if (++releasedCount_ == kReleaseBatch) FlushReleased();
    return out;
  }

  // Consumer: hands the batch of taken nodes back with one compare-and-swap.
  void FlushReleased() {
    if (!releasedHead_) return;
    std::atomic<Node*>& top = ReturnedNodes().top;
    Node* old = top.load(std::memory_order_relaxed);
    do {
      releasedTail_->free = old;
    } while (!top.compare_exchange_weak(old, releasedHead_, std::memory_order_release, std::memory_order_relaxed));
    releasedHead_ = releasedTail_ = nullptr;
    releasedCount_ = 0;
  }

  alignas(64) std::atomic<Node*> head_;  // producers' end
  alignas(64) Node* tail_;               // consumer's end
  Node* releasedHead_ = nullptr;         // consumer's batch of taken nodes
  Node* releasedTail_ = nullptr;
  int releasedCount_ = 0;
  Node stub_;
};

}  // namespace vexa::core
