// An unbounded multi-producer, single-consumer queue with one total order over all producers:
// a push that returned before another push started is taken first. Producers push a node onto a
// stack with a compare-and-swap (retried after a short back-off when another producer got there
// first; no lock, so no producer ever waits on another); the consumer takes the whole stack with one exchange when it
// has run out of items and reverses it into arrival order. So producers only ever write their
// own node and the stack's top, and the consumer touches the shared top once per batch, not once
// per item.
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
  MpscQueue() = default;
  MpscQueue(const MpscQueue&) = delete;
  MpscQueue& operator=(const MpscQueue&) = delete;
  ~MpscQueue() {
    DeleteChain(pending_);
    for (Node* n = top_.load(std::memory_order_acquire); n;) {
      Node* next = n->next;
      delete n;
      n = next;
    }
    FlushReleased();
  }

  // Any thread.
  void Push(T value) {
    Node* node = Allocate(std::move(value));
    node->next = top_.load(std::memory_order_relaxed);
    // Under contention a failed swap backs off, so the winners keep the top's line for a while
    // instead of every producer pulling it away after each push.
    for (int backoff = 1;
         !top_.compare_exchange_weak(node->next, node, std::memory_order_release, std::memory_order_relaxed);
         backoff = backoff < kMaxBackoff ? backoff * 2 : kMaxBackoff) {
      for (int i = 0; i < backoff; ++i) CpuRelax();
    }
  }

  // The consumer thread only.
  std::optional<T> TryPop() {
    if (!pending_) {
      // A read first: an empty queue costs the producers no write to the top's cache line.
      if (!top_.load(std::memory_order_relaxed)) return std::nullopt;
      // Newest first on the stack: reversing gives the order of arrival.
      Node* n = top_.exchange(nullptr, std::memory_order_acquire);
      while (n) {
        Node* next = n->next;
        n->free = pending_;
        pending_ = n;
        n = next;
      }
      if (!pending_) return std::nullopt;
    }
    Node* node = pending_;
    pending_ = node->free;
    return Take(node);
  }

 private:
  struct Node {
    Node* next = nullptr;  // the node pushed before it, while on the stack
    std::optional<T> value;
    Node* free = nullptr;  // link in the consumer's pending list and in the recycling lists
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
  static constexpr int kMaxBackoff = 1024;

  static void CpuRelax() {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#elif defined(__aarch64__)
    asm volatile("yield");
#endif
  }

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

  alignas(64) std::atomic<Node*> top_{nullptr};  // producers' end, newest first
  alignas(64) Node* pending_ = nullptr;          // consumer's end, oldest first
  Node* releasedHead_ = nullptr;                 // consumer's batch of taken nodes
  Node* releasedTail_ = nullptr;
  int releasedCount_ = 0;
};

}  // namespace vexa::core
