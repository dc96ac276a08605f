// The update pipeline against servers on 127.0.0.1: an installed app archive with its update
// settings, a content folder of patches and control files, a control-file server whose clock
// can be set, and a service that records every prompt and answers from a script.
#pragma once

#include <httplib.h>

#include <deque>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "core/DiskUtils.h"
#include "core/VexaCore.h"
#include "engine/Prefs.h"
#include "hotfix/HotfixService.h"
#include "hotfix/HotfixState.h"
#include "hotfix/pack/PatchPack.h"
#include "http/ContentServer.h"
#include "http/CurlDownloader.h"
#include "support/Poll.h"
#include "support/RuntimeFixture.h"
#include "vfs/FileSystemLauncher.h"
#include "vfs/pack/AppArchivePack.h"

namespace vexa::hotfix::test {

namespace fs = std::filesystem;
using vexa::test::ReadFile;
using vexa::test::WriteFile;
using Files = std::map<std::string, std::string>;

// Serves the control files of a folder with a Date header of our choosing (the server clock);
// a missing file is a 404.
class ControlServer {
 public:
  explicit ControlServer(std::string root) : root_(std::move(root)) {
    server_.Get(R"(/(.*))", [this](const httplib::Request& req, httplib::Response& res) {
      ++requests_;
      const std::string rel = req.matches[1];
      const fs::path file = fs::path(root_) / rel;
      std::error_code ec;
      if (rel.find("..") != std::string::npos || !fs::is_regular_file(file, ec)) {
        res.status = 404;
        return;
      }
      res.set_content(ReadFile(file), "application/json");
      const int64_t now =
          std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
      res.set_header("Date", http::ContentServer::HttpDate(dateUnix_ ? dateUnix_.load() : now));
    });
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    // A stop before the thread listens would be lost and the join would wait for ever.
    vexa::test::WaitUntil([this] { return server_.is_running(); });
  }
  ~ControlServer() {
    server_.stop();
    thread_.join();
  }
  std::string BaseUrl() const { return "http://127.0.0.1:" + std::to_string(port_); }
  // 0: the real clock.
  void SetDate(int64_t unixSeconds) { dateUnix_ = unixSeconds; }
  int requests() const { return requests_.load(); }

 private:
  std::string root_;
  httplib::Server server_;
  int port_ = 0;
  std::thread thread_;
  std::atomic<int64_t> dateUnix_{0};
  std::atomic<int> requests_{0};
};

// Records prompts ("Choice:RecommendDownload", "Confirm:ForceDownload", "ErrorConfirm:CheckFail",
// ...) and answers choices from `answers` (then `defaultAnswer`). An error prompt calls
// `onError`, which says whether the user goes on (retry / confirm) or leaves the prompt open.
class RecordingService : public HotfixService {
 public:
  std::vector<std::string> prompts;
  std::deque<bool> answers;
  bool defaultAnswer = true;
  std::function<bool(HotfixError)> onError = [](HotfixError) { return false; };
  std::function<void(HotfixTips)> onPrompt = [](HotfixTips) {};
  int storeConfirms = 0;
  int finished = 0;
  bool waiting = false;  // a prompt was left unanswered

  void OnChoice(HotfixTips tips, const YesOrNoPtr& yesOrNo, std::any) override {
    prompts.push_back(std::string("Choice:") + HotfixTipsName(tips));
    onPrompt(tips);
    bool yes = defaultAnswer;
    if (!answers.empty()) {
      yes = answers.front();
      answers.pop_front();
    }
    yesOrNo->YesOrNo(yes);
  }
  void OnConfirm(HotfixTips tips, const TriggerPtr& trigger, std::any) override {
    prompts.push_back(std::string("Confirm:") + HotfixTipsName(tips));
    onPrompt(tips);
    // The store screen never lets the run go on; leave it after two rounds.
    if (tips == HotfixTips::AppStoreDownload && ++storeConfirms > 2) {
      waiting = true;
      return;
    }
    trigger->Trigger();
  }
  void OnErrorConfirm(HotfixError error, const TriggerPtr& trigger, std::any) override {
    prompts.push_back(std::string("ErrorConfirm:") + HotfixErrorName(error));
    if (onError(error))
      trigger->Trigger();
    else
      waiting = true;
  }
  void OnErrorChoice(HotfixError error, const YesOrNoPtr& yesOrNo, std::any) override {
    prompts.push_back(std::string("ErrorChoice:") + HotfixErrorName(error));
    yesOrNo->YesOrNo(onError(error));
  }
  void OnFinish() override { ++finished; }
};

class HotfixTest : public vexa::test::RuntimeFixture {
 public:
  void Configure(engine::RuntimeConfig& config) override {
    config.buildGUID.clear();
    config.dataPath = (root_ / "app.apk").string();
  }
  void SetUp() override {
    RuntimeFixture::SetUp();
    fs::create_directories(Cdn());
    http::ContentServerOptions options;
    options.root = Cdn().string();
    content_ = std::make_unique<http::ContentServer>(options);
    content_->Start();
    control_ = std::make_unique<ControlServer>(Cdn().string());
    auto& t = http::CurlDownloader::Tuning();
    t.connectTimeoutMs = 2000;
    t.stallTimeoutMs = 1500;
    t.retryDelayMs = 20;
  }
  void TearDown() override {
    service_.reset();
    RuntimeFixture::TearDown();
    control_.reset();
    content_.reset();
  }

  fs::path Cdn() const { return root_ / "cdn"; }
  fs::path Outer() const { return persistentPath() / "OuterPackage"; }
  fs::path Tree(const std::string& name) const { return root_ / "trees" / name; }

  // The update settings of the installed app: two mirrors for control files and patches, the
  // first of each answering 404.
  nlohmann::json BaseConfig() const {
    return {{"serverUrls", {content_->BaseUrl() + "/missing", content_->BaseUrl()}},
            {"independentControlDataUrl", true},
            {"controlDataUrls", {control_->BaseUrl() + "/missing", control_->BaseUrl()}},
            {"ver", "1.0"},
            {"openHotfix", true}};
  }

  // Builds the app archive from `files` plus the settings and (re)starts the runtime on it.
  void Install(const Files& files, const nlohmann::json& config, const std::string& build = "build-1") {
    service_.reset();
    StopRuntime();
    const fs::path content = root_ / "install";
    fs::remove_all(content);
    for (const auto& [rel, text] : files) WriteFile(content / rel, text);
    WriteFile(content / "VexaSetting/BuildinSetting/HotfixLocalConfig.json", config.dump());
    vfs::pack::PackOptions options;
    options.buildId = build;
    vfs::pack::BuildAppArchive(content.string(), (root_ / "app.apk").string(), options);
    StartRuntime();
    Mount();
  }
  void Mount() {
    core::VexaCore::Instance();
    vfs::FileSystemLauncher().Execute();
  }
  void Restart() {
    service_.reset();
    RestartRuntime();
    Mount();
  }

  // Writes both trees and builds the patch from `from` to `to` into the content folder.
  pack::PatchResult Patch(const Files& before, const Files& after, const std::string& from, const std::string& to,
                          HotFixType type = HotFixType::Force, const std::string& openTime = "") {
    for (const auto& [name, files] : {std::pair{from, &before}, std::pair{to, &after}}) {
      fs::remove_all(Tree(name));
      fs::create_directories(Tree(name));
      for (const auto& [rel, text] : *files) WriteFile(Tree(name) / rel, text);
    }
    pack::PatchOptions o;
    o.fromVersion = from;
    o.toVersion = to;
    o.type = type;
    o.openTime = openTime;
    return pack::BuildPatch(Tree(from).string(), Tree(to).string(), Cdn().string(), o);
  }
  nlohmann::json ReadControl(const std::string& v) {
    return nlohmann::json::parse(ReadFile(Cdn() / v / (v + ".json")));
  }
  void WriteControl(const std::string& v, const nlohmann::json& j) { WriteFile(Cdn() / v / (v + ".json"), j.dump()); }
  // Changes fields of the patch entry of v's control file.
  void EditEntry(const std::string& v, const nlohmann::json& fields, const std::string& key = "PatchConfigData") {
    auto j = ReadControl(v);
    for (auto it = fields.begin(); it != fields.end(); ++it) j[key][it.key()] = it.value();
    WriteControl(v, j);
  }

  RecordingService& Service() {
    if (!service_) service_ = std::make_unique<RecordingService>();
    return *service_;
  }
  // Runs the pipeline until it finishes or a prompt is left open; false on time-out.
  bool RunUpdate(int maxFrames = 6000) {
    auto& s = Service();
    s.Execute();
    return TickUntil([&s] { return s.finished > 0 || s.waiting; }, maxFrames, 1, 0.05);
  }
  std::string Version() { return Service().CurVersion(); }

  std::unique_ptr<http::ContentServer> content_;
  std::unique_ptr<ControlServer> control_;
  std::unique_ptr<RecordingService> service_;
};

}  // namespace vexa::hotfix::test
