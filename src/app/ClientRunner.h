// The headless client shared by `vexa run`, `vexa lua` and `vexa update`: one runtime with real
// paths and a real clock, the start scene with its bootstrap (or only the mounted file system),
// and frames in real time until a script quits, the frame budget is spent or the caller is done.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/StartScene.h"
#include "engine/Runtime.h"

namespace vexa::sdk {
struct DevPlatformConfig;
}

namespace vexa::app {

class UpdateScreenConsole;

struct ClientOptions {
  std::string app;     // the app archive
  std::string data;    // the persistent data folder
  int64_t frames = 0;  // 0: until quit
  // A fixed frame rate; empty: the game's target frame rate (60 when it sets none).
  std::optional<double> fps;
  // Stop at the first uncaught script error during the frames (the `vexa lua` behaviour).
  bool stopOnScriptError = false;
  // The screen: "WxH" or "WxH@DPI" (empty: 1080x1920@440), and its safe area "X,Y,W,H".
  std::string screen;
  std::string safeArea;
  // A file of scripted touch steps ("FRAME GESTURE ARGS...") that feeds the input.
  std::string touchFile;
  // PNG screenshots: the frame after which each is drawn, and its path.
  std::vector<std::pair<int64_t, std::string>> screenshots;
  // The development platform's description (empty: a signed-out player who logs in).
  std::string platform;
  // The bootstrap on the start scene.
  Bootstrap bootstrap = Bootstrap::Game;
  // How the update screen's confirmation box is answered: "yes", "no" or "ask" (a terminal).
  std::string answer = "yes";
  // Log lines below this level are not shown (the console shows information and above).
  engine::LogLevel consoleLevel = engine::LogLevel::Info;
};

// "FRAME:PATH" of a --screenshot; throws FormatException for anything else.
std::pair<int64_t, std::string> ParseScreenshotOption(const std::string& option);
// "game" or "minimal"; throws FormatException for anything else.
Bootstrap ParseBootstrap(const std::string& text);

class ClientRunner {
 public:
  explicit ClientRunner(ClientOptions options);
  ~ClientRunner();

  // Builds the start scene and runs its first frame, where the bootstrap starts everything.
  // Throws StartUpFailed when the start-up sequence stopped (the error was logged).
  void Boot();
  // The same with a chunk run in place of the start file "RequireList" (`vexa lua`).
  void Boot(const std::string& code, const std::string& chunkName);
  // Only the framework start (the file system mounted), without scene or scripts (`vexa update`).
  void Mount();
  // Runs frames in real time until quit, the frame budget, a stop request, or `more` says no;
  // returns the number of frames run by this call.
  int64_t RunFrames(const std::function<bool()>& more = {});
  // The quit path (the scripts' LuaGameAppQuit included) and the end of every worker; after it
  // scriptFailed() is final. The destructor does it too.
  void Shutdown();
  // Whether a script error reached the host uncaught at any point of the run so far.
  bool scriptFailed() const noexcept { return scriptFailed_->load(); }
  // Set when the run ended because a prompt was declined that the game cannot go on without.
  bool declined() const noexcept { return declined_; }

  // Set from a signal handler to end the loop after the current frame.
  static std::atomic<bool>& StopRequested();

 private:
  void Prepare();
  void Frame(double dt);
  void AfterFrame();
  void TakeScreenshots();
  double FrameRate() const;
  ClientOptions options_;
  std::shared_ptr<std::atomic<bool>> scriptFailed_;
  std::unique_ptr<sdk::DevPlatformConfig> platform_;
  std::unique_ptr<engine::Runtime> runtime_;
  std::unique_ptr<UpdateScreenConsole> console_;
  int64_t framesRun_ = 0;
  bool declined_ = false;
};

}  // namespace vexa::app
