// The recency list shared by the two least-recently-used containers: a hash map from key to a
// node of a doubly linked list, most recently used first. A full container reuses its oldest
// list node and map node for the new key, so inserting into a full container never allocates.
#pragma once

#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <optional>
#include <unordered_map>
#include <utility>

namespace vexa::core::detail {

template <class TKey, class TValue, class Hash, class KeyEqual, template <class> class Alloc>
class LruList {
 public:
  struct Entry {
    TKey key;
    TValue value;
  };
  using List = std::list<Entry, Alloc<Entry>>;
  using Map = std::unordered_map<TKey, typename List::iterator, Hash, KeyEqual,
                                 Alloc<std::pair<const TKey, typename List::iterator>>>;
  using const_iterator = typename List::const_iterator;

  explicit LruList(int32_t maxCapacity) : maxCapacity_(maxCapacity) {}

  int32_t Count() const noexcept { return static_cast<int32_t>(map_.size()); }
  int32_t MaxCapacity() const noexcept { return maxCapacity_; }
  void SetMaxCapacity(int32_t capacity) noexcept {
    if (capacity > 0) maxCapacity_ = capacity;
  }
  bool ContainsKey(const TKey& key) const { return map_.find(key) != map_.end(); }

  // The entry of key, moved to the front; nullptr when absent.
  Entry* Touch(const TKey& key) {
    auto it = map_.find(key);
    if (it == map_.end()) return nullptr;
    list_.splice(list_.begin(), list_, it->second);
    return &*it->second;
  }

  // Inserts a key that is not present. Evicts the least recent entry when full (one per call)
  // and returns its value.
  std::optional<TValue> InsertNew(const TKey& key, TValue value) {
    if (!list_.empty() && Count() >= maxCapacity_) {
      auto last = std::prev(list_.end());
      std::optional<TValue> evicted(std::move(last->value));
      auto node = map_.extract(last->key);
      last->key = key;
      last->value = std::move(value);
      node.key() = key;
      map_.insert(std::move(node));
      list_.splice(list_.begin(), list_, last);
      return evicted;
    }
    list_.push_front(Entry{key, std::move(value)});
    map_.emplace(key, list_.begin());
    return std::nullopt;
  }

  bool Remove(const TKey& key) {
    auto it = map_.find(key);
    if (it == map_.end()) return false;
    list_.erase(it->second);
    map_.erase(it);
    return true;
  }

  template <class Pred>
  int32_t RemoveIf(Pred&& filter) {
    int32_t removed = 0;
    for (auto it = list_.begin(); it != list_.end();) {
      auto next = std::next(it);
      if (filter(std::as_const(it->value))) {
        map_.erase(it->key);
        list_.erase(it);
        ++removed;
      }
      it = next;
    }
    return removed;
  }

  void Clear() noexcept {
    map_.clear();
    list_.clear();
  }

  const_iterator begin() const noexcept { return list_.begin(); }
  const_iterator end() const noexcept { return list_.end(); }

 private:
  int32_t maxCapacity_;
  Map map_;
  List list_;
};

}  // namespace vexa::core::detail
