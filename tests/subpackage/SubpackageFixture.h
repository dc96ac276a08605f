// A runtime on an app built with packs by the pack library, its chunks served by a content
// server on 127.0.0.1, and the bundle loader with the real download service.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "asset/AssetBundleLoader.h"
#include "asset/AssetBundleUtils.h"
#include "asset/AssetManager.h"
#include "http/ContentServer.h"
#include "http/CurlDownloader.h"
#include "subpackage/DownloadService.h"
#include "subpackage/pack/SubpackagePack.h"
#include "support/RuntimeFixture.h"
#include "support/TempDir.h"
#include "vfs/FileSystemLauncher.h"
#include "vfs/OuterPackage.h"

namespace vexa::subpackage::test {

namespace fs = std::filesystem;
using vexa::test::ReadFile;
using vexa::test::WriteFile;

inline std::string Payload(size_t n, uint32_t seed) {
  std::mt19937 rng(seed);
  std::string s(n, '\0');
  for (auto& c : s) c = static_cast<char>('a' + rng() % 26);
  return s;
}

struct Progress {
  double completed = 0, total = 0;
  SubpackageState state = SubpackageState::Idle;
  SubpackageError error = SubpackageError::None;
};

class SubpackageTest : public vexa::test::RuntimeFixture {
 protected:
  void Configure(engine::RuntimeConfig& config) override {
    config.buildGUID.clear();
    config.dataPath = App().string();
  }
  void TearDown() override {
    StopRuntime();
    if (server_) server_->Stop();
  }
  fs::path Content() const { return root_ / "content"; }
  fs::path Cdn() const { return root_ / "cdn"; }
  fs::path App() const { return root_ / "app.apk"; }
  fs::path Outer() const { return persistentPath() / "OuterPackage"; }

  // A bundle "<name>" with one text asset "<name>/a" of `size` bytes.
  void AddBundle(const std::string& name, size_t size) {
    const std::string text = Payload(size, static_cast<uint32_t>(std::hash<std::string>{}(name)));
    WriteFile(Content() / (name + "/a.txt"), text);
    texts_[name] = text;
    bundles_.bundles.push_back({name, {name + "/a"}, {}});
  }
  void AddFile(const std::string& path, const std::string& text) { WriteFile(Content() / path, text); }

  // farm: three small bundles (one chunk of several) and a large one (a chunk of its own);
  // town: two bundles, one shared with farm, and an other file.
  void BuildDefault() {
    AddBundle("farm_a", 3000);
    AddBundle("farm_b", 5000);
    AddBundle("farm_c", 4000);
    AddBundle("farm_big", 40000);
    AddBundle("town_a", 6000);
    AddFile("Data/town.csv", "a,b,c\n1,2,3\n");
    sub_.chunkBytes = 16 * 1024;
    sub_.tags = {{"farm", {"farm_a", "farm_b", "farm_c", "farm_big"}, {}},
                 {"town", {"town_a", "farm_a"}, {"Data/town.csv"}}};
    Build();
  }

  void Build() {
    StopRuntime();
    vfs::pack::PackOptions options;
    options.buildId = "build-1";
    result_ = pack::BuildAppArchiveWithSubpackage(Content().string(), bundles_, sub_, App().string(), Cdn().string(),
                                                  options);
    http::ContentServerOptions so;
    so.root = Cdn().string();
    server_ = std::make_unique<http::ContentServer>(so);
    server_->Start();
    Boot();
  }

  // Start-up as the client does it, on the same data folder.
  void Boot() {
    StartRuntime();
    http::CurlDownloader::Tuning().retryDelayMs = 10;
    http::CurlDownloader::Tuning().connectTimeoutMs = 2000;
    vfs::FileSystemLauncher().Execute();
    InstallDownloadServiceFactory();
    asset::AssetManager::Init();
    asset::AssetManager::SetCdnUrl(server_->BaseUrl());
  }
  void Reboot() {
    StopRuntime();
    Boot();
  }

  DownloadService& Service() {
    auto* loader = dynamic_cast<asset::AssetBundleLoader*>(asset::AssetManager::Loader());
    auto* service = loader ? dynamic_cast<DownloadService*>(loader->DownloadService()) : nullptr;
    if (!service) throw std::runtime_error("no download service");
    return *service;
  }

  const pack::ChunkRecord& ChunkOf(const std::string& bundle) const {
    for (const auto& c : result_.subpackage.chunks)
      for (const auto& b : c.bundles)
        if (b.name == bundle) return c;
    throw std::runtime_error("no chunk for " + bundle);
  }
  std::string BundlePath(const std::string& bundle) {
    return asset::AssetBundleUtils::GetAssetBundleOuterPackagePath(bundle);
  }
  int Requests(const std::string& chunk) const {
    int n = 0;
    for (const auto& line : server_->RequestLog()) n += line.find("/" + chunk) != std::string::npos ? 1 : 0;
    return n;
  }

  // Starts a foreground run and records its reports.
  void Download(std::vector<std::string> tags, int threads = 4, bool background = false) {
    asset::DownloadingProgressCallback cb = [this](double c, double t, double, SubpackageState s, SubpackageError e) {
      reports_.push_back({c, t, s, e});
    };
    if (background)
      asset::AssetManager::DownloadSubpackageInBackground(-1, cb, tags, false);
    else
      asset::AssetManager::DownloadSubpackageBundles(threads, cb, tags, false);
  }
  bool Reported(SubpackageState s) const {
    for (const auto& r : reports_)
      if (r.state == s) return true;
    return false;
  }
  // Frames until the state is reported. The work runs on other threads at the machine's pace, so
  // the limit is real time, not a number of frames.
  bool RunUntil(SubpackageState s, double dt = 1.0 / 60.0, std::chrono::seconds timeout = std::chrono::seconds(30)) {
    const auto end = std::chrono::steady_clock::now() + timeout;
    while (!Reported(s)) {
      if (std::chrono::steady_clock::now() > end) return Reported(s);
      Tick(1, dt);
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
  }
  std::string ReadAsset(const std::string& bundle) {
    auto ref = asset::AssetManager::LoadAsset(bundle + "/a");
    if (!ref || !ref->AssetObject()) return "";
    auto* text = dynamic_cast<engine::TextAsset*>(ref->AssetObject().get());
    return text ? std::string(text->text()) : "";
  }

  asset::pack::BundlesConfig bundles_;
  pack::SubpackageConfig sub_;
  pack::AppWithSubpackageResult result_;
  std::map<std::string, std::string> texts_;
  std::unique_ptr<http::ContentServer> server_;
  std::vector<Progress> reports_;
};

}  // namespace vexa::subpackage::test
