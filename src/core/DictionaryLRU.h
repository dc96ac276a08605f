// A plain bounded map with least-recently-used eviction: setting or reading a key makes it the
// most recent, and a full map drops its oldest entry silently. Not thread-safe.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>

#include "core/LruList.h"

namespace vexa::core {

template <class TKey, class TValue, class Hash = std::hash<TKey>, class KeyEqual = std::equal_to<TKey>,
          template <class> class Alloc = std::allocator>
class DictionaryLRU {
  using Impl = detail::LruList<TKey, TValue, Hash, KeyEqual, Alloc>;

 public:
  using const_iterator = typename Impl::const_iterator;

  explicit DictionaryLRU(int32_t maxCapacity) : impl_(maxCapacity) {}

  int32_t Count() const noexcept { return impl_.Count(); }
  bool ContainsKey(const TKey& key) const { return impl_.ContainsKey(key); }

  // The indexer's set: an existing key only becomes most recent (its value is kept);
  // a new key is inserted, evicting the least recent entry when full.
  void Set(const TKey& key, TValue value) {
    if (!impl_.Touch(key)) impl_.InsertNew(key, std::move(value));
  }
  // False (and the entry becomes most recent) when the key exists.
  bool Add(const TKey& key, TValue value) {
    if (impl_.Touch(key)) return false;
    impl_.InsertNew(key, std::move(value));
    return true;
  }
  // A hit returns the value and makes the entry most recent; a miss resets value.
  bool TryGetValue(const TKey& key, TValue& value) {
    if (auto* e = impl_.Touch(key)) {
      value = e->value;
      return true;
    }
    value = TValue{};
    return false;
  }
  void Clear() noexcept { impl_.Clear(); }

  const_iterator begin() const noexcept { return impl_.begin(); }
  const_iterator end() const noexcept { return impl_.end(); }

 private:
  Impl impl_;
};

}  // namespace vexa::core
