#include "support/RuntimeFixture.h"

#include <unistd.h>

#include <atomic>
#include <fstream>
#include <random>
#include <sstream>
#include <thread>

namespace vexa::test {

namespace fs = std::filesystem;

TempDir::TempDir() {
  static std::atomic<int> counter{0};
  std::random_device rd;
  path_ = fs::temp_directory_path() /
          ("vexa-test-" + std::to_string(::getpid()) + "-" + std::to_string(counter++) + "-" + std::to_string(rd() % 100000));
  fs::create_directories(path_);
}

TempDir::~TempDir() {
  std::error_code ec;
  fs::remove_all(path_, ec);
}

void WriteFile(const fs::path& path, const std::string& content) {
  if (path.has_parent_path()) fs::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(content.data(), static_cast<std::streamsize>(content.size()));
}

std::string ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

void RuntimeFixture::StartRuntime() {
  log_ = std::make_shared<engine::CaptureSink>();
  clock_ = std::make_shared<engine::VirtualClock>();
  engine::RuntimeConfig config;
  config.dataPath = (root_ / "app.apk").string();
  config.persistentDataPath = persistentPath().string();
  config.buildGUID = "test-build";
  config.clock = clock_;
  config.logSinks = {log_};
  if (const char* verbose = std::getenv("VEXA_TEST_LOG"); verbose && *verbose)
    config.logSinks.push_back(std::make_shared<engine::StderrSink>());
  Configure(config);
  runtime_ = std::make_unique<engine::Runtime>(std::move(config));
}

void RuntimeFixture::StopRuntime() { runtime_.reset(); }

void RuntimeFixture::RestartRuntime() {
  StopRuntime();
  StartRuntime();
}

void RuntimeFixture::Tick(int frames, double dt) {
  for (int i = 0; i < frames; ++i) runtime_->Tick(dt);
}

}  // namespace vexa::test
