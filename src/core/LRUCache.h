// A bounded map that evicts its least recently used entry. Recency changes only when an
// existing key is added again; lookups (ContainsKey, enumeration) leave the order alone.
// Not thread-safe: an instance belongs to one thread at a time.
#pragma once

#include <concepts>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

#include "core/LruList.h"

namespace vexa::core {

template <class TKey, class TValue, class Hash = std::hash<TKey>, class KeyEqual = std::equal_to<TKey>,
          template <class> class Alloc = std::allocator>
class LRUCache {
  using Impl = detail::LruList<TKey, TValue, Hash, KeyEqual, Alloc>;

 public:
  using Entry = typename Impl::Entry;
  using const_iterator = typename Impl::const_iterator;

  explicit LRUCache(int32_t maxCapacity) : impl_(maxCapacity) {}

  int32_t Count() const noexcept { return impl_.Count(); }
  int32_t MaxCapacity() const noexcept { return impl_.MaxCapacity(); }
  bool ContainsKey(const TKey& key) const { return impl_.ContainsKey(key); }

  // Returns true when an entry was evicted to make room; outValue then holds its value.
  // An existing key only becomes most recent: its stored value is kept.
  bool Add(const TKey& key, TValue value, std::optional<TValue>& outValue) {
    if (impl_.Touch(key)) {
      outValue.reset();
      return false;
    }
    outValue = impl_.InsertNew(key, std::move(value));
    return outValue.has_value();
  }
  bool Add(const TKey& key, TValue value) {
    std::optional<TValue> evicted;
    return Add(key, std::move(value), evicted);
  }

  bool Remove(const TKey& key) { return impl_.Remove(key); }
  // Removes every entry whose value satisfies filter; returns how many.
  template <class Pred>
  requires std::predicate<Pred&, const TValue&> int32_t Remove(Pred filter) { return impl_.RemoveIf(filter); }
  void Clear() noexcept { impl_.Clear(); }
  // Values of 0 or below are ignored.
  void SetMaxCapacity(int32_t capacity) noexcept { impl_.SetMaxCapacity(capacity); }

  // From most to least recently used; entries have .key and .value.
  const_iterator begin() const noexcept { return impl_.begin(); }
  const_iterator end() const noexcept { return impl_.end(); }

 private:
  Impl impl_;
};

}  // namespace vexa::core
