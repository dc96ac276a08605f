/*
 * Reads and writes the player's settings in the engine's preferences and answers start-up
 * questions about privacy consent and identity. The methods are static and keep no state of their
 * own, so a change shows up in the next read through Prefs. Storing a setting does not apply it:
 * the shadow preference and the scene's light are handled by separate calls.
 */
#include "game/GamePlayHelperCS.h"

#include <cstdio>
#include <random>

#include "core/Utility.h"
#include "engine/GameObject.h"
#include "engine/Light.h"
#include "engine/Log.h"
#include "engine/Prefs.h"
#include "engine/Runtime.h"

namespace vexa::game {

namespace {

constexpr int32_t kOn = 1, kOff = 2;

// A setting that is on until switched off; the first read records the default.
bool ReadOnByDefault(const char* key) {
  if (!engine::Prefs::HasKey(key)) engine::Prefs::SetInt(key, kOn);
  // Any stored value other than 1 reads as off, not just 2.
  return engine::Prefs::GetInt(key, kOn) == kOn;
}

void Store(const char* key, bool enable) {
  engine::Prefs::SetInt(key, enable ? kOn : kOff);
}

std::string NewGuid() {
  std::random_device rd;
  std::mt19937_64 rng((static_cast<uint64_t>(rd()) << 32) ^ rd());
  uint8_t b[16];
  for (int i = 0; i < 16; i += 8) {
    // Each 64-bit draw fills eight bytes, lowest byte first, so two draws make the sixteen.
    const uint64_t v = rng();
    for (int k = 0; k < 8; ++k) b[i + k] = static_cast<uint8_t>(v >> (k * 8));
  }
  // Only the top four bits are replaced: 0xAB becomes 0x4B.
  b[6] = static_cast<uint8_t>((b[6] & 0x0F) | 0x40);  // version 4: random
  b[8] = static_cast<uint8_t>((b[8] & 0x3F) | 0x80);  // the standard variant
  // Thirty-two digits, four hyphens and the closing null.
  char out[37];
  std::snprintf(out, sizeof out, "%02x%02x%02x%02x-%02x%02x-%02x%02x-%02x%02x-%02x%02x%02x%02x%02x%02x", b[0], b[1],
                b[2], b[3], b[4], b[5], b[6], b[7], b[8], b[9], b[10], b[11], b[12], b[13], b[14], b[15]);
  return out;
}

}  // namespace

bool GamePlayHelperCS::GetBuildingShadowSetting() {
  // A missing key reads as 0, so off, and nothing is written.
  return engine::Prefs::GetInt(kBuildingShadowKey, 0) == 1;
}

void GamePlayHelperCS::EnableShadows(bool enable) {
  auto* sun = engine::GameObject::Find("Sun");
  if (!sun) return;
  if (auto* light = sun->GetComponent<engine::Light>()) {
    // Changes the light only; the stored preference needs SetBuildingShadowSetting.
    light->shadows = enable ? engine::LightShadows::Hard : engine::LightShadows::None;
  }
}

void GamePlayHelperCS::SetBuildingShadowSetting(bool enable) {
  Store(kBuildingShadowKey, enable);
}

bool GamePlayHelperCS::GetPlayerNameDisplaySetting() {
  return ReadOnByDefault(kPlayerNameDisplayKey);
}

void GamePlayHelperCS::SetPlayerNameDisplaySetting(bool enable) {
  Store(kPlayerNameDisplayKey, enable);
}

bool GamePlayHelperCS::GetAudioSetting() {
  return ReadOnByDefault(kAudioKey);
}

void GamePlayHelperCS::SetAudioSetting(bool enable) {
  Store(kAudioKey, enable);
}

void GamePlayHelperCS::AgreePrivacy() {
  engine::Prefs::SetInt(kPrivacyKey, 1);
}

bool GamePlayHelperCS::IsOpenPrivacy() {
  return engine::Prefs::GetInt(kPrivacyKey, 0) != 1;
}

std::string GamePlayHelperCS::GetUserName() {
  return core::Utility::FileReadAllText(kUserNameFile);
}

std::string GamePlayHelperCS::GetUUID() {
  if (std::string name = GetUserName(); !name.empty()) return name;
  // A headless device reports no identifier of its own.
  return NewGuid();
}

void GamePlayHelperCS::ShowAndroidToastMessage(const std::string& message) {
  engine::Log::Info("[toast] " + message);
}

void GamePlayHelperCS::ExitGame() {
  engine::Application::Quit();
}

}  // namespace vexa::game
