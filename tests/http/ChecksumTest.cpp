#include <gtest/gtest.h>

#include <filesystem>

#include "base/Exceptions.h"
#include "engine/MobilePlatformKeepAlive.h"
#include "http/Crc32Algorithm.h"
#include "http/DownloadArg.h"
#include "http/PlatformDownloader.h"
#include "support/RuntimeFixture.h"

namespace vexa::test {
namespace {

using namespace vexa::http;
using engine::HttpNotifications;
using engine::MobilePlatformKeepAlive;

TEST(Crc32Test, KnownValuesAndComposition) {
  const std::string digits = "123456789";
  const std::vector<uint8_t> v(digits.begin(), digits.end());
  EXPECT_EQ(Crc32Algorithm::Append(0, v), 0xCBF43926u);
  EXPECT_EQ(Crc32Algorithm::Append(0, std::vector<uint8_t>{}), 0u);
  EXPECT_EQ(Crc32Algorithm::Append(0x1234u, v.data(), v.size(), 3, 0), 0x1234u);
  const uint32_t a = Crc32Algorithm::Append(0, v.data(), v.size(), 0, 4);
  EXPECT_EQ(Crc32Algorithm::Append(a, v.data(), v.size(), 4, 5), 0xCBF43926u);
  EXPECT_EQ(Crc32Algorithm::Combine(a, Crc32Algorithm::Append(0, v.data(), v.size(), 4, 5), 5), 0xCBF43926u);
  EXPECT_THROW(Crc32Algorithm::Append(0, nullptr, 0, 0, 1), ArgumentNullException);
  EXPECT_THROW(Crc32Algorithm::Append(0, v.data(), v.size(), 8, 2), ArgumentOutOfRangeException);
  EXPECT_THROW(Crc32Algorithm::Append(0, v.data(), v.size(), 10, 0), ArgumentOutOfRangeException);
}

TEST(Crc32Test, WholeFiles) {
  TempDir dir;
  EXPECT_EQ(CheckAlgorithmUtil::GetCrc32FromFile((dir / "none.bin").string()), 0u);
  EXPECT_EQ(CheckAlgorithmUtil::GetMd5FromFile((dir / "none.bin").string()), "");
  WriteFile(dir / "d.txt", "123456789");
  EXPECT_EQ(CheckAlgorithmUtil::GetCrc32FromFile((dir / "d.txt").string()), 0xCBF43926u);
  EXPECT_EQ(CheckAlgorithmUtil::GetMd5FromFile((dir / "d.txt").string()), "25f9e794323b453885f5181f1b624d0b");
  try {
    CheckAlgorithmUtil::GetCrc32FromFile(dir.str());  // a folder cannot be read
    ADD_FAILURE() << "no error";
  } catch (const IOException& e) {
    EXPECT_EQ(std::string(e.what()).rfind("GetMD5HashFromFile() fail, error:", 0), 0u);
  }
}

TEST(CheckAlgorithmTest, Equality) {
  struct Case {
    CheckAlgorithm a, b;
    bool equal;
  };
  const std::vector<Case> cases = {
      {{CheckAlgorithmType::Crc32, 5}, {CheckAlgorithmType::Crc32, 5}, true},
      {{CheckAlgorithmType::Crc32, 5}, {CheckAlgorithmType::Crc32, 6}, false},
      {{CheckAlgorithmType::Md5, std::string("ab")}, {CheckAlgorithmType::Md5, std::string("ab")}, true},
      {{CheckAlgorithmType::Md5, std::string("ab")}, {CheckAlgorithmType::Md5, std::string("AB")}, false},
      {{CheckAlgorithmType::Crc32, std::string("ab")}, {CheckAlgorithmType::Crc32, std::string("ab")}, false},
      {{CheckAlgorithmType::None, 1}, {CheckAlgorithmType::None, 1}, false},
      {{CheckAlgorithmType::Md5, std::string("5")}, {CheckAlgorithmType::Crc32, 5}, false},
  };
  for (const auto& c : cases) EXPECT_EQ(c.a.Equals(c.b), c.equal);
  CheckAlgorithm textCrc(CheckAlgorithmType::Crc32, std::string("7"));
  EXPECT_FALSE(textCrc.crc32.has_value());
  EXPECT_FALSE(textCrc.md5.has_value());
  EXPECT_EQ(CheckAlgorithm(CheckAlgorithmType::Crc32, 42).GetHashCode(), 42u);
}

TEST(ErrorTypeTest, TopFlagIsTheHighestBit) {
  EXPECT_EQ(TopFlag(ErrorType::None), ErrorType::None);
  EXPECT_EQ(TopFlag(ErrorType::NetError | ErrorType::MissingFile), ErrorType::MissingFile);
  EXPECT_EQ(TopFlag(ErrorType::CombineFile | ErrorType::HardDiskFull | ErrorType::IOException),
            ErrorType::HardDiskFull);
  EXPECT_STREQ(ErrorTypeName(ErrorType::CheckFail), "CheckFail");
  EXPECT_EQ(PlatformDownloader::FormatPathSeparator("a\\b/c\\d"), "a/b/c/d");
}

class PlatformLinesTest : public RuntimeFixture {};

TEST_F(PlatformLinesTest, NotificationAndKeepAliveLines) {
  HttpNotifications::SetNotificationSmallIcon("icon", "drawable", 300, -5, 128);
  HttpNotifications::SetNotificationSmallIcon("", "drawable", 1, 2, 3);
  HttpNotifications::ShowNotification("");
  HttpNotifications::ShowNotification("done");
  MobilePlatformKeepAlive::SetMusicVolume(1.5f);
  MobilePlatformKeepAlive::SetMusicVolume(0.5f);
  EXPECT_EQ(log().Lines(engine::LogLevel::Info),
            (std::vector<std::string>{"[Notification] SetNotificationSmallIcon: icon drawable 255 0 128",
                                      "[Notification] done"}));
  EXPECT_EQ(log().Lines(engine::LogLevel::Error),
            (std::vector<std::string>{"[KeepAlive] Music Volume Must Between 0 and 1, Cur Value:1.5"}));
}

TEST_F(PlatformLinesTest, FailedDownloadLogsEveryAddress) {
  DownloadArg arg(DownloadType::WholeFile, "", "");
  arg.sourceUrls = {"http://a/x", "http://b/x"};
  int calls = 0;
  arg.set_callback([&](bool ok) { calls += ok ? 10 : 1; });
  arg.OnFinish(false);
  arg.OnFinish(true);
  EXPECT_EQ(calls, 11);
  EXPECT_EQ(log().Lines(engine::LogLevel::Error),
            (std::vector<std::string>{"[HttpDwonloader] Dwonload Fail.URL0:http://a/xURL1:http://b/x"}));
}

}  // namespace
}  // namespace vexa::test
