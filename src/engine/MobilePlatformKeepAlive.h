// Keep-alive service and system notifications. This platform has neither a foreground service
// nor a notification tray, so each operation writes one information line instead; the lines
// let tools and tests see what a phone would have shown.
#pragma once

#include <functional>
#include <string>
#include <vector>

namespace vexa::engine {

class MobilePlatformKeepAlive {
 public:
  static void TurnOn(const std::string& notificationStr);  // "[KeepAlive] TurnOn: <text>"
  static void TurnOff();                                   // "[KeepAlive] TurnOff", if allowed
  static void SetNotificationSmallIcon(const std::string& name, const std::string& type, int r, int g, int b);
  // Outside 0..1: "[KeepAlive] Music Volume Must Between 0 and 1, Cur Value:<value>" (error).
  static void SetMusicVolume(float volum);
  static void SetCustomMusicClips(const std::vector<std::string>& musicClips) {}
  // Kept per runtime, so a test that forbids turning off does not leak into the next one.
  static void SetAllowTurnOff(bool allow);
};

class HttpNotifications {
 public:
  // "[Notification] <text>"; nothing for an empty text.
  static void ShowNotification(const std::string& str);
  // Nothing when name or type is empty; channels are clamped to 0..255.
  static void SetNotificationSmallIcon(const std::string& name, const std::string& type, int r, int g, int b);
  static void TryCheckNotificationPermission(const std::function<void(bool)>& callback);
  static void JumpNotificationPermissionSetting();
  static int ClampChannel(int v) { return v < 0 ? 0 : (v > 255 ? 255 : v); }
};

}  // namespace vexa::engine
