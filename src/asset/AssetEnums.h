// Enumerations shared across the asset subsystem and with the scripts.
#pragma once

#include <cstdint>
#include <string>

#include "base/FlagEnum.h"

namespace vexa::asset {

enum class AssetLoaderType : int32_t { AssetBundle = 0, Resources = 1, AssetDatabase = 2 };

// When a request for an unknown asset path is logged.
enum class AssetAbsenceLogLevel : int32_t { EditorDevice = 0, EditorDevelopmentDevice = 1, EditorOnly = 2 };

enum class SubpackageMode : int32_t { CreateOtherTagForUnrecordedAsset = 0, AddUnrecordedAssetToFirstpackage = 1 };

// Flags; the values 1 to 64 are those of the download error flags, carried over by value.
enum class AssetLoadErrorType : int32_t {
  None = 0,
  NetError = 1,
  IOException = 2,
  Exception = 4,
  CombineFile = 8,
  MissingFile = 16,
  HardDiskFull = 32,
  MD5Error = 64,
  AssetNotExist = 4096,
  BundleLoadFailed = 8192,
  AssetLoadFailed = 16384,
  AssetSyncLoadBundleNotReady = 32768,
  Others = 65536,
};

VEXA_FLAG_ENUM(AssetLoadErrorType)

enum class LocalAssetStatus : int32_t { NonExistent = 0, Ready = 1, AsyncLoading = 2, LocalNonExistent = 3 };

enum class ChunkListStatus : int32_t { Ready = 0, MissingFile = 1, NetError = 2 };

// State and error of the subpackage download as scripts see them (reported with its progress).
enum class SubpackageState : int32_t {
  Idle = 0,
  Ready = 1,
  Downloading = 2,
  WaitLocalAreaNetwork = 3,
  DownloadingError = 4,
  SplitingError = 5,
  Pause = 6,
  Spliting = 7,
  Abort = 8,
  Complete = 9,
};

enum class SubpackageError : int32_t {
  None = 0,
  Pause = 1,
  NetworkChange = 2,
  DecodeError = 3,
  CheckFail = 4,
  DownloadError = 5,
  HttpStatusCode404Error = 6,
  HardDiskFullError = 7,
  MissingError = 8,
};

// Member names of the download error flags (None, NetError ... CheckFail), for messages.
std::string DownloadErrorName(int32_t downloadError);

}  // namespace vexa::asset
