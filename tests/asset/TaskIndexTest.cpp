// The flat task index against a standard map under random inserts and erases, with a weak hash
// that forces long shared probe runs (wrapping the table's end), so erasure must shift entries.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <unordered_map>

#include "asset/TaskIndex.h"

namespace vexa::asset {
namespace {

struct Task {
  std::string name;
};
struct NameOf {
  std::string_view operator()(const Task& t) const noexcept { return t.name; }
};
// Few distinct values, some of them near the top of any power-of-two table.
struct WeakHash {
  size_t operator()(std::string_view s) const noexcept {
    return s.size() % 2 ? ~size_t{0} - s.back() % 4 : s.back() % 5;
  }
};

TEST(TaskIndex, MatchesAMapUnderRandomInsertsAndErases) {
  std::vector<Task> tasks(600);
  for (size_t i = 0; i < tasks.size(); ++i) tasks[i].name = "Assets/p" + std::to_string(i);
  TaskIndex<Task, NameOf, WeakHash> index;
  std::unordered_map<std::string, Task*> model;
  std::mt19937 rng(7);
  for (int step = 0; step < 20000; ++step) {
    Task& t = tasks[rng() % tasks.size()];
    if (model.count(t.name)) {
      ASSERT_TRUE(index.Erase(&t));
      model.erase(t.name);
      ASSERT_FALSE(index.Erase(&t));
    } else {
      if (step % 2)
        index.Insert(&t);
      else
        index.Insert(&t, index.Hash(t.name));
      model[t.name] = &t;
    }
    ASSERT_EQ(index.size(), model.size());
    if (step % 97 == 0)
      for (const Task& probe : tasks) {
        auto it = model.find(probe.name);
        ASSERT_EQ(index.Find(probe.name), it == model.end() ? nullptr : it->second) << probe.name << " at " << step;
      }
  }
}

// Every name with the same hash: one probe run, erased every third entry.
struct OneHash {
  size_t operator()(std::string_view) const noexcept { return 13; }
};

TEST(TaskIndex, ErasesFromOneLongProbeRun) {
  std::vector<Task> tasks(40);
  for (size_t i = 0; i < tasks.size(); ++i) tasks[i].name = "x" + std::to_string(i);
  TaskIndex<Task, NameOf, OneHash> index;
  for (Task& t : tasks) index.Insert(&t);
  for (size_t k = 0; k < tasks.size(); k += 3) ASSERT_TRUE(index.Erase(&tasks[k]));
  for (size_t k = 0; k < tasks.size(); ++k) EXPECT_EQ(index.Find(tasks[k].name), k % 3 == 0 ? nullptr : &tasks[k]) << k;
  EXPECT_EQ(index.Find("absent"), nullptr);
}

}  // namespace
}  // namespace vexa::asset
