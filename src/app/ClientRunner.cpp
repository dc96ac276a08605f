/*
 * Turns a set of options into a running engine and drives it frame by frame. The constructor
 * checks the options and creates the runtime; then Mount starts the framework alone, or Boot
 * builds the start scene, runs one frame and checks the start-up outcome. RunFrames continues from
 * there. Both go through Frame, which ticks the runtime, takes due screenshots and lets the
 * console deal with the update screen. Script errors arrive through an atomic flag shared with the
 * script manager's handler.
 */
#include "app/ClientRunner.h"

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <mutex>
#include <thread>

#include "app/StartUp.h"
#include "app/UpdateScreenConsole.h"
#include "core/VexaCore.h"
#include "core/VexaFramework.h"
#include "engine/FrameCapture.h"
#include "engine/Log.h"
#include "engine/ui/EventSystem.h"
#include "engine/ui/Input.h"
#include "engine/ui/UIRenderer.h"
#include "lua/LuaScriptMgr.h"
#include "sdk/platform/DevelopmentPlatform.h"
#include "subpackage/DownloadService.h"
#include "ui/InterfaceComponents.h"
#include "vfs/FileSystemLauncher.h"

namespace vexa::app {

namespace {

// Script output on stdout, warnings and errors on stderr with their level; debug lines are
// for developers and not shown.
class ConsoleSink : public engine::LogSink {
 public:
  explicit ConsoleSink(engine::LogLevel minimum) : minimum_(minimum) {}
  void Write(engine::LogLevel level, std::string_view line) override {
    // Debug lines are dropped even when the minimum level is Debug.
    if (level == engine::LogLevel::Debug || level < minimum_) return;
    // Keeps lines from different threads from mixing and guards the write and flush as one step.
    std::lock_guard lock(mutex_);
    if (level == engine::LogLevel::Info) {
      // The precision argument bounds the output, because a string_view need not end in a null
      // character.
      std::fprintf(stdout, "%.*s\n", static_cast<int>(line.size()), line.data());
      std::fflush(stdout);
      return;
    }
    std::fprintf(stderr, "[%s] %.*s\n", engine::LogLevelName(level), static_cast<int>(line.size()), line.data());
  }

 private:
  engine::LogLevel minimum_;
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

constexpr double kDefaultFps = 60.0;

}  // namespace

// Splits at the first colon, so the path may contain further colons: "12:a:b.png" gives frame 12
// and "a:b.png". An empty frame or path, a non-digit and frame 0 all throw.
std::pair<int64_t, std::string> ParseScreenshotOption(const std::string& option) {
  const size_t colon = option.find(':');
  int64_t frame = 0;
  bool ok = colon != std::string::npos && colon > 0 && colon + 1 < option.size();
  for (size_t i = 0; ok && i < colon; ++i) {
    // The bound is tested before the multiplication, so frame reaches at most 9,999,999,999 and
    // cannot overflow 64 bits.
    ok = option[i] >= '0' && option[i] <= '9' && frame < 1000000000;
    frame = frame * 10 + (option[i] - '0');
  }
  if (!ok || frame < 1) throw vexa::FormatException("The screenshot \"" + option + "\" is not FRAME:PATH.png.");
  return {frame, option.substr(colon + 1)};
}

Bootstrap ParseBootstrap(const std::string& text) {
  if (text == "game") return Bootstrap::Game;
  if (text == "minimal") return Bootstrap::Minimal;
  throw vexa::FormatException("The bootstrap \"" + text + "\" is neither game nor minimal.");
}

// One flag for the whole process. Nothing in this class clears it, so once it is set, later
// RunFrames calls return without running a frame.
std::atomic<bool>& ClientRunner::StopRequested() {
  static std::atomic<bool> stop{false};
  return stop;
}

ClientRunner::ClientRunner(ClientOptions options)
    : options_(std::move(options)), scriptFailed_(std::make_shared<std::atomic<bool>>(false)) {
  if (!std::filesystem::is_regular_file(options_.app))
    throw vexa::FileNotFoundException("Could not find the app archive '" + options_.app + "'.");
  // Rejecting zero and negative rates here protects the divisions by the frame rate in Boot and
  // RunFrames.
  if (options_.fps && (*options_.fps <= 0 || *options_.fps > 10000)) throw vexa::ArgumentOutOfRangeException("fps");
  if (options_.answer != "yes" && options_.answer != "no" && options_.answer != "ask")
    throw vexa::ArgumentException("the answer is yes, no or ask", "answer");
  // A bad description fails the run before anything starts.
  platform_ = std::make_unique<sdk::DevPlatformConfig>(
      options_.platform.empty() ? sdk::DevPlatformConfig{} : sdk::DevPlatformConfig::FromFile(options_.platform));
  engine::RuntimeConfig config;
  config.dataPath = options_.app;
  config.persistentDataPath = options_.data;
  config.logSinks = {std::make_shared<ConsoleSink>(options_.consoleLevel)};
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
  vfs::RegisterFileSystemLauncher();
}

ClientRunner::~ClientRunner() {
  Shutdown();
}

void ClientRunner::Shutdown() {
  // The console goes first because it was given a pointer to the screen, which belongs to the
  // runtime's scene. Resetting empty pointers does nothing, so the destructor may repeat an
  // explicit Shutdown.
  console_.reset();
  // Runs the quit path (scripts' LuaGameAppQuit included) and joins every worker.
  runtime_.reset();
}

void ClientRunner::Mount() {
  core::VexaCore::Instance();
  core::VexaFramework::Start();
}

void ClientRunner::Prepare() {
  ui::RegisterInterfaceComponents();
  RegisterAppComponents();
  engine::ui::EventSystem::Ensure();
  // Screenshots asked of the engine (asset dumps among them) are the interface renderer's.
  engine::FrameCapture::SetCapture([](const std::string& path) { engine::ui::ScreenCapture::CaptureScreenshot(path); });
  // Packs download when the content asks for them.
  subpackage::InstallDownloadServiceFactory();
  // A headless client has no store or advertising SDK: the development platform stands in.
  sdk::DevelopmentPlatform::Install(*platform_);
  // Every script error no script caught marks the run failed, wherever it happened; the run
  // itself goes on (an entry point's error ends that pass only).
  lua::LuaScriptMgr::Instance().onScriptError = [failed = scriptFailed_](const std::string&) { failed->store(true); };
  // Built after the component registrations, services and error handler above, so that they are in
  // place when the scene's first frame runs.
  HotFix* screen = BuildStartScene(options_.bootstrap);
  console_ = std::make_unique<UpdateScreenConsole>(screen, options_.answer);
}

void ClientRunner::Boot() {
  Prepare();
  // This frame counts towards the budget: with frames set to 10, RunFrames has at most 9 left.
  Frame(1.0 / FrameRate());
  const StartUpOutcome& outcome = StartUpOutcome::Current();
  if (!outcome.finished) throw StartUpFailed(outcome.ran ? outcome.error : std::string("the bootstrap did not start"));
}

void ClientRunner::Boot(const std::string& code, const std::string& chunkName) {
  // The chunk must be set before Boot, which already runs the first frame.
  SetStartChunk(code, chunkName);
  Boot();
}

// Asked again for each frame, so a target rate changed by a script takes effect on the next one. A
// fixed rate wins, then a positive target, then the default.
double ClientRunner::FrameRate() const {
  if (options_.fps) return *options_.fps;
  const int32_t target = engine::Application::targetFrameRate();
  return target > 0 ? target : kDefaultFps;
}

void ClientRunner::Frame(double dt) {
  runtime_->Tick(dt);
  ++framesRun_;
  AfterFrame();
}

void ClientRunner::AfterFrame() {
  TakeScreenshots();
  // After Mount alone there is no console. A declined prompt only requests a quit, which the loop
  // notices at its next check.
  if (console_ && console_->AfterFrame() == UpdateScreenConsole::Outcome::Declined) {
    declined_ = true;
    runtime_->RequestQuit();
  }
}

// Matches against the runtime's own frame count. Several entries may name the same frame, and a
// failed capture is logged without ending the run or skipping the others.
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

int64_t ClientRunner::RunFrames(const std::function<bool()>& more) {
  using clock = std::chrono::steady_clock;
  auto next = clock::now();
  auto last = next;
  int64_t frames = 0;
  // The caller's predicate comes last, so it is not called once another condition has ended the
  // loop.
  while ((options_.frames <= 0 || framesRun_ < options_.frames) && !runtime_->quitRequested() &&
         !StopRequested().load() && (!more || more())) {
    const double fps = FrameRate();
    const auto now = clock::now();
    // The first frame has no predecessor to measure from and gets the nominal step; later ones get
    // the real time since the previous frame began.
    const double dt = frames == 0 ? 1.0 / fps : std::chrono::duration<double>(now - last).count();
    last = now;
    Frame(dt);
    ++frames;
    if (options_.stopOnScriptError && scriptFailed()) break;
    // The deadline advances by whole periods instead of starting from the current time, so small
    // sleep errors do not add up. At 50 fps a frame of 5 ms sleeps about 15 ms; one of 45 ms
    // misses its deadline and the next starts at once.
    next += std::chrono::duration_cast<clock::duration>(std::chrono::duration<double>(1.0 / fps));
    const auto after = clock::now();
    if (next > after)
      std::this_thread::sleep_until(next);
    else
      next = after;  // behind: do not try to catch up with a burst of frames
  }
  return frames;
}

}  // namespace vexa::app
