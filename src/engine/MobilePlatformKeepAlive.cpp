/*
 * Replaces phone keep-alive and notification calls with log lines. The one piece of state is the
 * flag that allows turning off, kept in the runtime: SetAllowTurnOff writes it and TurnOff reads
 * it before logging.
 */
#include "engine/MobilePlatformKeepAlive.h"

#include <fmt/format.h>

#include <atomic>

#include "engine/Log.h"
#include "engine/Runtime.h"

namespace vexa::engine {

namespace {
// Set from scripts on the main thread, read by the download manager's worker.
struct KeepAliveState : RuntimeState {
  // Atomic because the writer and the reader may be on different threads; it starts as allowed.
  std::atomic<bool> allowTurnOff{true};
};

// Without a runtime nothing has forbidden it.
bool AllowTurnOff() {
  // TryCurrent lets the question be asked with no runtime; SetAllowTurnOff uses Current because it
  // needs somewhere to store the answer.
  Runtime* rt = Runtime::TryCurrent();
  return !rt || rt->State<KeepAliveState>().allowTurnOff.load();
}
}  // namespace

void MobilePlatformKeepAlive::TurnOn(const std::string& notificationStr) {
  engine::Log::Info("[KeepAlive] TurnOn: " + notificationStr);
}

void MobilePlatformKeepAlive::TurnOff() {
  if (AllowTurnOff()) Log::Info("[KeepAlive] TurnOff");
}

void MobilePlatformKeepAlive::SetAllowTurnOff(bool allow) {
  Runtime::Current().State<KeepAliveState>().allowTurnOff.store(allow);
}

void MobilePlatformKeepAlive::SetNotificationSmallIcon(const std::string& name, const std::string& type, int r, int g,
                                                       int b) {
  // Colours are clamped before printing, so 300, -5, 80 is logged as 255 0 80; an empty name is
  // logged too, unlike in HttpNotifications.
  engine::Log::Info(fmt::format("[KeepAlive] SetNotificationSmallIcon: {} {} {} {} {}", name, type,
                                HttpNotifications::ClampChannel(r), HttpNotifications::ClampChannel(g),
                                HttpNotifications::ClampChannel(b)));
}

void MobilePlatformKeepAlive::SetMusicVolume(float volum) {
  // Only reports a value out of range; nothing is stored or played.
  if (volum < 0.0f || volum > 1.0f)
    engine::Log::Error(fmt::format("[KeepAlive] Music Volume Must Between 0 and 1, Cur Value:{}", volum));
}

void HttpNotifications::ShowNotification(const std::string& str) {
  if (str.empty()) return;
  engine::Log::Info("[Notification] " + str);
}

void HttpNotifications::SetNotificationSmallIcon(const std::string& name, const std::string& type, int r, int g,
                                                 int b) {
  if (name.empty() || type.empty()) return;
  engine::Log::Info(fmt::format("[Notification] SetNotificationSmallIcon: {} {} {} {} {}", name, type, ClampChannel(r),
                                ClampChannel(g), ClampChannel(b)));
}

void HttpNotifications::TryCheckNotificationPermission(const std::function<void(bool)>& callback) {
  // Permission counts as granted, and the answer comes before this call returns.
  if (callback) callback(true);
}

void HttpNotifications::JumpNotificationPermissionSetting() {
  engine::Log::Info("[Notification] JumpNotificationPermissionSetting");
}

}  // namespace vexa::engine
