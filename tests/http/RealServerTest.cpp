// Against a real server (nginx, started with its own configuration) and across a killed
// process (the vexa tool, killed mid-download).
#include <signal.h>
#include <sys/wait.h>

#include <filesystem>
#include <memory>

#include "HttpTestSupport.h"
#include "http/Crc32Algorithm.h"
#include "http/HttpDownloadManager.h"
#include "support/Ports.h"
#include "support/Tool.h"

namespace vexa::test {
namespace {

namespace fs = std::filesystem;
using http::CheckAlgorithm;
using http::CheckAlgorithmType;
using http::ErrorType;
using http::HttpDownloader;

// Runs nginx as a child process over `root` and keeps its configuration, pid file, error log and
// temporary folders under `work`. The constructor writes the configuration, starts the child and
// waits for the port; the destructor ends the child with SIGTERM.
class Nginx {
 public:
  explicit Nginx(const fs::path& work, const fs::path& root) {
    // Chosen first, because the configuration text and Url() both need the number.
    port_ = FreeLoopbackPort();
    fs::create_directories(work / "tmp");
    const std::string conf = (work / "nginx.conf").string();
    // Without a daemon or master process the spawned process is itself the server, so the signal
    // from the destructor reaches the process that listens.
    WriteFile(conf, "daemon off;\nmaster_process off;\nworker_processes 1;\npid " + (work / "nginx.pid").string() +
                        ";\nerror_log " + (work / "error.log").string() +
                        ";\nevents { worker_connections 256; }\nhttp {\n  access_log off;\n"
                        "  client_body_temp_path " +
                        (work / "tmp").string() + ";\n  proxy_temp_path " + (work / "tmp").string() +
                        ";\n  fastcgi_temp_path " + (work / "tmp").string() + ";\n  uwsgi_temp_path " +
                        (work / "tmp").string() + ";\n  scgi_temp_path " + (work / "tmp").string() +
                        ";\n  server {\n    listen 127.0.0.1:" + std::to_string(port_) + ";\n    root " +
                        root.string() + ";\n  }\n}\n");
    process_ =
        std::make_unique<ChildProcess>(std::vector<std::string>{"/usr/sbin/nginx", "-p", work.string(), "-c", conf});
    // A started child may not be listening yet. The outcome of the wait is not kept; callers ask
    // running(), which tries the port again.
    if (process_->started()) WaitUntil([&] { return CanConnectLoopback(port_); }, std::chrono::seconds(5));
  }
  ~Nginx() { process_->Kill(SIGTERM); }
  bool running() const { return process_->started() && CanConnectLoopback(port_); }
  std::string Url(const std::string& name) const { return "http://127.0.0.1:" + std::to_string(port_) + "/" + name; }

 private:
  int port_ = 0;
  std::unique_ptr<ChildProcess> process_;
};

class RealServerTest : public ServerFixture {};

TEST_F(RealServerTest, AgainstNginx) {
  if (!fs::exists("/usr/sbin/nginx")) GTEST_SKIP() << "nginx is not installed";
  TempDir work;
  // 3145733 bytes: the odd 5 keeps the end of the file off any round segment or buffer boundary.
  const std::string data = Put("n.bin", RandomBytes(3 * 1024 * 1024 + 5, 21));
  // Lets nginx list and enter the folder even when it does not run as the folder's owner.
  fs::permissions(served_.path(), fs::perms::others_read | fs::perms::others_exec, fs::perm_options::add);
  Nginx nginx(work.path(), served_.path());
  ASSERT_TRUE(nginx.running()) << ReadFile(work / "error.log");
  const auto crc = static_cast<int32_t>(http::Crc32Algorithm::Update(0, data.data(), data.size()));

  // Several connections, aborted half-way, resumed with If-Range, verified.
  auto arg = Arg({Url("nowhere.bin"), nginx.Url("n.bin")}, Dest("n.bin"));
  arg->isMultiThread = true;
  arg->threadLimit = 4;
  arg->enableSpeedLimit = true;
  arg->checkAlgorithm = CheckAlgorithm(CheckAlgorithmType::Crc32, crc);
  // At 4 MiB/s the 3 MiB file takes about three quarters of a second, which leaves time to abort
  // after the first MiB.
  HttpDownloader::SetLimitSpeed(4 * 1024 * 1024);
  // The first source is a name that was never put on the fixture's own server, so the download has
  // to move on to nginx to succeed.
  HttpDownloader d(arg);
  FinishWaiter w;
  w.Attach(*arg);
  d.StartDownLoad();
  WaitUntil([&] { return d.TotalReceived() >= 1024 * 1024; }, std::chrono::seconds(2));
  d.Abort();
  // An aborted run reports completion too. Waiting for it keeps the measurement below from racing
  // with the transfer.
  ASSERT_TRUE(w.Wait());
  const int64_t missing = HttpDownloader::CalcRealDownloadSize(Dest("n.bin"), static_cast<int64_t>(data.size()));
  // Less than 2645733 bytes may be missing, so more than 500000 of the received MiB must have
  // survived the abort.
  EXPECT_LT(missing, static_cast<int64_t>(data.size()) - 500000);
  // The limit is set on the class, not on one downloader, so it has to be lifted explicitly before
  // the resumed run.
  HttpDownloader::SetLimitSpeed(0);
  ASSERT_TRUE(Run(d));
  // Equality shows that nothing already kept was fetched again, and that the count starts anew
  // with the second run.
  EXPECT_EQ(d.TotalReceived(), missing);
  EXPECT_EQ(ReadFile(Dest("n.bin")), data);

  // A byte range and a missing file through the download manager.
  std::mutex m;
  std::vector<ErrorType> results;
  // Declared after `m` and `results`, so it is destroyed before the objects its callbacks write
  // to.
  http::HttpDownloadManager manager("", "");
  auto party = http::DownloadCallback::Unique([&](const std::string&, ErrorType e) {
    std::lock_guard lock(m);
    results.push_back(e);
    return true;
  });
  // Both ends of the range are inclusive: 5095 - 1000 + 1 = 4096 bytes.
  manager.DownloadUrgent({nginx.Url("n.bin")}, 4096, std::nullopt, Dest("range.bin"), party, 1000, 5095);
  manager.DownloadUrgent({nginx.Url("gone.bin")}, 10, std::nullopt, Dest("gone.bin"), party);
  WaitUntil(
      [&] {
        std::lock_guard lock(m);
        return results.size() == 2;
      },
      std::chrono::seconds(5));
  std::lock_guard lock(m);
  ASSERT_EQ(results.size(), 2u);
  // The two requests may finish in either order, so the results are counted by kind instead of
  // compared by position.
  EXPECT_EQ(std::count(results.begin(), results.end(), ErrorType::None), 1);
  EXPECT_EQ(std::count(results.begin(), results.end(), ErrorType::MissingFile), 1);
  EXPECT_EQ(ReadFile(Dest("range.bin")), data.substr(1000, 4096));
}

TEST_F(RealServerTest, KilledProcessResumesFromItsTemporaryFiles) {
  const fs::path tool = VexaToolPath();
  if (tool.empty()) GTEST_SKIP() << "the vexa tool is not built";
  const int64_t size = 6 * 1024 * 1024;
  const std::string data = Put("k.bin", RandomBytes(static_cast<size_t>(size), 22));
  // Killed with 4 connections and resumed with 1, and the other way round: the plan of one
  // data file serves any number of connections.
  for (auto [killed, resumed] : {std::pair{4, 1}, std::pair{1, 4}, std::pair{2, 2}}) {
    SCOPED_TRACE(testing::Message() << killed << " -> " << resumed);
    server_->SetRate(killed == 1 ? 8 * 1024 * 1024 : 2 * 1024 * 1024);
    server_->ResetCounters();
    // Named after the killed connection count, which differs in each round, so no round picks up
    // another's temporary files.
    const std::string dest = Dest("k" + std::to_string(killed) + ".bin");
    ChildProcess child(
        {tool.string(), "get", Url("k.bin"), "-o", dest, "--connections", std::to_string(killed), "--quiet"});
    ASSERT_TRUE(child.started());
    // 3500000 of 6291456 bytes: enough to be worth resuming, with a good part still to come when
    // the process dies.
    WaitUntil([&] { return server_->BytesServed() >= 3500000; }, std::chrono::seconds(4));
    // SIGKILL cannot be caught, so the tool gets no chance to flush or tidy up. A tool that had
    // already finished would fail the WIFSIGNALED check.
    const int status = child.Kill(SIGKILL);
    const int64_t served = server_->BytesServed();
    ASSERT_TRUE(WIFSIGNALED(status));
    EXPECT_FALSE(fs::exists(dest));
    // Lost: what the connections still buffered (a quarter MiB each), what the plan had not
    // recorded yet (a quarter MiB), and what sat in the sockets.
    const int64_t have = HttpDownloader::GetAlreadyDownloadSize(dest, size);
    // With 4 connections the allowance is 5 * 262144 + 524288 = 1835008 bytes; with 1 it is
    // 1048576.
    EXPECT_GE(have, served - (killed + 1) * 256 * 1024 - 512 * 1024);
    size_t temps = 0;
    // rfind with position 0 tests for a prefix, and each match adds 1. The files of other rounds
    // share the folder but not the prefix.
    for (auto& e : fs::directory_iterator(fs::path(dest).parent_path()))
      temps += e.path().filename().string().rfind("k" + std::to_string(killed) + "_temp_", 0) == 0;
    EXPECT_EQ(temps, 2u);  // one data file and its plan
    server_->SetRate(0);
    server_->ResetCounters();
    HttpDownloader d(Arg({Url("k.bin")}, dest, size));
    d.SetIsMultiThread(resumed > 1);
    d.SetThreadLimit(resumed);
    ASSERT_TRUE(Run(d));
    EXPECT_EQ(ReadFile(dest), data);
    // The file can be complete before the server has counted its last bytes. The wait covers too
    // low a count; the equality after it also catches bytes sent twice.
    WaitUntil([&] { return server_->BytesServed() >= size - have; }, std::chrono::seconds(2));
    EXPECT_EQ(server_->BytesServed(), size - have);
  }
}

}  // namespace
}  // namespace vexa::test
