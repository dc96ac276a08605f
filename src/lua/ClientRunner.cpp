#include "lua/ClientRunner.h"

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <mutex>
#include <thread>

#include "asset/AssetManager.h"
#include "core/VexaFramework.h"
#include "engine/FrameCapture.h"
#include "engine/Log.h"
#include "engine/ui/EventSystem.h"
#include "engine/ui/Input.h"
#include "engine/ui/UIRenderer.h"
#include "game/GameComponents.h"
#include "lua/LuaScriptMgr.h"
#include "lua/UIPlayEffect.h"
#include "sdk/platform/DevelopmentPlatform.h"
#include "subpackage/DownloadService.h"
#include "ui/InterfaceComponents.h"
#include "vfs/FileSystemLauncher.h"

namespace vexa::lua {

namespace {

// Script output on stdout, warnings and errors on stderr with their level; debug lines are
// for developers and not shown.
class ConsoleSink : public engine::LogSink {
 public:
  void Write(engine::LogLevel level, std::string_view line) override {
    if (level == engine::LogLevel::Debug) return;
    std::lock_guard lock(mutex_);
    if (level == engine::LogLevel::Info) {
      std::fprintf(stdout, "%.*s\n", static_cast<int>(line.size()), line.data());
      std::fflush(stdout);
      return;
    }
    std::fprintf(stderr, "[%s] %.*s\n", engine::LogLevelName(level), static_cast<int>(line.size()), line.data());
  }

 private:
  std::mutex mutex_;
};

std::string ReadTextFile(const std::string& path) {
  std::FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) throw vexa::FileNotFoundException("Could not read the touch file '" + path + "'.");
  std::string text;
  char buf[4096];
  for (size_t n; (n = std::fread(buf, 1, sizeof buf, f)) > 0;) text.append(buf, n);
  std::fclose(f);
  return text;
}

}  // namespace

std::pair<int64_t, std::string> ParseScreenshotOption(const std::string& option) {
  const size_t colon = option.find(':');
  int64_t frame = 0;
  bool ok = colon != std::string::npos && colon > 0 && colon + 1 < option.size();
  for (size_t i = 0; ok && i < colon; ++i) {
    ok = option[i] >= '0' && option[i] <= '9' && frame < 1000000000;
    frame = frame * 10 + (option[i] - '0');
  }
  if (!ok || frame < 1) throw vexa::FormatException("The screenshot \"" + option + "\" is not FRAME:PATH.png.");
  return {frame, option.substr(colon + 1)};
}

std::atomic<bool>& ClientRunner::StopRequested() {
  static std::atomic<bool> stop{false};
  return stop;
}

ClientRunner::ClientRunner(ClientOptions options)
    : options_(std::move(options)), scriptFailed_(std::make_shared<std::atomic<bool>>(false)) {
  if (!std::filesystem::is_regular_file(options_.app))
    throw vexa::FileNotFoundException("Could not find the app archive '" + options_.app + "'.");
  if (options_.fps <= 0 || options_.fps > 1000) throw vexa::ArgumentOutOfRangeException("fps");
  // A bad description fails the run before anything starts.
  platform_ = std::make_unique<sdk::DevPlatformConfig>(
      options_.platform.empty() ? sdk::DevPlatformConfig{} : sdk::DevPlatformConfig::FromFile(options_.platform));
  engine::RuntimeConfig config;
  config.dataPath = options_.app;
  config.persistentDataPath = options_.data;
  config.logSinks = {std::make_shared<ConsoleSink>()};
  runtime_ = std::make_unique<engine::Runtime>(std::move(config));
  // The screen and the scripted input exist before anything of the game starts.
  if (!options_.screen.empty()) {
    int32_t w = 0, h = 0;
    float dpi = 0;
    engine::ui::Screen::ParseSize(options_.screen, w, h, dpi);
    engine::ui::Screen::Configure(w, h, dpi);
  }
  if (!options_.safeArea.empty()) engine::ui::Screen::SetSafeArea(engine::ui::Screen::ParseSafeArea(options_.safeArea));
  if (!options_.touchFile.empty())
    engine::ui::Input::SetTouchScript(engine::ui::TouchScript::Parse(ReadTextFile(options_.touchFile)));
}

ClientRunner::~ClientRunner() {
  Shutdown();
}

void ClientRunner::Shutdown() {
  // Runs the quit path (scripts' LuaGameAppQuit included) and joins every worker.
  runtime_.reset();
}

void ClientRunner::Boot() {
  vfs::RegisterFileSystemLauncher();
  runtime_->targetFrameRate = static_cast<int32_t>(options_.fps);
  runtime_->sleepTimeout = engine::Runtime::kSleepNever;
  ui::RegisterInterfaceComponents();
  RegisterScriptInterfaceComponents();
  game::RegisterGameComponents();
  engine::ui::EventSystem::Ensure();
  // Screenshots asked of the engine (asset dumps among them) are the interface renderer's.
  engine::FrameCapture::SetCapture([](const std::string& path) { engine::ui::ScreenCapture::CaptureScreenshot(path); });
  const core::VexaLaunchErrorFlag flags = core::VexaFramework::Start();
  if (flags != core::VexaLaunchErrorFlag::None)
    engine::Log::Warning("launch finished with flags " + std::to_string(static_cast<int32_t>(flags)));
  // The asset index comes up before the scripts, as in the game's start-up. Content without
  // bundles still runs; scripts then find AssetManager not initialised.
  try {
    subpackage::InstallDownloadServiceFactory();
    asset::AssetManager::Init();
  } catch (const std::exception& e) {
    engine::Log::Error(std::string("AssetManager.Init failed: ") + e.what());
  }
  // A headless client has no store or advertising SDK: the development platform stands in.
  sdk::DevelopmentPlatform::Install(*platform_);
  // Every script error no script caught marks the run failed, wherever it happened; the run
  // itself goes on (an entry point's error ends that pass only).
  LuaScriptMgr::Instance().onScriptError = [failed = scriptFailed_](const std::string&) { failed->store(true); };
  LuaScriptMgr::Instance().Init();
}

void ClientRunner::StartScripts() {
  LuaScriptMgr::Instance().Start();
}

void ClientRunner::StartScripts(const std::string& code, const std::string& chunkName) {
  LuaScriptMgr::Instance().StartWithChunk(code, chunkName);
}

void ClientRunner::TakeScreenshots() {
  const int64_t frame = runtime_->time().frameCount;
  for (const auto& [at, path] : options_.screenshots) {
    if (at != frame) continue;
    try {
      engine::ui::ScreenCapture::CaptureScreenshot(path);
      engine::Log::Info("screenshot of frame " + std::to_string(frame) + " written to " + path);
    } catch (const std::exception& e) {
      engine::Log::Error(std::string("screenshot of frame ") + std::to_string(frame) + " failed: " + e.what());
    }
  }
}

int64_t ClientRunner::RunFrames() {
  using clock = std::chrono::steady_clock;
  const auto period = std::chrono::duration_cast<clock::duration>(std::chrono::duration<double>(1.0 / options_.fps));
  auto next = clock::now();
  auto last = next;
  int64_t frames = 0;
  while ((options_.frames <= 0 || frames < options_.frames) && !runtime_->quitRequested() && !StopRequested().load()) {
    const auto now = clock::now();
    const double dt = frames == 0 ? 1.0 / options_.fps : std::chrono::duration<double>(now - last).count();
    last = now;
    runtime_->Tick(dt);
    ++frames;
    TakeScreenshots();
    if (options_.stopOnScriptError && scriptFailed()) break;
    next += period;
    const auto after = clock::now();
    if (next > after)
      std::this_thread::sleep_until(next);
    else
      next = after;  // behind: do not try to catch up with a burst of frames
  }
  return frames;
}

}  // namespace vexa::lua
