// A bounded map that forgets its least recently added or used entry when full.
#pragma once

#include <cstdint>
#include <list>
#include <optional>
#include <unordered_map>
#include <utility>

namespace vexa::asset {

template <class K, class V>
class LruMap {
 public:
  explicit LruMap(int32_t capacity) : capacity_(capacity > 0 ? capacity : 1) {}

  int32_t Capacity() const noexcept { return capacity_; }
  // Capacities of zero or less are ignored.
  void SetCapacity(int32_t capacity) {
    if (capacity <= 0) return;
    capacity_ = capacity;
    while (static_cast<int32_t>(order_.size()) > capacity_) PopOldest();
  }
  size_t Count() const noexcept { return order_.size(); }
  bool Empty() const noexcept { return order_.empty(); }
  bool Contains(const K& key) const { return index_.count(key) != 0; }

  // The value, marked most recently used; nullptr when absent.
  V* Get(const K& key) {
    auto it = index_.find(key);
    if (it == index_.end()) return nullptr;
    order_.splice(order_.begin(), order_, it->second);
    return &it->second->second;
  }
  // Adds or replaces as the most recent entry; returns the entry pushed out of a full map.
  std::optional<std::pair<K, V>> Add(const K& key, V value) {
    if (auto it = index_.find(key); it != index_.end()) {
      it->second->second = std::move(value);
      order_.splice(order_.begin(), order_, it->second);
      return std::nullopt;
    }
    std::optional<std::pair<K, V>> pushed;
    if (static_cast<int32_t>(order_.size()) >= capacity_) pushed = PopOldest();
    order_.emplace_front(key, std::move(value));
    index_.emplace(key, order_.begin());
    return pushed;
  }
  bool Remove(const K& key) {
    auto it = index_.find(key);
    if (it == index_.end()) return false;
    order_.erase(it->second);
    index_.erase(it);
    return true;
  }
  void Clear() {
    order_.clear();
    index_.clear();
  }
  // Most recent first.
  auto begin() { return order_.begin(); }
  auto end() { return order_.end(); }

 private:
  std::pair<K, V> PopOldest() {
    auto last = std::prev(order_.end());
    std::pair<K, V> out = std::move(*last);
    index_.erase(out.first);
    order_.erase(last);
    return out;
  }

  int32_t capacity_;
  std::list<std::pair<K, V>> order_;
  std::unordered_map<K, typename std::list<std::pair<K, V>>::iterator> index_;
};

}  // namespace vexa::asset
