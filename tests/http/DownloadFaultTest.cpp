// The downloader against full disks, servers without validators or with answers it must not
// trust, trickling bodies, and reruns after the data was already placed.
#include <sys/stat.h>

#include <filesystem>

#include "HttpTestSupport.h"

namespace vexa::test {
namespace {

namespace fs = std::filesystem;
using http::CheckAlgorithm;
using http::CheckAlgorithmType;
using http::CurlDownloader;
using http::ErrorType;
using http::HttpDownloader;

class DownloadFaultTest : public ServerFixture {
 protected:
  static CurlDownloader& Curl(HttpDownloader& d) { return *static_cast<CurlDownloader*>(d.Platform()); }
};

TEST_F(DownloadFaultTest, FullDiskOnPlanOrDataWriteIsHardDiskFullAndLeavesNothing) {
  // The payload has no '{', so the seam can tell the plan (JSON) from data.
  const std::string data = Put("full.bin", std::string(3 * 1024 * 1024, 'a'));
  server_->SetRate(8 * 1024 * 1024);  // several receive passes, so a plan is due
  struct Case {
    const char* name;
    bool failPlan;
    int connections;
    bool writer;
  };
  for (Case c :
       {Case{"plan, 1 connection", true, 1, false}, Case{"plan, 4 connections", true, 4, false},
        Case{"data, 1 connection", false, 1, false}, Case{"data, 4 connections", false, 4, false},
        Case{"data, 1 connection, writer", false, 1, true}, Case{"data, 4 connections, writer", false, 4, true}}) {
    SCOPED_TRACE(c.name);
    auto& t = CurlDownloader::Tuning();
    t.writerMinBytes = c.writer ? 1 : 0;
    auto original = t.pwrite;
    std::atomic<int> dataWrites{0};
    t.pwrite = [&, failPlan = c.failPlan](int fd, const void* p, size_t n, off_t off) -> ssize_t {
      const bool plan = n > 0 && static_cast<const char*>(p)[0] == '{';
      if (plan == failPlan && (plan || dataWrites.fetch_add(1) >= 2)) {
        errno = ENOSPC;
        return -1;
      }
      return ::pwrite(fd, p, n, off);
    };
    const std::string dest =
        Dest("full" + std::to_string(c.connections) + (c.failPlan ? "p" : "d") + (c.writer ? "w" : "") + ".bin");
    auto arg = Arg({Url("full.bin")}, dest, static_cast<int64_t>(data.size()));
    arg->isMultiThread = c.connections > 1;
    arg->threadLimit = c.connections;
    HttpDownloader d(arg);
    EXPECT_FALSE(Run(d));
    t.pwrite = original;
    EXPECT_EQ(d.TopPriorityError(), ErrorType::HardDiskFull);
    EXPECT_FALSE(fs::exists(dest));
    EXPECT_TRUE(TempFiles(dest).empty()) << TempFiles(dest).front();
    const http::FailureDetail f = Curl(d).LastFailure();
    EXPECT_NE(f.path.find("_temp_"), std::string::npos) << f.path;
    EXPECT_GE(f.freeBytes, 0);
  }
}

TEST_F(DownloadFaultTest, ReplacedFileWithoutValidatorsIsNotSpliced) {
  const int64_t size = 1024 * 1024;
  server_->SetValidators(false);
  for (bool withCheck : {false, true}) {
    SCOPED_TRACE(withCheck ? "checksum known" : "no checksum");
    const std::string dest = Dest(withCheck ? "nv-crc.bin" : "nv.bin");
    Put("nv.bin", RandomBytes(static_cast<size_t>(size), withCheck ? 31 : 30));
    const std::string fresh = RandomBytes(static_cast<size_t>(size), withCheck ? 41 : 40);
    server_->SetDropAfter(300000);
    {
      auto arg = Arg({Url("nv.bin")}, dest, size);
      if (withCheck) arg->checkAlgorithm = Crc(fresh);
      HttpDownloader d(arg);
      d.SetOverrideRetryCountLimit(0);
      EXPECT_FALSE(Run(d));
    }
    Put("nv.bin", fresh);  // same size, other bytes, and nothing for the client to notice it by
    server_->SetDropAfter(-1);
    auto arg = Arg({Url("nv.bin")}, dest, size);
    if (withCheck) arg->checkAlgorithm = Crc(fresh);
    HttpDownloader d(arg);
    if (withCheck) {
      // The kept prefix is old: the checksum decides, and the bad data goes.
      EXPECT_FALSE(Run(d));
      EXPECT_EQ(d.TopPriorityError(), ErrorType::CheckFail);
      EXPECT_TRUE(TempFiles(dest).empty());
    }
    ASSERT_TRUE(Run(d));
    EXPECT_EQ(ReadFile(dest), fresh);
  }
  server_->SetValidators(true);
}

TEST_F(DownloadFaultTest, AnswersThatKeepNothingEndTheRunAtTheRetryLimit) {
  // 200 with a body cut short, to every request: each retry starts over and keeps nothing new.
  Put("short.bin", RandomBytes(1024 * 1024, 32));
  server_->SetIgnoreRanges(true);
  server_->SetDropAfter(200000);
  auto arg = Arg({Url("short.bin")}, Dest("short.bin"));
  HttpDownloader d(arg);
  d.SetOverrideRetryCountLimit(3);
  FinishWaiter w;
  w.Attach(*arg);
  d.StartDownLoad();
  ASSERT_TRUE(w.Wait(1, 8000)) << server_->RequestCount() << " requests and still going";
  EXPECT_FALSE(w.result);
  EXPECT_EQ(d.TopPriorityError(), ErrorType::NetError);
  EXPECT_LE(server_->RequestCount(), 6);
  EXPECT_FALSE(fs::exists(Dest("short.bin")));
}

TEST_F(DownloadFaultTest, PartialContentIsAcceptedOnlyForTheRangeAskedFor) {
  const std::string body(500, 'x');
  struct Case {
    const char* name;
    std::string contentRange;  // answered to a request without Range
  };
  for (const Case& c : {Case{"half of the file", "bytes 0-499/1000"}, Case{"all of it", "bytes 0-499/500"}}) {
    SCOPED_TRACE(c.name);
    RawServer raw([&](int fd, const std::string&, const std::atomic<bool>&) {
      RawServer::Send(fd, "HTTP/1.1 206 Partial Content\r\nContent-Range: " + c.contentRange +
                              "\r\nContent-Length: 500\r\nConnection: close\r\n\r\n" + body);
    });
    HttpDownloader d(Arg({raw.Url("p.bin")}, Dest("p.bin")));
    d.SetOverrideRetryCountLimit(1);
    EXPECT_FALSE(Run(d));
    EXPECT_EQ(d.TopPriorityError(), ErrorType::NetError);
    EXPECT_FALSE(fs::exists(Dest("p.bin")));
    EXPECT_EQ(Curl(d).LastFailure().httpStatus, 206);
  }
}

TEST_F(DownloadFaultTest, TricklingBodyFailsOverToTheNextMirror) {
  const std::string data = Put("t.bin", RandomBytes(1000, 33));
  RawServer trickle([](int fd, const std::string&, const std::atomic<bool>& stopping) {
    RawServer::Send(fd, "HTTP/1.1 200 OK\r\nContent-Length: 1000\r\nConnection: close\r\n\r\n");
    // One byte every 100 ms: never a stall, never done.
    for (int i = 0; i < 1000 && !stopping.load(); ++i) {
      if (::send(fd, "z", 1, MSG_NOSIGNAL) != 1) return;
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
  });
  auto& t = CurlDownloader::Tuning();
  t.lowSpeedBytesPerSecond = 100;
  t.lowSpeedWindowMs = 500;
  const auto t0 = std::chrono::steady_clock::now();
  HttpDownloader d(Arg({trickle.Url("t.bin"), Url("t.bin")}, Dest("t.bin")));
  ASSERT_TRUE(Run(d));
  EXPECT_EQ(ReadFile(Dest("t.bin")), data);
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(3));
}

TEST_F(DownloadFaultTest, VerifiedDestinationIsNotFetchedAgain) {
  const std::string data = Put("done.bin", RandomBytes(400000, 34));
  for (CheckAlgorithm check :
       {Crc(data), CheckAlgorithm(CheckAlgorithmType::Md5,
                                  http::CheckAlgorithmUtil::GetMd5FromFile((served_ / "done.bin").string()))}) {
    WriteFile(Dest("done.bin"), data);  // a kill after the final rename
    server_->ResetCounters();
    auto arg = Arg({Url("done.bin")}, Dest("done.bin"), static_cast<int64_t>(data.size()));
    arg->checkAlgorithm = check;
    HttpDownloader d(arg);
    ASSERT_TRUE(Run(d));
    EXPECT_EQ(server_->RequestCount(), 0);
    EXPECT_EQ(d.RealNeedDownloadSize(), 0);
  }
  // A different file under that name is fetched.
  WriteFile(Dest("done.bin"), RandomBytes(400000, 35));
  server_->ResetCounters();
  auto arg = Arg({Url("done.bin")}, Dest("done.bin"), static_cast<int64_t>(data.size()));
  arg->checkAlgorithm = Crc(data);
  HttpDownloader d(arg);
  ASSERT_TRUE(Run(d));
  EXPECT_EQ(ReadFile(Dest("done.bin")), data);
  EXPECT_EQ(server_->RequestCount(), 1);
}

TEST_F(DownloadFaultTest, OlderLayoutLeftoversAreTakenOver) {
  const int64_t size = 1024 * 1024;
  const std::string data = Put("old.bin", RandomBytes(static_cast<size_t>(size), 36));
  const std::string dest = Dest("old.bin");
  fs::create_directories(fs::path(dest).parent_path());
  // Two segments of an older build: segment 0 half done, segment 1 a quarter.
  const int64_t half = size / 2;
  WriteFile(CurlDownloader::SegmentPath(dest, 0), data.substr(0, 200000));
  WriteFile(CurlDownloader::SegmentPath(dest, 1), data.substr(static_cast<size_t>(half), 100000));
  // The server's ETag for the file (size and modification time), as the older plan kept it.
  struct stat st {};
  ASSERT_EQ(::stat((served_ / "old.bin").c_str(), &st), 0);
  char etag[64];
  std::snprintf(etag, sizeof etag, "\\\"%llx-%llx\\\"", static_cast<unsigned long long>(st.st_size),
                static_cast<unsigned long long>(st.st_mtim.tv_sec * 1000000000LL + st.st_mtim.tv_nsec));
  WriteFile(CurlDownloader::MetaPath(dest), "{\"size\":" + std::to_string(size) + ",\"from\":-1,\"to\":-1,\"etag\":\"" +
                                                etag + "\",\"lastModified\":\"\",\"segments\":[[0," +
                                                std::to_string(half) + "],[" + std::to_string(half) + "," +
                                                std::to_string(size - half) + "]]}");
  EXPECT_EQ(HttpDownloader::CalcRealDownloadSize(dest, size), size - 200000);
  server_->ResetCounters();
  auto arg = Arg({Url("old.bin")}, dest, size);
  arg->isMultiThread = true;
  arg->threadLimit = 2;
  arg->checkAlgorithm = Crc(data);
  HttpDownloader d(arg);
  ASSERT_TRUE(Run(d));
  EXPECT_EQ(ReadFile(dest), data);
  // The server counts a chunk once it is sent, which may be just after the client has it.
  WaitUntil([&] { return server_->BytesServed() >= size - 200000; }, std::chrono::seconds(2));
  EXPECT_EQ(server_->BytesServed(), size - 200000);
  EXPECT_TRUE(TempFiles(dest).empty());
}

TEST_F(DownloadFaultTest, PlanLeftWithoutItsDataIsRemoved) {
  // Small enough to complete before a plan of its own is due, so nothing overwrites the old one.
  const std::string data = Put("lone.bin", RandomBytes(4096, 37));
  const std::string dest = Dest("lone.bin");
  fs::create_directories(fs::path(dest).parent_path());
  // An older build moved the data into place before it removed the plan; a kill in between left this.
  WriteFile(CurlDownloader::MetaPath(dest), R"({"layout":2,"size":4096,"from":-1,"to":-1,"etag":"\"x\"",)"
                                            R"("lastModified":"","check":"","segments":[[0,4096,4096]]})");
  HttpDownloader d(Arg({Url("lone.bin")}, dest, static_cast<int64_t>(data.size())));
  ASSERT_TRUE(Run(d));
  EXPECT_EQ(ReadFile(dest), data);
  EXPECT_TRUE(TempFiles(dest).empty()) << TempFiles(dest).front();
}

}  // namespace
}  // namespace vexa::test
