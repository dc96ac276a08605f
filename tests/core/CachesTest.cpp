/*
 * Checks the two recency caches, LRUCache and DictionaryLRU, by filling them to a small capacity
 * and then seeing which keys and values survive. Enumeration order serves as the view of recency,
 * with the most recent entry first, so the order of calls inside a test matters. A counting
 * allocator, shared by both caches in one test, shows that a full cache reuses its storage.
 * DictionaryLRU differs in that its reads also refresh recency.
 */
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/DictionaryLRU.h"
#include "core/LRUCache.h"

namespace vexa::core {
namespace {

// Collects the keys in enumeration order, so comparing the result checks both content and recency.
template <class C>
std::vector<std::string> Keys(const C& c) {
  std::vector<std::string> out;
  for (const auto& [key, value] : c) out.push_back(key);
  return out;
}

TEST(LRUCacheTest, EvictsLeastRecentAndReportsItsValue) {
  LRUCache<std::string, int> cache(2);
  std::optional<int> out;
  EXPECT_FALSE(cache.Add("A", 1, out));
  EXPECT_FALSE(out);
  EXPECT_FALSE(cache.Add("B", 2, out));
  EXPECT_TRUE(cache.Add("C", 3, out));
  EXPECT_EQ(out, 1);
  EXPECT_FALSE(cache.ContainsKey("A"));
  EXPECT_EQ(Keys(cache), (std::vector<std::string>{"C", "B"}));

  // Re-adding B makes it most recent, so D evicts C; B keeps its first value.
  EXPECT_FALSE(cache.Add("B", 20, out));
  // out still held 1 from the eviction of A, so an empty value here shows that Add resets it when
  // nothing is evicted.
  EXPECT_FALSE(out);
  EXPECT_TRUE(cache.Add("D", 4, out));
  EXPECT_EQ(out, 3);
  std::vector<std::pair<std::string, int>> entries;
  for (const auto& [k, v] : cache) entries.emplace_back(k, v);
  EXPECT_EQ(entries, (std::vector<std::pair<std::string, int>>{{"D", 4}, {"B", 2}}));
}

TEST(LRUCacheTest, EnumeratesMostRecentFirstAndContainsKeyKeepsOrder) {
  LRUCache<std::string, int> cache(8);
  cache.Add("A", 1);
  cache.Add("B", 2);
  cache.Add("C", 3);
  EXPECT_TRUE(cache.ContainsKey("A"));
  EXPECT_EQ(Keys(cache), (std::vector<std::string>{"C", "B", "A"}));
  EXPECT_EQ(Keys(cache), Keys(cache));  // restartable
}

TEST(LRUCacheTest, CapacityChangesAndRemovals) {
  LRUCache<std::string, int> cache(3);
  // Zero and negative capacities are ignored and the earlier capacity stays.
  for (int32_t bad : {0, -5}) {
    cache.SetMaxCapacity(bad);
    EXPECT_EQ(cache.MaxCapacity(), 3);
  }
  cache.Add("A", 1);
  cache.Add("B", 2);
  cache.Add("C", 3);
  // Lowering the capacity evicts nothing by itself, then one entry per new key.
  cache.SetMaxCapacity(1);
  EXPECT_EQ(cache.Count(), 3);
  EXPECT_TRUE(cache.Add("D", 4));
  // D pushed out A alone, so three entries remain although the capacity is now 1.
  EXPECT_EQ(Keys(cache), (std::vector<std::string>{"D", "C", "B"}));

  EXPECT_TRUE(cache.Remove("C"));
  EXPECT_FALSE(cache.Remove("C"));
  // D=4 and B=2 are left and both are even, so the predicate removes two entries.
  EXPECT_EQ(cache.Remove([](const int& v) { return v % 2 == 0; }), 2);
  EXPECT_EQ(cache.Count(), 0);

  cache.SetMaxCapacity(10);
  for (int i = 0; i < 5; ++i) cache.Add(std::to_string(i), i);
  EXPECT_EQ(cache.Remove([](const int&) { return true; }), 5);
  EXPECT_EQ(cache.Count(), 0);
  EXPECT_FALSE(cache.ContainsKey("0"));
  cache.Add("x", 1);
  cache.Clear();
  EXPECT_EQ(cache.Count(), 0);
  EXPECT_EQ(cache.begin(), cache.end());
}

// Counts allocations made through the containers' allocator.
inline int g_allocations = 0;
// The containers rebind the allocator to their own node and bucket types. The counter is therefore
// one global rather than a member per T, and the converting constructor below is needed for the
// rebinding.
template <class T>
struct CountingAllocator {
  using value_type = T;
  CountingAllocator() = default;
  template <class U>
  CountingAllocator(const CountingAllocator<U>&) noexcept {}
  T* allocate(size_t n) {
    ++g_allocations;
    return std::allocator<T>().allocate(n);
  }
  void deallocate(T* p, size_t n) noexcept { std::allocator<T>().deallocate(p, n); }
  // The allocator has no state, so memory obtained through one instance may be released through
  // another.
  template <class U>
  bool operator==(const CountingAllocator<U>&) const noexcept {
    return true;
  }
};

TEST(LRUCacheTest, FullCacheInsertsWithoutAllocating) {
  LRUCache<int, int, std::hash<int>, std::equal_to<int>, CountingAllocator> cache(64);
  DictionaryLRU<int, int, std::hash<int>, std::equal_to<int>, CountingAllocator> dict(64);
  for (int i = 0; i < 64; ++i) {
    cache.Add(i, i);
    dict.Set(i, i);
  }
  // Reset after the filling phase, so that just the inserts into full caches are counted.
  g_allocations = 0;
  std::optional<int> out;
  for (int i = 64; i < 10000; ++i) {
    ASSERT_TRUE(cache.Add(i, i, out));
    // Nothing is re-added, so eviction follows insertion: key 64 evicts 0, and key 9999 evicts
    // 9935. Keys 9936 to 9999 remain.
    ASSERT_EQ(out, i - 64);
    dict.Set(i, i);
  }
  EXPECT_EQ(g_allocations, 0);
  EXPECT_EQ(cache.Count(), 64);
  EXPECT_TRUE(cache.ContainsKey(9999));
  EXPECT_FALSE(cache.ContainsKey(9935));
  int v = 0;
  EXPECT_TRUE(dict.TryGetValue(9936, v));
  EXPECT_EQ(v, 9936);
}

TEST(DictionaryLRUTest, ReadsRefreshRecencyAndSetKeepsExistingValue) {
  DictionaryLRU<std::string, std::string> dict(2);
  dict.Set("a", "1");
  dict.Set("b", "2");
  std::string v;
  EXPECT_TRUE(dict.TryGetValue("a", v));  // a survives the next eviction
  EXPECT_EQ(v, "1");
  dict.Set("c", "3");
  EXPECT_FALSE(dict.TryGetValue("b", v));
  // v held "1" before; a failed lookup overwrites it with an empty string.
  EXPECT_EQ(v, "");
  EXPECT_TRUE(dict.TryGetValue("a", v));

  dict.Set("c", "changed");
  EXPECT_TRUE(dict.TryGetValue("c", v));
  // Set on an existing key leaves the stored value alone.
  EXPECT_EQ(v, "3");

  EXPECT_FALSE(dict.Add("a", "x"));  // existing: becomes most recent, value kept
  EXPECT_TRUE(dict.Add("d", "4"));   // evicts c, the least recent
  EXPECT_FALSE(dict.ContainsKey("c"));
  EXPECT_TRUE(dict.TryGetValue("a", v));
  EXPECT_EQ(v, "1");
  EXPECT_EQ(dict.Count(), 2);
  dict.Clear();
  EXPECT_EQ(dict.Count(), 0);
  EXPECT_FALSE(dict.TryGetValue("a", v));
}

}  // namespace
}  // namespace vexa::core
