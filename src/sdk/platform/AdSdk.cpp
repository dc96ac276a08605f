/*
 * Translates between advertisement kinds and their text names through one table, and tells which
 * kinds carry a reward.
 */
#include "sdk/platform/AdSdk.h"

#include <algorithm>
#include <array>

namespace vexa::sdk {

namespace {
// The position is the enumerator's value, so table and enumeration must change together: index 4
// is both ExpressBanner and "expressBanner".
constexpr std::array<std::string_view, kAdKindCount> kAdKindNames = {
    "rewardVideo",         "expressRewardVideo", "fullScreenVideo", "expressFullScreenVideo", "expressBanner",
    "expressInterstitial", "expressFeed",        "nativeBanner",    "nativeInterstitial",     "splash",
    "expressSplash"};

}  // namespace

std::string_view AdKindName(AdKind kind) {
  // A negative value becomes a huge index here and so fails the bound check too.
  const auto i = static_cast<size_t>(kind);
  return i < kAdKindNames.size() ? kAdKindNames[i] : std::string_view("unknown");
}

std::optional<AdKind> AdKindFromName(std::string_view name) {
  const auto it = std::find(kAdKindNames.begin(), kAdKindNames.end(), name);
  if (it == kAdKindNames.end()) return std::nullopt;
  return static_cast<AdKind>(it - kAdKindNames.begin());
}

bool IsRewardKind(AdKind kind) {
  return kind == AdKind::RewardVideo || kind == AdKind::ExpressRewardVideo;
}

}  // namespace vexa::sdk
