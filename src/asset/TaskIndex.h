// An open-addressing index of tasks by a name the task itself holds: no node and no copy of
// the name per entry, one probe sequence over a flat array. Entries are task pointers; the
// index never owns them.
#pragma once

#include <cstddef>
#include <functional>
#include <string_view>
#include <utility>
#include <vector>

namespace vexa::asset {

// `KeyOf` maps a task to its name (a string_view valid while the task is indexed).
template <class T, class KeyOf, class HashOf = std::hash<std::string_view>>
class TaskIndex {
 public:
  static size_t Hash(std::string_view key) noexcept { return HashOf{}(key); }

  size_t size() const noexcept { return size_; }
  bool empty() const noexcept { return size_ == 0; }
  void reserve(size_t n) {
    size_t cap = 16;
    while (cap * 3 < n * 4) cap <<= 1;  // load factor at most 3/4
    if (cap > slots_.size()) Rehash(cap);
  }

  T* Find(std::string_view key) const noexcept { return Find(key, Hash(key)); }
  T* Find(std::string_view key, size_t hash) const noexcept {
    if (slots_.empty()) return nullptr;
    for (size_t i = hash & mask_;; i = (i + 1) & mask_) {
      const Slot& s = slots_[i];
      if (!s.task) return nullptr;
      if (s.hash == hash && KeyOf{}(*s.task) == key) return s.task;
    }
  }

  // The task's name must not be indexed yet.
  void Insert(T* task, size_t hash) {
    if ((size_ + 1) * 4 > slots_.size() * 3) Rehash(slots_.empty() ? 16 : slots_.size() * 2);
    size_t i = hash & mask_;
    while (slots_[i].task) i = (i + 1) & mask_;
    slots_[i] = Slot{hash, task};
    ++size_;
  }
  void Insert(T* task) { Insert(task, Hash(KeyOf{}(*task))); }

  // Removes this very task (not another task of the same name); false when it is not indexed.
  bool Erase(const T* task) noexcept {
    if (slots_.empty()) return false;
    const size_t hash = Hash(KeyOf{}(*task));
    size_t i = hash & mask_;
    for (;; i = (i + 1) & mask_) {
      if (!slots_[i].task) return false;
      if (slots_[i].task == task) break;
    }
    // Backward shift: pull later members of the probe run into the hole, so no tombstones.
    for (size_t j = (i + 1) & mask_; slots_[j].task; j = (j + 1) & mask_) {
      const size_t home = slots_[j].hash & mask_;
      // Move j into i unless its home lies cyclically in (i, j].
      const bool stays = i <= j ? (home > i && home <= j) : (home > i || home <= j);
      if (stays) continue;
      slots_[i] = slots_[j];
      i = j;
    }
    slots_[i] = Slot{};
    --size_;
    return true;
  }

 private:
  struct Slot {
    size_t hash = 0;
    T* task = nullptr;
  };

  void Rehash(size_t cap) {
    std::vector<Slot> old(cap);
    old.swap(slots_);
    mask_ = cap - 1;
    for (const Slot& s : old) {
      if (!s.task) continue;
      size_t i = s.hash & mask_;
      while (slots_[i].task) i = (i + 1) & mask_;
      slots_[i] = s;
    }
  }

  std::vector<Slot> slots_;
  size_t mask_ = 0;
  size_t size_ = 0;
};

}  // namespace vexa::asset
