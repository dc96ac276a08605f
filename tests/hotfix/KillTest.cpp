// `vexa update` killed at random points of download and unpack: every rerun goes on from what
// the last one left, and the last ends with every file right and the right version recorded.
#include <gtest/gtest.h>

#include <random>

#include "HotfixFixture.h"
#include "support/Tool.h"

namespace vexa::hotfix::test {
namespace {

// The outer package's files by relative path, leaving out the update's own working folder.
Files OuterTree(const fs::path& outer) {
  Files out;
  if (!fs::exists(outer)) return out;
  for (const auto& e : fs::recursive_directory_iterator(outer)) {
    const std::string rel = e.path().lexically_relative(outer).generic_string();
    if (!e.is_regular_file() || rel.rfind("HotFixTemp/", 0) == 0) continue;
    out[rel] = ReadFile(e.path());
  }
  return out;
}

class KillTest : public HotfixTest {
 protected:
  std::vector<std::string> Update(const fs::path& data) {
    return {VexaToolPath().string(), "update",   "--app", (root_ / "app.apk").string(), "--data",
            data.string(),           "--answer", "yes"};
  }
  static fs::path VexaToolPath() { return vexa::test::VexaToolPath(); }
};

TEST_F(KillTest, KilledAnywhereARerunFinishesTheUpdate) {
  if (VexaToolPath().empty()) GTEST_SKIP() << "the vexa tool is not built";
  std::mt19937 rng(20261226);
  auto tree = [&rng](int generation) {
    Files f;
    for (int i = 0; i < 400; ++i) {
      // Each generation rewrites a different share of the files.
      const bool changed = i % (generation + 2) == 0;
      f["res/d" + std::to_string(i % 13) + "/f" + std::to_string(i) + ".txt"] =
          std::string(200 + (i * 53) % 3000, static_cast<char>('a' + (changed ? generation : 0))) + std::to_string(i);
    }
    std::string big(3 << 20, '\0');
    for (auto& c : big) c = static_cast<char>(rng() & 0xff);
    f["res/big" + std::to_string(generation) + ".bin"] = big;
    return f;
  };
  const Files v1 = tree(0), v2 = tree(1), v3 = tree(2);
  Patch(v1, v2, "1.0", "1.1", HotFixType::Force);
  Patch(v2, v3, "1.1", "1.2", HotFixType::Recommend);
  auto config = BaseConfig();
  config["independentControlDataUrl"] = false;
  Install(v1, config);

  // An update nobody interrupts: the reference result and the time a whole run takes.
  const auto started = std::chrono::steady_clock::now();
  const auto reference = vexa::test::RunProgram(Update(root_ / "reference"));
  const auto whole = std::chrono::steady_clock::now() - started;
  ASSERT_EQ(reference.code, 0) << reference.out << reference.err;
  ASSERT_NE(reference.out.find("version reached: 1.2"), std::string::npos) << reference.out;
  const Files expected = OuterTree(root_ / "reference" / "OuterPackage");
  ASSERT_FALSE(expected.empty());

  const int64_t wholeMs = std::chrono::duration_cast<std::chrono::milliseconds>(whole).count();
  std::uniform_int_distribution<int64_t> when(1, std::max<int64_t>(wholeMs, 10));
  // Each round starts afresh and is killed twice (the second time while finishing the first
  // kill's leftovers) before a run may end.
  for (int round = 0; round < 8; ++round) {
    const fs::path data = root_ / ("killed" + std::to_string(round));
    for (int kill = 0; kill < 2; ++kill) {
      vexa::test::ChildProcess child(Update(data), (root_ / "out.txt").string(), (root_ / "err.txt").string());
      ASSERT_TRUE(child.started());
      std::this_thread::sleep_for(std::chrono::milliseconds(when(rng)));
      child.Kill(SIGKILL);
    }
    const auto last = vexa::test::RunProgram(Update(data));
    ASSERT_EQ(last.code, 0) << last.out << last.err;
    EXPECT_NE(last.out.find("version reached: 1.2"), std::string::npos) << last.out;
    const Files got = OuterTree(data / "OuterPackage");
    EXPECT_EQ(got.size(), expected.size()) << "round " << round;
    for (const auto& [rel, content] : expected) {
      auto it = got.find(rel);
      ASSERT_NE(it, got.end()) << rel;
      EXPECT_TRUE(it->second == content) << rel;
    }
    const auto inspect =
        vexa::test::RunVexa({"inspect", "hotfix", "--app", (root_ / "app.apk").string(), "--data", data.string()});
    EXPECT_NE(inspect.out.find("ResVersion: 1.2"), std::string::npos) << inspect.out;
    EXPECT_NE(inspect.out.find("UnfinishedUnzipTasklist: 0"), std::string::npos) << inspect.out;
  }
}

}  // namespace
}  // namespace vexa::hotfix::test
