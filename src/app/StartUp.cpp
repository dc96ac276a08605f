/*
 * Runs the start-up sequence of the chosen bootstrap and records how it went. Each Start passes
 * its steps to RunSequence, which keeps the outcome in state owned by the current runtime. The
 * shared order is framework, asset manager, Lua host, scripts, and last the interface camera; the
 * full game adds gestures before it and shadows and sign-in after the scripts. Gesture events
 * later reach the scripts through named entry points.
 */
#include "app/StartUp.h"

#include <string>
#include <utility>

#include "asset/AssetManager.h"
#include "base/ErrorText.h"
#include "core/VexaFramework.h"
#include "engine/Camera.h"
#include "engine/Log.h"
#include "engine/Runtime.h"
#include "game/CameraStackHelper.h"
#include "game/GamePlayHelperCS.h"
#include "lua/LuaScriptMgr.h"

namespace vexa::app {

namespace {

namespace eg = engine::gestures;

// Kept per runtime, so one runtime's outcome and start chunk are not seen by another.
struct StartUpState : engine::RuntimeState {
  StartUpOutcome outcome;
  std::optional<std::pair<std::string, std::string>> chunk;
};

StartUpState& State() {
  return engine::Runtime::Current().State<StartUpState>();
}

// Notes where the sequence stopped before the exception leaves the behaviour's start (the engine
// logs it there), so the runner of the first frame can tell a failed start from a finished one.
template <class Fn>
void RunSequence(Fn&& steps) {
  StartUpOutcome& outcome = State().outcome;
  // Clears what an earlier run left, so an old error cannot be mistaken for this one's. The start
  // chunk is not touched.
  outcome = StartUpOutcome{};
  outcome.ran = true;
  try {
    steps();
  } catch (...) {
    outcome.error = base::ErrorText(std::current_exception());
    throw;
  }
  outcome.finished = true;
}

// The chunk stays set after use, so a later start in the same runtime runs it again.
void StartScripts() {
  lua::LuaScriptMgr& mgr = lua::LuaScriptMgr::Instance();
  auto& chunk = State().chunk;
  if (chunk)
    mgr.StartWithChunk(chunk->first, chunk->second);
  else
    mgr.Start();
}

// A script entry point called with these arguments; a missing one is skipped.
template <class... A>
void CallEntry(const char* name, const A&... args) {
  lua::LuaScriptMgr& mgr = lua::LuaScriptMgr::Instance();
  // Gesture listeners are added before the Lua host is initialised, so they can exist without a
  // Lua state, for example when AssetManager::Init has thrown.
  if (!mgr.L()) return;
  if (lua::bind::LuaRef fn = mgr.GetLuaFunction(name)) mgr.Call(fn, args...);
}

const char* BoolText(bool v) {
  return v ? "True" : "False";
}

}  // namespace

StartUpOutcome& StartUpOutcome::Current() {
  return State().outcome;
}

void SetStartChunk(std::string code, std::string chunkName) {
  // Replaces an earlier chunk. It must be set in the same runtime before the bootstrap starts,
  // since StartScripts looks at it once.
  State().chunk.emplace(std::move(code), std::move(chunkName));
}

std::string DeviceLine() {
  using engine::SystemInfo;
  // Seven values, each with a separator in front, make the 14 pieces: for example
  // ">>>>>>>Vulkan>>8>>2400>>7900>>50>>True>>True".
  return ">>>>>>>" + SystemInfo::graphicsDeviceType() + ">>" + std::to_string(SystemInfo::processorCount()) + ">>" +
         std::to_string(SystemInfo::processorFrequency()) + ">>" + std::to_string(SystemInfo::systemMemorySize()) +
         ">>" + std::to_string(SystemInfo::graphicsShaderLevel()) + ">>" + BoolText(SystemInfo::supportsInstancing()) +
         ">>" + BoolText(SystemInfo::supportsShadows());
}

namespace Town {

void Game::Start() {
  RunSequence([this] {
    engine::Application::set_targetFrameRate(kFrameRate);
    engine::Runtime::Current().sleepTimeout = engine::Runtime::kSleepNever;

    eg::GestureHost& host = eg::GestureHost::Instance();
    auto tap = std::make_shared<eg::TapGesture>();
    tap->MaximumNumberOfTouchesToTrack = kTapTouches;
    tap->StateUpdated.AddListener(&Game::TapGesture_StateUpdated);
    host.AddGesture(tap);
    auto longPress = std::make_shared<eg::LongPressGesture>();
    longPress->StateUpdated.AddListener(&Game::LongPressGesture_StateUpdated);
    host.AddGesture(longPress);
    host.CaptureGestureHandler = &Game::CaptureGestureHandler;

    engine::Log::Info(DeviceLine());
    core::VexaFramework::Start();  // launcher flags do not stop the game
    SignIn();
  });
}

void Game::SignIn() {
  InitVexa("");
}

// The entry point for sign-in is defined by scripts, so it can be called only after StartScripts;
// before that CallEntry would find nothing and skip it silently.
void Game::InitVexa(const std::string& sdkUserId) {
  asset::AssetManager::Init();
  lua::LuaScriptMgr::Instance().Init();
  StartScripts();
  game::GamePlayHelperCS::EnableShadows(game::GamePlayHelperCS::GetBuildingShadowSetting());
  CallEntry(kSignInEntry, sdkUserId);
  game::CameraStackHelper::AddUICameraInStack(engine::Camera::main());
}

void Game::TapGesture_StateUpdated(const eg::GesturePtr& gesture) {
  // StateUpdated also reports other states; reacting to Ended alone gives the scripts one call per
  // finished tap.
  if (gesture && gesture->State() == eg::GestureState::Ended) CallEntry(kTapEntry);
}

void Game::LongPressGesture_StateUpdated(const eg::GesturePtr& gesture) {
  if (gesture && gesture->State() == eg::GestureState::Ended) CallEntry(kLongPressEntry);
}

// Three answers: false lets the touch through, true keeps it on the object, and nullopt, also
// given for no object, leaves the choice to the gesture package.
std::optional<bool> Game::CaptureGestureHandler(engine::GameObject* obj) {
  if (!obj) return std::nullopt;
  if (obj->CompareTag("PassThrough")) return false;
  if (obj->CompareTag("NoPass")) return true;
  return std::nullopt;
}

}  // namespace Town

// Leaves out the frame rate, gestures, device line, shadows and sign-in of the full game; scripts
// started this way get no entry-point calls from here.
void StartGame::Start() {
  RunSequence([] {
    engine::Runtime::Current().sleepTimeout = engine::Runtime::kSleepNever;
    core::VexaFramework::Start();
    asset::AssetManager::Init();
    lua::LuaScriptMgr::Instance().Init();
    StartScripts();
    game::CameraStackHelper::AddUICameraInStack(engine::Camera::main());
  });
}

void ToolStart::Start() {
  RunSequence([] {
    engine::Runtime::Current().sleepTimeout = engine::Runtime::kSleepNever;
    core::VexaFramework::Start();
    // Caught inside the steps, so RunSequence does not see it and the outcome can still be
    // finished with an empty error. An exception from any other step still ends the sequence.
    try {
      asset::AssetManager::Init();
    } catch (...) {
      engine::Log::Error("AssetManager.Init failed: " + base::ErrorText(std::current_exception()));
    }
    lua::LuaScriptMgr::Instance().Init();
    StartScripts();
    game::CameraStackHelper::AddUICameraInStack(engine::Camera::main());
  });
}

}  // namespace vexa::app
