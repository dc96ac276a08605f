// `vexa patch` and `vexa update` as a user runs them: exit codes by outcome and answer.
#include <gtest/gtest.h>

#include "HotfixFixture.h"
#include "support/Tool.h"

namespace vexa::hotfix::test {
namespace {

struct CliCase {
  std::string name;
  std::string answer;
  bool store;  // 1.1's control file asks for a new app build
  int code;
  std::string version;
};

class UpdateCliTest : public HotfixTest, public ::testing::WithParamInterface<CliCase> {};

TEST_P(UpdateCliTest, ExitCodeSaysWhetherTheGameMayStart) {
  if (vexa::test::VexaToolPath().empty()) GTEST_SKIP() << "the vexa tool is not built";
  const CliCase& c = GetParam();
  WriteFile(Tree("1.0") / "a.txt", "a1");
  WriteFile(Tree("1.1") / "a.txt", "a2");
  WriteFile(Tree("1.2") / "a.txt", "a3");
  for (auto [from, to, type] : {std::tuple{"1.0", "1.1", "force"}, std::tuple{"1.1", "1.2", "recommend"}}) {
    const auto r = vexa::test::RunVexa({"patch", Tree(from).string(), Tree(to).string(), "--from", from, "--to", to,
                                        "--type", type, "--channel", "ch", "-o", Cdn().string()});
    ASSERT_EQ(r.code, 0) << r.err;
  }
  if (c.store) {
    auto j = nlohmann::json::parse(ReadFile(Cdn() / "ch/1.1/1.1.json"));
    j["PatchConfigData"]["Type"] = 1;
    j["PatchConfigData"]["AppStoreUrl"] = "market://vexa";
    WriteFile(Cdn() / "ch/1.1/1.1.json", j.dump());
  }
  auto config = BaseConfig();
  config["independentControlDataUrl"] = false;
  config["channelId"] = "ch";
  Install({{"a.txt", "a1"}}, config);
  const std::string app = (root_ / "app.apk").string(), data = (root_ / "device").string();
  const auto r = vexa::test::RunVexa({"update", "--app", app, "--data", data, "--answer", c.answer});
  EXPECT_EQ(r.code, c.code) << r.out << r.err;
  EXPECT_NE(r.out.find("version reached: " + c.version), std::string::npos) << r.out;
  const auto inspect = vexa::test::RunVexa({"inspect", "hotfix", "--app", app, "--data", data});
  EXPECT_NE(inspect.out.find("ResVersion: " + c.version), std::string::npos) << inspect.out;
}

INSTANTIATE_TEST_SUITE_P(Hotfix, UpdateCliTest,
                         ::testing::Values(CliCase{"Yes", "yes", false, 0, "1.2"},
                                           // Declining the required patch: the game may not start.
                                           CliCase{"No", "no", false, 1, "1.0"},
                                           // Without a terminal `ask` declines.
                                           CliCase{"AskWithoutTerminal", "ask", false, 1, "1.0"},
                                           CliCase{"StoreUpdate", "yes", true, 3, "1.0"}),
                         [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace vexa::hotfix::test
