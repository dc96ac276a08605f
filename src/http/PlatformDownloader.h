// One running download as the rest of the system sees it; the platform supplies the transfer.
#pragma once

#include <cstdint>
#include <string>

#include "http/DownloadArg.h"

namespace vexa::http {

// Interface behind which HttpDownloader keeps its transfer. TaskExecuter casts down to
// CurlDownloader where it needs more than is offered here.
class PlatformDownloader {
 public:
  explicit PlatformDownloader(DownloadArgPtr arg) : Arg(std::move(arg)) {}
  // Virtual because HttpDownloader owns the transfer through a unique_ptr to this base.
  virtual ~PlatformDownloader() = default;
  PlatformDownloader(const PlatformDownloader&) = delete;
  PlatformDownloader& operator=(const PlatformDownloader&) = delete;

  DownloadArgPtr Arg;

  virtual void EnableSpeedLimit(bool isLimit) = 0;
  virtual ErrorType TopPriorityError() const = 0;
  virtual int64_t AvgDownloadSpeed() const = 0;
  virtual int64_t DownloadTime() const = 0;
  virtual int64_t TotalReceived() const = 0;
  virtual bool IsAbort() const = 0;
  virtual bool IsAborting() const = 0;
  // TaskExecuter subtracts this from the target size to learn what a run found on disk: target 100
  // and need 60 give 40.
  virtual int64_t RealNeedDownloadSize() const = 0;
  virtual void StartDownLoad() = 0;
  // TaskExecuter calls this while holding the mutex its completion callback also takes, so an
  // implementation must neither wait for the run to end nor invoke that callback from here.
  virtual void Abort() = 0;
  virtual void SetOverrideRetryCountLimit(int32_t times) = 0;
  virtual void SetIsMultiThread(bool isMultiThread) = 0;
  virtual void SetThreadLimit(int32_t threadlimit) = 0;
  virtual void SetAllowDownloadInBackground(bool allow) = 0;
  virtual void SetAllowCarrierDataNetworkDownload(bool allow) = 0;
  virtual void SetSucNotificationStr(const std::string& suc) = 0;
  virtual void SetFailNotificationStr(const std::string& fail) = 0;
  virtual void Dispose() = 0;

  // '\\' becomes '/' on this platform, whose separator is '/'.
  static std::string FormatPathSeparator(std::string path);
};

}  // namespace vexa::http
