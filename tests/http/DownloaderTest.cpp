#include <unistd.h>

#include <filesystem>
#include <set>

#include "HttpTestSupport.h"

namespace vexa::test {
namespace {

namespace fs = std::filesystem;
using http::CheckAlgorithm;
using http::CheckAlgorithmType;
using http::CurlDownloader;
using http::ErrorType;
using http::HttpDownloader;

class DownloaderTest : public ServerFixture {
 protected:
};

TEST_F(DownloaderTest, WholeFileOneAndSeveralConnections) {
  const std::string data = Put("a.bin", RandomBytes(3 * 1024 * 1024 + 17, 1));
  struct Case {
    int connections;
    int64_t size;
    CheckAlgorithmType check;
    int64_t hashWindow = 8 * 1024 * 1024;  // a small one makes connections wait for the MD5
  };
  const int64_t size = static_cast<int64_t>(data.size());
  for (auto [writerMinBytes, mode] : kWriteModes)
    for (Case c : {Case{1, -1, CheckAlgorithmType::Md5}, Case{1, -1, CheckAlgorithmType::Crc32},
                   Case{4, -1, CheckAlgorithmType::Crc32}, Case{4, size, CheckAlgorithmType::Md5},
                   Case{4, size, CheckAlgorithmType::Md5, 64 * 1024}}) {
      SCOPED_TRACE(testing::Message() << mode << ", " << c.connections << " " << c.size << " " << c.hashWindow);
      CurlDownloader::Tuning().writerMinBytes = writerMinBytes;
      CurlDownloader::Tuning().hashWindowBytes = c.hashWindow;
      server_->ResetCounters();
      const std::string dest =
          Dest("a" + std::to_string(c.connections) + std::to_string(c.size) +
               std::to_string(static_cast<int>(c.check)) + std::to_string(c.hashWindow) + mode + ".bin");
      auto arg = Arg({Url("a.bin")}, dest, c.size);
      arg->isMultiThread = c.connections > 1;
      arg->threadLimit = c.connections;
      arg->checkAlgorithm = c.check == CheckAlgorithmType::Md5
                                ? CheckAlgorithm(CheckAlgorithmType::Md5,
                                                 http::CheckAlgorithmUtil::GetMd5FromFile((served_ / "a.bin").string()))
                                : Crc(data);
      HttpDownloader d(arg);
      ASSERT_TRUE(Run(d));
      EXPECT_EQ(ReadFile(dest), data);
      EXPECT_EQ(d.TopPriorityError(), ErrorType::None);
      EXPECT_EQ(d.TotalReceived(), static_cast<int64_t>(data.size()));
      EXPECT_EQ(d.RealNeedDownloadSize(), static_cast<int64_t>(data.size()));
      // Without a size, several connections first learn it with one HEAD. Each connection
      // asks for one range, but an MD5 hashing in file order asks for smaller ones in turn.
      size_t gets = 0;
      for (auto& line : server_->RequestLog()) gets += line.rfind("GET", 0) == 0;
      if (c.connections > 1 && c.check == CheckAlgorithmType::Md5)
        EXPECT_EQ(gets, data.size() / CurlDownloader::Tuning().minSegmentBytes);
      else
        EXPECT_EQ(gets, static_cast<size_t>(c.connections));
      EXPECT_TRUE(TempFiles(dest).empty());
    }
}

TEST_F(DownloaderTest, RunsReuseTheirThreads) {
  // A queue of small files must not start a thread per file: one run after the other is carried
  // out by the same thread.
  std::set<pid_t> threads;
  for (int i = 0; i < 20; ++i) {
    const std::string name = "t" + std::to_string(i) + ".bin";
    const std::string data = Put(name, RandomBytes(2000, 80 + i));
    auto arg = Arg({Url(name)}, Dest(name));
    HttpDownloader d(arg);
    FinishWaiter w;
    arg->set_callback([&](bool ok) {
      threads.insert(::gettid());
      std::lock_guard lock(w.mutex);
      ++w.calls;
      w.result = ok;
      w.cv.notify_all();
    });
    d.StartDownLoad();
    ASSERT_TRUE(w.Wait());
    ASSERT_TRUE(w.result);
    EXPECT_EQ(ReadFile(Dest(name)), data);
  }
  EXPECT_LE(threads.size(), 2u);
}

TEST_F(DownloaderTest, ByteRangeIsCheckedAgainstTheServersAnswer) {
  const std::string data = Put("chunk.bin", RandomBytes(600000, 2));
  auto arg = Arg({Url("chunk.bin")}, Dest("part.bin"), 1000);
  arg->downloadType = http::DownloadType::PartialFile;
  arg->fromIndex = 12345;
  arg->toIndex = 12345 + 999;
  arg->checkAlgorithm = Crc(data.substr(12345, 1000));
  {
    HttpDownloader d(arg);
    ASSERT_TRUE(Run(d));
    EXPECT_EQ(ReadFile(Dest("part.bin")), data.substr(12345, 1000));
  }
  // A server that ignores the range would hand over the wrong bytes: that is an error.
  server_->SetIgnoreRanges(true);
  auto arg2 = Arg({Url("chunk.bin")}, Dest("part2.bin"), 1000);
  arg2->downloadType = http::DownloadType::PartialFile;
  arg2->fromIndex = 100;
  arg2->toIndex = 1099;
  HttpDownloader d2(arg2);
  d2.SetOverrideRetryCountLimit(1);
  EXPECT_FALSE(Run(d2));
  EXPECT_EQ(d2.TopPriorityError(), ErrorType::NetError);
  EXPECT_FALSE(fs::exists(Dest("part2.bin")));
}

TEST_F(DownloaderTest, MirrorsAreTriedInOrder) {
  const std::string data = Put("m.bin", RandomBytes(200000, 3));
  server_->SetStatus("/broken/", 500);
  auto arg = Arg({server_->BaseUrl() + "/broken/m.bin", Url("missing.bin"), Url("m.bin")}, Dest("m.bin"));
  HttpDownloader d(arg);
  ASSERT_TRUE(Run(d));
  EXPECT_EQ(ReadFile(Dest("m.bin")), data);
  auto log = server_->RequestLog();
  ASSERT_EQ(log.size(), 3u);
  EXPECT_EQ(log[0], "GET /broken/m.bin");
  EXPECT_EQ(log[1], "GET /missing.bin");
  EXPECT_EQ(log[2], "GET /m.bin");
}

TEST_F(DownloaderTest, FailuresMapToErrorTypes) {
  // A stall must be told from a slow first answer; sanitizer builds on a busy machine are slow.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  constexpr int kStallMs = 1500, kSilentMs = 4000;
#else
  constexpr int kStallMs = 300, kSilentMs = 900;
#endif
  Put("f.bin", RandomBytes(100000, 4));
  server_->SetStatus("/e500/", 500);
  struct Case {
    std::string url;
    int headerDelayMs;
    ErrorType expected;
  };
  const std::vector<Case> cases = {
      {Url("nothing-here.bin"), 0, ErrorType::MissingFile},
      {server_->BaseUrl() + "/e500/f.bin", 0, ErrorType::NetError},
      {Url("f.bin"), kSilentMs, ErrorType::NetError},  // no answer within the stall time-out
      {"http://127.0.0.1:1/f.bin", 0, ErrorType::NetError},
  };
  CurlDownloader::Tuning().stallTimeoutMs = kStallMs;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    server_->SetHeaderDelayMs(c.headerDelayMs);
    log().Clear();
    auto arg = Arg({c.url, c.url}, Dest("f.bin"));
    HttpDownloader d(arg);
    d.SetOverrideRetryCountLimit(1);
    EXPECT_FALSE(Run(d));
    EXPECT_EQ(d.TopPriorityError(), c.expected);
    EXPECT_FALSE(fs::exists(Dest("f.bin")));
    EXPECT_TRUE(
        log().Contains(engine::LogLevel::Error, "[HttpDwonloader] Dwonload Fail.URL0:" + c.url + "URL1:" + c.url));
  }
  server_->SetHeaderDelayMs(0);
}

TEST_F(DownloaderTest, CorruptPayloadFailsCheckAndLeavesNothing) {
  const std::string data = Put("c.bin", RandomBytes(700000, 5));
  for (int connections : {1, 3}) {
    SCOPED_TRACE(connections);
    const std::string dest = Dest("c" + std::to_string(connections) + ".bin");
    auto arg = Arg({Url("c.bin")}, dest, static_cast<int64_t>(data.size()));
    arg->isMultiThread = connections > 1;
    arg->threadLimit = connections;
    std::string other = data;
    other[other.size() / 2] ^= 1;
    arg->checkAlgorithm = Crc(other);
    HttpDownloader d(arg);
    EXPECT_FALSE(Run(d));
    EXPECT_EQ(d.TopPriorityError(), ErrorType::CheckFail);
    EXPECT_FALSE(fs::exists(dest));
    EXPECT_TRUE(TempFiles(dest).empty());
    EXPECT_EQ(HttpDownloader::CalcRealDownloadSize(dest, static_cast<int64_t>(data.size())),
              static_cast<int64_t>(data.size()));
  }
}

TEST_F(DownloaderTest, DroppedConnectionsResumeWithoutRefetching) {
  const int64_t size = 2 * 1024 * 1024 + 333;
  const std::string data = Put("r.bin", RandomBytes(static_cast<size_t>(size), 6));
  const int64_t buffer = CurlDownloader::Tuning().bufferBytes;
  // Several connections checked by CRC-32, and one hashing MD5 as it stores (resumed runs hash
  // what is already on disk first).
  const CheckAlgorithm md5(CheckAlgorithmType::Md5,
                           http::CheckAlgorithmUtil::GetMd5FromFile((served_ / "r.bin").string()));
  for (auto [writerMinBytes, mode] : kWriteModes)
    for (auto [connections, check] : {std::pair{3, Crc(data)}, std::pair{1, md5}}) {
      SCOPED_TRACE(testing::Message() << mode << ", " << connections);
      CurlDownloader::Tuning().writerMinBytes = writerMinBytes;
      const std::string dest = Dest("r" + std::to_string(connections) + mode + ".bin");
      std::mt19937 rng(42);
      int runs = 0;
      for (bool done = false; !done && runs < 40; ++runs) {
        const int64_t before = HttpDownloader::GetAlreadyDownloadSize(dest, size);
        server_->SetDropAfter(std::uniform_int_distribution<int64_t>(1, 400000)(rng));
        server_->ResetCounters();
        auto arg = Arg({Url("r.bin")}, dest, size);
        arg->isMultiThread = connections > 1;
        arg->threadLimit = connections;
        arg->checkAlgorithm = check;
        HttpDownloader d(arg);
        d.SetOverrideRetryCountLimit(0);
        done = Run(d);
        if (!done) {
          EXPECT_EQ(d.TopPriorityError(), ErrorType::NetError);
        }
        const int64_t after = done ? size : HttpDownloader::GetAlreadyDownloadSize(dest, size);
        EXPECT_EQ(d.RealNeedDownloadSize(), size - before);
        // Whatever arrived is kept: at most one buffer per connection is fetched twice.
        EXPECT_LE(server_->BytesServed() - (after - before), connections * buffer);
        EXPECT_GE(after, before);
      }
      ASSERT_TRUE(fs::exists(dest)) << runs << " runs";
      EXPECT_EQ(ReadFile(dest), data);
      EXPECT_TRUE(TempFiles(dest).empty());
    }
}

TEST_F(DownloaderTest, ChangedFileOnResumeIsFetchedAgainFromZero) {
  const int64_t size = 1024 * 1024;
  Put("v.bin", RandomBytes(static_cast<size_t>(size), 7));
  const std::string dest = Dest("v.bin");
  for (int connections : {1, 2}) {
    SCOPED_TRACE(connections);
    Put("v.bin", RandomBytes(static_cast<size_t>(size), 70 + connections));
    server_->SetDropAfter(300000);
    auto arg = Arg({Url("v.bin")}, dest, connections == 1 ? -1 : size);
    arg->isMultiThread = connections > 1;
    arg->threadLimit = connections;
    {
      HttpDownloader d(arg);
      d.SetOverrideRetryCountLimit(0);
      EXPECT_FALSE(Run(d));
    }
    EXPECT_GT(HttpDownloader::GetAlreadyDownloadSize(dest, size), 0);
    // New content, same size: splicing it onto the old prefix would corrupt the file. The
    // server's validators come from size and modification time, so the time moves on.
    const auto modified = fs::last_write_time(served_ / "v.bin");
    const std::string fresh = Put("v.bin", RandomBytes(static_cast<size_t>(size), 80 + connections));
    fs::last_write_time(served_ / "v.bin", modified + std::chrono::seconds(1));
    server_->SetDropAfter(-1);
    HttpDownloader d(Arg({Url("v.bin")}, dest, connections == 1 ? -1 : size));
    d.SetIsMultiThread(connections > 1);
    d.SetThreadLimit(connections);
    ASSERT_TRUE(Run(d));
    EXPECT_EQ(ReadFile(dest), fresh);
    EXPECT_TRUE(TempFiles(dest).empty());
  }
}

TEST_F(DownloaderTest, AbortKeepsTemporaryDataForResume) {
  const int64_t size = 1536 * 1024;
  const std::string data = Put("slow.bin", RandomBytes(static_cast<size_t>(size), 8));
  server_->SetRate(2 * 1024 * 1024);
  const std::string dest = Dest("sub/slow.data.bin");
  auto arg = Arg({Url("slow.bin")}, dest, size);
  arg->isMultiThread = true;
  arg->threadLimit = 2;
  arg->checkAlgorithm = Crc(data);
  HttpDownloader d(arg);
  FinishWaiter w;
  w.Attach(*arg);
  d.StartDownLoad();
  // The server's rate keeps the file from finishing within a second; a sanitizer build on a
  // busy machine may need longer than that for the first 300 KB.
  ASSERT_TRUE(WaitUntil([&] { return d.TotalReceived() >= 300000; }, std::chrono::seconds(10)));
  d.Abort();
  EXPECT_TRUE(d.IsAbort());
  ASSERT_TRUE(w.Wait());
  EXPECT_FALSE(w.result);
  EXPECT_FALSE(d.IsAborting());
  EXPECT_EQ(d.TopPriorityError(), ErrorType::None);
  EXPECT_FALSE(fs::exists(dest));
  const auto temps = TempFiles(dest);
  ASSERT_EQ(temps.size(), 2u);  // both segments in one data file, and the plan
  const std::string base = (root_ / "out" / "sub" / "slow.data").string();
  for (const auto& t : temps) {
    EXPECT_EQ(t.rfind(base, 0), 0u) << t;
    EXPECT_EQ(t.substr(t.size() - 5), ".temp") << t;
  }
  const int64_t missing = HttpDownloader::CalcRealDownloadSize(dest, size);
  EXPECT_LT(missing, size - 250000);
  EXPECT_EQ(HttpDownloader::CalcRealDownloadSize(dest, size + 1), size + 1);  // another file
  server_->SetRate(0);
  ASSERT_TRUE(Run(d));
  EXPECT_EQ(d.TotalReceived(), missing);
  EXPECT_EQ(d.RealNeedDownloadSize(), missing);
  EXPECT_EQ(ReadFile(dest), data);
}

TEST_F(DownloaderTest, LocalWriteFailuresAreClassified) {
  Put("d.bin", RandomBytes(500000, 9));
  for (auto [err, expected] : {std::pair{ENOSPC, ErrorType::HardDiskFull}, std::pair{EDQUOT, ErrorType::HardDiskFull},
                               std::pair{EIO, ErrorType::IOException}}) {
    SCOPED_TRACE(err);
    auto& t = CurlDownloader::Tuning();
    auto original = t.pwrite;
    int fault = err;
    t.pwrite = [fault](int, const void*, size_t, off_t) -> ssize_t {
      errno = fault;
      return -1;
    };
    HttpDownloader d(Arg({Url("d.bin")}, Dest("d.bin")));
    EXPECT_FALSE(Run(d));
    EXPECT_EQ(d.TopPriorityError(), expected);
    t.pwrite = original;
  }
}

// The limit's clock is driven here, a few milliseconds at a time: the bytes it grants are then
// exact whatever the machine's load, and the transfers are given all the real time they need.
TEST_F(DownloaderTest, GlobalSpeedLimitIsSharedAndChangeable) {
  Put("l1.bin", RandomBytes(3 * 1024 * 1024, 10));
  Put("l2.bin", RandomBytes(3 * 1024 * 1024, 11));
  auto clockUs = std::make_shared<std::atomic<int64_t>>(0);
  http::CurlDownloader::Tuning().limitClockUs = [clockUs] { return clockUs->load(); };
  HttpDownloader::SetLimitSpeed(300 * 1024);
  std::vector<std::unique_ptr<HttpDownloader>> ds;
  for (const char* name : {"l1.bin", "l2.bin"}) {
    auto arg = Arg({Url(name)}, Dest(name));
    arg->enableSpeedLimit = true;
    ds.push_back(std::make_unique<HttpDownloader>(arg));
    ds.back()->StartDownLoad();
  }
  auto total = [&] { return ds[0]->TotalReceived() + ds[1]->TotalReceived(); };
  // A limited connection reads 16 KiB at a time and may overdraw by one read: two of them at most
  // take that much more than was granted. Steps stay below the bucket's burst (1/20 s).
  const int64_t overdraw = 2 * 16 * 1024;
  // The bucket starts full; once that is taken, every step's bytes are taken before the next.
  double granted = 16 * 1024;
  ASSERT_TRUE(WaitUntil([&] { return static_cast<double>(total()) >= granted; }, std::chrono::seconds(20)));
  auto grant = [&](int64_t rate, int steps) {
    for (int i = 0; i < steps; ++i) {
      clockUs->fetch_add(40000);
      granted += static_cast<double>(rate) * 0.04;
      ASSERT_TRUE(WaitUntil([&] { return static_cast<double>(total()) >= granted; }, std::chrono::seconds(20)))
          << "step " << i << ": " << total() << " of " << granted;
      EXPECT_LE(static_cast<double>(total()), granted + static_cast<double>(overdraw)) << "step " << i;
    }
  };
  grant(300 * 1024, 25);  // one second of the limit
  EXPECT_GT(ds[0]->TotalReceived(), 0);
  EXPECT_GT(ds[1]->TotalReceived(), 0);
  HttpDownloader::SetLimitSpeed(700 * 1024);
  const int64_t before = total();
  grant(700 * 1024, 25);
  EXPECT_NEAR(static_cast<double>(total() - before), 700 * 1024, overdraw);
  HttpDownloader::SetLimitSpeed(0);
}

}  // namespace
}  // namespace vexa::test
