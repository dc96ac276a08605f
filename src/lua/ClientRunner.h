// The headless client around the Lua host, shared by `vexa run` and `vexa lua`: one runtime with
// real paths and a real clock, the framework start (which mounts the file system), the Lua host,
// and frames at a fixed rate until a script quits or the frame budget is spent.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "engine/Runtime.h"

namespace vexa::sdk {
struct DevPlatformConfig;
}

namespace vexa::lua {

struct ClientOptions {
  std::string app;     // the app archive
  std::string data;    // the persistent data folder
  int64_t frames = 0;  // 0: until quit
  double fps = 60.0;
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
};

// "FRAME:PATH" of a --screenshot; throws FormatException for anything else.
std::pair<int64_t, std::string> ParseScreenshotOption(const std::string& option);

class ClientRunner {
 public:
  explicit ClientRunner(ClientOptions options);
  ~ClientRunner();

  // Framework start and LuaScriptMgr.Init. Throws on a failed start.
  void Boot();
  // LuaScriptMgr.Start with the start file, or with a chunk in its place.
  void StartScripts();
  void StartScripts(const std::string& code, const std::string& chunkName);
  // Runs frames in real time; returns the number of frames run.
  int64_t RunFrames();
  // The quit path (the scripts' LuaGameAppQuit included) and the end of every worker; after it
  // scriptFailed() is final. The destructor does it too.
  void Shutdown();
  // Whether a script error reached the host uncaught at any point of the run so far.
  bool scriptFailed() const noexcept { return scriptFailed_->load(); }

  // Set from a signal handler to end the loop after the current frame.
  static std::atomic<bool>& StopRequested();

 private:
  void TakeScreenshots();
  ClientOptions options_;
  std::shared_ptr<std::atomic<bool>> scriptFailed_;
  std::unique_ptr<sdk::DevPlatformConfig> platform_;
  std::unique_ptr<engine::Runtime> runtime_;
};

}  // namespace vexa::lua
