// Per-runtime state of the update pipeline: what would be process-wide statics.
#pragma once

#include <functional>
#include <optional>
#include <string>

#include "engine/Runtime.h"
#include "hotfix/HotfixData.h"

namespace vexa::hotfix {

struct HotfixState : engine::RuntimeState {
  bool saveOuterPackageVersionInFile = false;
  bool encodeOuterPackageVersion = true;
  std::string innerVersion;
  bool hasLaunchedGame = false;
  std::optional<HotfixSecuritySetting> security;
  std::string applicationIdentifier;
  std::function<void(const std::string&)> urlOpener;

  static HotfixState& Get() { return engine::Runtime::Current().State<HotfixState>(); }
};

// What the platform offers the pipeline: the application's identifier (store pages per
// sub-channel are chosen by it) and opening a store address.
class HotfixPlatform {
 public:
  static void SetApplicationIdentifier(std::string id) { HotfixState::Get().applicationIdentifier = std::move(id); }
  static const std::string& ApplicationIdentifier() { return HotfixState::Get().applicationIdentifier; }
  // Empty: the address is written to the log at information level.
  static void SetUrlOpener(std::function<void(const std::string&)> opener) {
    HotfixState::Get().urlOpener = std::move(opener);
  }
  static void OpenURL(const std::string& url);
};

}  // namespace vexa::hotfix
