// The downloader facade the download manager and the update pipeline hold.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "http/PlatformDownloader.h"

namespace vexa::http {

class HttpDownloader {
 public:
  static constexpr const char* TempExtension = ".temp";
  static constexpr const char* TempMarkStr = "_temp_";
  static constexpr const char* TempExtensionFilter = "*.temp";

  explicit HttpDownloader(DownloadArgPtr arg);
  ~HttpDownloader();
  HttpDownloader(const HttpDownloader&) = delete;
  HttpDownloader& operator=(const HttpDownloader&) = delete;

  ErrorType TopPriorityError() const;
  int64_t AvgDownloadSpeed() const;
  int64_t DownloadTime() const;
  int64_t TotalReceived() const;
  bool IsAbort() const;
  bool IsAborting() const;
  int64_t RealNeedDownloadSize() const;

  void StartDownLoad();
  void EnableSpeedLimit(bool isLimit);
  void SetOverrideRetryCountLimit(int32_t times);
  void SetIsMultiThread(bool isMultiThread);
  void SetThreadLimit(int32_t limit);  // ignored unless greater than 0
  void Abort();
  void SetSucNotificationStr(const std::string& suc);
  void SetFailNotificationStr(const std::string& fail);
  void SetAllowDownloadInBackground(bool allow);
  void SetAllowCarrierDataNetworkDownload(bool allow);
  void Dispose();

  const DownloadArgPtr& Arg() const { return arg_; }
  PlatformDownloader* Platform() const { return _downloader.get(); }

  static void SetLimitSpeed(int64_t speed);
  static int64_t CalcRealDownloadSize(const std::string& destPath, int64_t targetSize);
  static int64_t GetAlreadyDownloadSize(const std::string& destPath, int64_t targetSize);
  static bool IsCarrierDataNetwork();
  static void ShowNotification(const std::string& str);
  static void SetNotificationSmallIcon(const std::string& name, const std::string& type, int r, int g, int b);
  static void TryCheckNotificationPermission(const std::function<void(bool)>& callback);
  static void JumpNotificationPermissionSetting();
  // Host names whose reachability a phone would observe; this platform has no such observer.
  static void SetNetworkStatusObseverUrls(const std::string& urls) {}
  // Users of the platform's downloader classes, counted under one lock; here there is nothing
  // to load, the count only documents who still needs them.
  static void GenAndroidJavaClass();
  static void DisposeAndroidJavaClass();
  static int32_t ReferenceCount();

 private:
  bool alreadyDisposed = false;
  DownloadArgPtr arg_;
  std::unique_ptr<PlatformDownloader> _downloader;
  bool _allowDownloadInBackground = true;
  bool _allowCarrierDataNetworkDownload = true;
};

}  // namespace vexa::http
