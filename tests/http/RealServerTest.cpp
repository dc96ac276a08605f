// Against a real server (nginx, started with its own configuration) and across a killed
// process (the vexa tool, killed mid-download).
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>

#include "HttpTestSupport.h"
#include "http/Crc32Algorithm.h"
#include "http/HttpDownloadManager.h"

extern char** environ;

namespace vexa::test {
namespace {

namespace fs = std::filesystem;
using http::CheckAlgorithm;
using http::CheckAlgorithmType;
using http::ErrorType;
using http::HttpDownloader;

int FreePort() {
  int s = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a);
  socklen_t len = sizeof a;
  ::getsockname(s, reinterpret_cast<sockaddr*>(&a), &len);
  ::close(s);
  return ntohs(a.sin_port);
}

bool CanConnect(int port) {
  int s = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  const bool ok = ::connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  ::close(s);
  return ok;
}

pid_t Spawn(const std::vector<std::string>& argv) {
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  pid_t pid = -1;
  if (::posix_spawn(&pid, args[0], nullptr, nullptr, args.data(), environ) != 0) return -1;
  return pid;
}

class Nginx {
 public:
  explicit Nginx(const fs::path& work, const fs::path& root) {
    port_ = FreePort();
    fs::create_directories(work / "tmp");
    const std::string conf = (work / "nginx.conf").string();
    WriteFile(conf, "daemon off;\nmaster_process off;\nworker_processes 1;\npid " + (work / "nginx.pid").string() +
                        ";\nerror_log " + (work / "error.log").string() +
                        ";\nevents { worker_connections 256; }\nhttp {\n  access_log off;\n"
                        "  client_body_temp_path " + (work / "tmp").string() + ";\n  proxy_temp_path " +
                        (work / "tmp").string() + ";\n  fastcgi_temp_path " + (work / "tmp").string() +
                        ";\n  uwsgi_temp_path " + (work / "tmp").string() + ";\n  scgi_temp_path " +
                        (work / "tmp").string() + ";\n  server {\n    listen 127.0.0.1:" + std::to_string(port_) +
                        ";\n    root " + root.string() + ";\n  }\n}\n");
    pid_ = Spawn({"/usr/sbin/nginx", "-p", work.string(), "-c", conf});
    for (int i = 0; i < 500 && pid_ > 0 && !CanConnect(port_); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ~Nginx() {
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      ::waitpid(pid_, nullptr, 0);
    }
  }
  bool running() const { return pid_ > 0 && CanConnect(port_); }
  std::string Url(const std::string& name) const { return "http://127.0.0.1:" + std::to_string(port_) + "/" + name; }

 private:
  int port_ = 0;
  pid_t pid_ = -1;
};

class RealServerTest : public ServerFixture {};

TEST_F(RealServerTest, AgainstNginx) {
  if (!fs::exists("/usr/sbin/nginx")) GTEST_SKIP() << "nginx is not installed";
  TempDir work;
  const std::string data = Put("n.bin", RandomBytes(3 * 1024 * 1024 + 5, 21));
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
  HttpDownloader::SetLimitSpeed(4 * 1024 * 1024);
  HttpDownloader d(arg);
  FinishWaiter w;
  w.Attach(*arg);
  d.StartDownLoad();
  for (int i = 0; i < 1000 && d.TotalReceived() < 1024 * 1024; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(2));
  d.Abort();
  ASSERT_TRUE(w.Wait());
  const int64_t missing = HttpDownloader::CalcRealDownloadSize(Dest("n.bin"), static_cast<int64_t>(data.size()));
  EXPECT_LT(missing, static_cast<int64_t>(data.size()) - 500000);
  HttpDownloader::SetLimitSpeed(0);
  ASSERT_TRUE(Run(d));
  EXPECT_EQ(d.TotalReceived(), missing);
  EXPECT_EQ(ReadFile(Dest("n.bin")), data);

  // A byte range and a missing file through the download manager.
  std::mutex m;
  std::vector<ErrorType> results;
  http::HttpDownloadManager manager("", "");
  auto party = http::DownloadCallback::Unique([&](const std::string&, ErrorType e) {
    std::lock_guard lock(m);
    results.push_back(e);
    return true;
  });
  manager.DownloadUrgent({nginx.Url("n.bin")}, 4096, std::nullopt, Dest("range.bin"), party, 1000, 5095);
  manager.DownloadUrgent({nginx.Url("gone.bin")}, 10, std::nullopt, Dest("gone.bin"), party);
  for (int i = 0; i < 2500; ++i) {
    {
      std::lock_guard lock(m);
      if (results.size() == 2) break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  std::lock_guard lock(m);
  ASSERT_EQ(results.size(), 2u);
  EXPECT_EQ(std::count(results.begin(), results.end(), ErrorType::None), 1);
  EXPECT_EQ(std::count(results.begin(), results.end(), ErrorType::MissingFile), 1);
  EXPECT_EQ(ReadFile(Dest("range.bin")), data.substr(1000, 4096));
}

TEST_F(RealServerTest, KilledProcessResumesFromItsTemporaryFiles) {
  // The tool sits in the same build tree: <build>/tests/http/<this> and <build>/tools/vexa/vexa.
  const char* bin = std::getenv("VEXA_BINARY_DIR");
  const fs::path build = bin ? fs::path(bin) : fs::read_symlink("/proc/self/exe").parent_path().parent_path().parent_path();
  const fs::path tool = build / "tools" / "vexa" / "vexa";
  if (!fs::exists(tool)) GTEST_SKIP() << "the vexa tool is not built";
  const int64_t size = 6 * 1024 * 1024;
  const std::string data = Put("k.bin", RandomBytes(static_cast<size_t>(size), 22));
  server_->SetRate(4 * 1024 * 1024);
  const std::string dest = Dest("k.bin");
  pid_t child = Spawn({tool.string(), "get", Url("k.bin"), "-o", dest, "--connections", "2", "--quiet"});
  ASSERT_GT(child, 0);
  for (int i = 0; i < 2000 && server_->BytesServed() < 3500000; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(2));
  ::kill(child, SIGKILL);
  const int64_t served = server_->BytesServed();
  int status = 0;
  ::waitpid(child, &status, 0);
  ASSERT_TRUE(WIFSIGNALED(status));
  EXPECT_FALSE(fs::exists(dest));
  // At most one receive buffer per connection (the tool's default, 1 MiB) was still in memory.
  const int64_t have = HttpDownloader::GetAlreadyDownloadSize(dest, size);
  EXPECT_GE(have, served - 2 * (1 << 20) - 512 * 1024);
  server_->SetRate(0);
  server_->ResetCounters();
  HttpDownloader d(Arg({Url("k.bin")}, dest, size));
  d.SetIsMultiThread(true);
  d.SetThreadLimit(2);
  ASSERT_TRUE(Run(d));
  EXPECT_EQ(ReadFile(dest), data);
  EXPECT_EQ(server_->BytesServed(), size - have);
}

}  // namespace
}  // namespace vexa::test
