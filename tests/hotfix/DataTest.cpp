// The update records: the stored version record in both forms, its repair, the patch entry's
// choices and paths, and the control-file address.
#include <gtest/gtest.h>

#include "HotfixFixture.h"
#include "core/EncryptUtil.h"
#include "core/MD5Util.h"
#include "hotfix/HotfixInfoRequest.h"

namespace vexa::hotfix::test {
namespace {

class RecordTest : public HotfixTest, public ::testing::WithParamInterface<bool> {};

// true: file form, false: preference form; both encrypted.
TEST_P(RecordTest, SavedEncryptedAndReadBack) {
  auto config = BaseConfig();
  config["saveOuterPackageVersionInFile"] = GetParam();
  Install({}, config);
  auto& record = *Service().ResVersion();
  EXPECT_EQ(record.ResVersion, "1.0");
  EXPECT_EQ(record.BuildGUID, "build-1");
  record.RecordUnfinishedUnzipTask("1.1", "/x/1.1.zip", "/out");
  const std::string stored =
      GetParam() ? ReadFile(ResVersionData::FilePath()) : engine::Prefs::GetString(HotfixService::LocalVerDataKey, "");
  EXPECT_EQ(stored.find("ResVersion"), std::string::npos) << "stored in the clear";
  EXPECT_EQ(fs::exists(ResVersionData::FilePath()), GetParam());
  Restart();
  const auto& back = *Service().ResVersion();
  ASSERT_EQ(back.UnfinishedUnzipTasklist.size(), 1u);
  EXPECT_EQ(back.UnfinishedUnzipTasklist[0].PatchPath, "/x/1.1.zip");
  // A path the list does not hold changes nothing; the recorded one advances the version.
  Service().ResVersion()->FinishHotfix("/x/other.zip");
  EXPECT_EQ(Version(), "1.0");
  Service().ResVersion()->FinishHotfix("/x/1.1.zip");
  EXPECT_EQ(Version(), "1.1");
  Restart();
  EXPECT_EQ(Version(), "1.1");
}

INSTANTIATE_TEST_SUITE_P(Hotfix, RecordTest, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "File" : "Preference"; });

TEST_F(HotfixTest, DamagedRecordIsReplacedByTheInstalledVersion) {
  Install({}, BaseConfig());
  Service().ResVersion()->ResVersion = "1.3";
  Service().ResVersion()->Save();
  Restart();
  EXPECT_EQ(Version(), "1.3");
  WriteFile(ResVersionData::FilePath(), "not a cipher text");
  Restart();
  EXPECT_EQ(Version(), "1.0");
  EXPECT_TRUE(log().ContainsFragment(engine::LogLevel::Error, "encryptJson:not a cipher text exception:"));
  // The fresh record was saved at once.
  EXPECT_NE(ReadFile(ResVersionData::FilePath()), "not a cipher text");
}

TEST_F(HotfixTest, ReinstalledAppStartsAFreshRecord) {
  Install({}, BaseConfig());
  Service().ResVersion()->RecordUnfinishedUnzipTask("1.1", "/x.zip", "/out");
  Service().ResVersion()->ResVersion = "1.2";
  Service().ResVersion()->Save();
  auto config = BaseConfig();
  config["ver"] = "2.0";
  Install({}, config, "build-2");
  const auto& r = *Service().ResVersion();
  EXPECT_EQ(r.ResVersion, "2.0");
  EXPECT_EQ(r.BuildGUID, "build-2");
  EXPECT_TRUE(r.UnfinishedUnzipTasklist.empty());
  std::string error;
  auto stored = ResVersionData::ReadStored(&error);
  ASSERT_TRUE(stored) << error;
  EXPECT_EQ(stored->BuildGUID, "build-2");
}

TEST_F(HotfixTest, KeyTextsAndMarkerDigestAreSettingsOfTheBuild) {
  const std::string marker = "tester";
  Install({{"VexaSetting/BuildinSetting/HotfixSecuritySetting.json",
            nlohmann::json{{"resVersionFileKey", "our-own-key"},
                           {"testerMarkerMd5", core::MD5Util::GetMD5FromBytes(marker)}}
                .dump()}},
          BaseConfig());
  Service().ResVersion();
  const std::string plain = core::EncryptUtil::AesDecrypt(ReadFile(ResVersionData::FilePath()), "our-own-key");
  EXPECT_NE(plain.find("\"ResVersion\":\"1.0\""), std::string::npos);
  HotfixLocalConfig config;
  EXPECT_FALSE(IsTestDevice(config));
  WriteFile(Outer() / ResVersionData::kTesterMarkerName, marker);
  EXPECT_TRUE(IsTestDevice(config));
  config.testMode = HotfixTestMode::OnlyNormal;
  EXPECT_FALSE(IsTestDevice(config));
  // A normal device asking for a custom target names its mode; a test device keeps the time query.
  config.testMode = HotfixTestMode::Default;
  EXPECT_EQ(HotfixService::GetUrlRefreshParam(config, "1.4").rfind("?Time=", 0), 0u);
  fs::remove(Outer() / ResVersionData::kTesterMarkerName);
  EXPECT_EQ(HotfixService::GetUrlRefreshParam(config, "1.4"), "?version=Default1.4");
}

TEST_F(HotfixTest, StoreAddressByApplicationIdentifier) {
  Install({}, BaseConfig());
  HotfixPlatform::SetApplicationIdentifier("com.vexa.town");
  HFPatchConfigData e;
  e.AppStoreUrl = "market://default";
  e.SubChannelAppStoreUrl = R"([{"appId":"com.other","url":"market://other"},{"appId":"com.vexa.town","url":""},
                               {"appId":"com.vexa.town","url":"market://town"}])";
  EXPECT_EQ(e.GetAppStoreUrl(), "market://town");
  e.SubChannelAppStoreUrl = "[{not json";
  EXPECT_EQ(e.GetAppStoreUrl(), "market://default");
  EXPECT_TRUE(log().ContainsFragment(engine::LogLevel::Error, "[HotFix] GetAppStoreUrl Fail:"));
}

TEST(HotfixInfoRequestTest, ControlFileAddressAndTimeQuery) {
  EXPECT_EQ(HotfixInfoRequest::ControlFileUrl("http://h/cdn/", "ch", "1.0", "?q=1"),
            "http://h/cdn/ch/1.0/1.0.json?q=1");
  EXPECT_EQ(HotfixInfoRequest::ControlFileUrl("http://h", "", "1.0", ""), "http://h/1.0/1.0.json");
  using namespace std::chrono;
  const core::DateTime t = sys_days{year{2026} / 3 / 5} + hours{7} + minutes{9};
  EXPECT_EQ(HotfixInfoRequest::TimeQuery(2, t), "?Time=20263574");
  EXPECT_EQ(HotfixInfoRequest::TimeQuery(0, t), "?Time=20263570");
  const auto date = HotfixInfoRequest::ServerDateFromHeaders("Tue, 01 Jan 2030 00:00:00 GMT", "30");
  ASSERT_TRUE(date);
  EXPECT_EQ(*date, core::DateTime(sys_days{year{2030} / 1 / 1} + seconds{30}));
  EXPECT_FALSE(HotfixInfoRequest::ServerDateFromHeaders("yesterday", "0"));
}

}  // namespace
}  // namespace vexa::hotfix::test
