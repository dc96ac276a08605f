#include <filesystem>

#include "HttpTestSupport.h"
#include "http/Crc32Algorithm.h"

namespace vexa::test {
namespace {

namespace fs = std::filesystem;
using http::CheckAlgorithm;
using http::CheckAlgorithmType;
using http::ErrorType;
using http::HttpDownloader;

class DownloaderTest : public ServerFixture {};

TEST_F(DownloaderTest, WholeFileOneAndSeveralConnections) {
  const std::string data = Put("a.bin", RandomBytes(3 * 1024 * 1024 + 17, 1));
  for (int connections : {1, 4}) {
    SCOPED_TRACE(connections);
    server_->ResetCounters();
    const std::string dest = Dest("a" + std::to_string(connections) + ".bin");
    auto arg = Arg({Url("a.bin")}, dest, connections == 1 ? -1 : static_cast<int64_t>(data.size()));
    arg->isMultiThread = connections > 1;
    arg->threadLimit = connections;
    arg->checkAlgorithm = CheckAlgorithm(CheckAlgorithmType::Md5, http::CheckAlgorithmUtil::GetMd5FromFile((served_ / "a.bin").string()));
    HttpDownloader d(arg);
    ASSERT_TRUE(Run(d));
    EXPECT_EQ(ReadFile(dest), data);
    EXPECT_EQ(d.TopPriorityError(), ErrorType::None);
    EXPECT_EQ(d.TotalReceived(), static_cast<int64_t>(data.size()));
    EXPECT_EQ(server_->RequestCount(), connections);
    for (auto& e : fs::directory_iterator(fs::path(dest).parent_path()))
      EXPECT_EQ(e.path().string().find("_temp_"), std::string::npos) << e.path();
  }
}

}  // namespace
}  // namespace vexa::test
