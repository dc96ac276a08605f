// Shared pieces of the HTTP suite: a runtime with a content server over a temporary folder,
// deterministic payloads, and a blocking wait for one download.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <thread>

#include "http/ContentServer.h"
#include "http/CurlDownloader.h"
#include "http/HttpDownloader.h"
#include "support/Poll.h"
#include "support/RuntimeFixture.h"

namespace vexa::test {

inline std::string RandomBytes(size_t n, uint32_t seed) {
  std::mt19937 rng(seed);
  std::string s(n, '\0');
  for (size_t i = 0; i < n; i += 4) {
    const uint32_t v = rng();
    for (size_t k = 0; k < 4 && i + k < n; ++k) s[i + k] = static_cast<char>((v >> (8 * k)) & 0xff);
  }
  return s;
}

// Completion of one run, reported from the downloader's thread.
struct FinishWaiter {
  std::mutex mutex;
  std::condition_variable cv;
  int calls = 0;
  bool result = false;

  void Attach(http::DownloadArg& arg) {
    arg.set_callback([this](bool ok) {
      std::lock_guard lock(mutex);
      ++calls;
      result = ok;
      cv.notify_all();
    });
  }
  // Waits for the n-th completion; false on time-out.
  bool Wait(int n = 1, int timeoutMs = 20000) {
    std::unique_lock lock(mutex);
    return cv.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] { return calls >= n; });
  }
};

class ServerFixture : public RuntimeFixture {
 protected:
  void SetUp() override {
    RuntimeFixture::SetUp();
    std::filesystem::create_directories(served_.path());
    http::ContentServerOptions options;
    options.root = served_.str();
    server_ = std::make_unique<http::ContentServer>(options);
    server_->Start();
    auto& t = http::CurlDownloader::Tuning();
    t.connectTimeoutMs = 2000;
    t.stallTimeoutMs = 1500;
    t.retryDelayMs = 20;
    t.minSegmentBytes = 64 * 1024;
    t.bufferBytes = 256 * 1024;
  }
  void TearDown() override {
    RuntimeFixture::TearDown();  // joins every transfer before the server goes away
    server_.reset();
  }

  std::string Put(const std::string& name, const std::string& content) {
    WriteFile(served_ / name, content);
    return content;
  }
  std::string Url(const std::string& name) const { return server_->BaseUrl() + "/" + name; }
  std::string Dest(const std::string& name) const { return (root_ / "out" / name).string(); }

  http::DownloadArgPtr Arg(const std::vector<std::string>& urls, const std::string& dest, int64_t size = -1) {
    auto arg = std::make_shared<http::DownloadArg>(http::DownloadType::WholeFile, "", "");
    arg->sourceUrls = urls;
    arg->destPath = dest;
    arg->targetSize = size;
    return arg;
  }

  // Runs one download to its end; returns its result.
  bool Run(http::HttpDownloader& d) {
    FinishWaiter w;
    w.Attach(*d.Arg());
    d.StartDownLoad();
    EXPECT_TRUE(w.Wait()) << "download did not finish";
    EXPECT_EQ(w.calls, 1);
    return w.result;
  }

  TempDir served_;
  std::unique_ptr<http::ContentServer> server_;
};

}  // namespace vexa::test
