// The game's start-up: the bootstrap behaviours on the start scene. `Town::Game` is the full one
// (frame pacing, gestures, the device line, the framework, assets, the Lua host, shadows, sign-in,
// the interface camera); `StartGame` the minimal one. Both act when the engine first starts them.
#pragma once

#include <optional>
#include <string>

#include "base/Exceptions.h"
#include "engine/GameObject.h"
#include "engine/gestures/Gestures.h"

namespace vexa::app {

// The start-up sequence stopped with an exception; the message is the exception's text.
class StartUpFailed : public vexa::Exception {
 public:
  using vexa::Exception::Exception;
  const char* TypeName() const noexcept override { return "StartUpFailed"; }
};

// How the current runtime's start-up went, for the runner that drives the first frame.
struct StartUpOutcome {
  bool ran = false;       // a bootstrap started
  bool finished = false;  // and reached its last step
  std::string error;      // the exception that stopped it, as logged
  static StartUpOutcome& Current();
};

// Runs `code` as the start chunk in place of "RequireList" when the scripts start (for
// `vexa lua`); the bootstrap otherwise starts the scripts with their start file.
void SetStartChunk(std::string code, std::string chunkName);

// The information line the bootstrap logs: the graphics device, processors, memory, shader level,
// instancing and shadow support, in 14 pieces.
std::string DeviceLine();

namespace Town {

class Game : public engine::Behaviour {
 public:
  static constexpr const char* kSignInEntry = "LuaGameAppSDKSignIn";
  static constexpr const char* kTapEntry = "LuaGameAppTap";
  static constexpr const char* kLongPressEntry = "LuaGameAppLongPress";
  static constexpr int32_t kTapTouches = 10;
  static constexpr int32_t kFrameRate = 60;
  const char* TypeName() const noexcept override { return "Game"; }

  void Start() override;

  static void TapGesture_StateUpdated(const engine::gestures::GesturePtr& gesture);
  static void LongPressGesture_StateUpdated(const engine::gestures::GesturePtr& gesture);
  // An interface object under a touch: "PassThrough" lets it through to the gestures, "NoPass"
  // keeps it, anything else leaves it to the gesture package's default.
  static std::optional<bool> CaptureGestureHandler(engine::GameObject* obj);

 private:
  void SignIn();
  void InitVexa(const std::string& sdkUserId);
};

}  // namespace Town

class StartGame : public engine::Behaviour {
 public:
  const char* TypeName() const noexcept override { return "StartGame"; }
  void Start() override;
};

// The start of `vexa lua`, for trying scripts on any content: StartGame's sequence, except that
// content without asset bundles still runs (the failed AssetManager.Init is logged and the
// scripts find the asset manager not initialised).
class ToolStart : public engine::Behaviour {
 public:
  const char* TypeName() const noexcept override { return "ToolStart"; }
  void Start() override;
};

}  // namespace vexa::app
