// The pipeline's enumerations: steps, errors and prompt kinds.
#pragma once

#include <cstdint>

namespace vexa::hotfix {

// Gives fixed int32_t numbers to the stages, failures and prompts of an update run. The matching
// name functions are defined in HotfixInfoRequest.cpp, one switch case per value, so a new
// enumerator needs its own case there.
enum class HotfixStep : int32_t {
  // Also what HotfixService::CurrentStep returns while no step object is held.
  None = 0,
  CheckAndFinishLastHotfix = 1,
  RequestPatchData = 2,
  Check = 3,
  Download = 4,
  Unzip = 5,
  Report = 6,
  Finish = 7,
};
const char* HotfixStepName(HotfixStep step);

enum class HotfixError : int32_t {
  Null = 0,
  NetError = 1,
  InitError = 2,
  ServerError = 3,
  HardDiskFull = 4,
  DownloadError = 5,
  CheckFail = 6,
  UnzipError = 7,
  Exception = 8,
  HttpStatusCode404Error = 9,
  NoResVersionData = 10,
};
const char* HotfixErrorName(HotfixError error);

enum class HotfixTips : int32_t {
  AppStoreDownload = 0,
  ForceDownload = 1,
  RecommendDownload = 2,
  HardDiskFull = 3,
  PreDownload = 4,
  AppStoreRecommandDownload = 5,
};
const char* HotfixTipsName(HotfixTips tips);

}  // namespace vexa::hotfix
