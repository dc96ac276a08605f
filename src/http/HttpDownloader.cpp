/*
 * Forwards one file transfer to a CurlDownloader that each instance owns, so progress, abort state
 * and errors are read from that object rather than kept here. The constructor builds it and hands
 * over the two network permissions; later setters pass changes on, StartDownLoad begins the work,
 * and Dispose ends it. Size, speed-limit, network and notification helpers are static and need no
 * instance. A process-wide reference count, separate from the transfers, sits behind its own
 * mutex.
 */
#include "http/HttpDownloader.h"

#include "engine/MobilePlatformKeepAlive.h"
#include "engine/Runtime.h"
#include "http/CurlDownloader.h"

namespace vexa::http {

using engine::HttpNotifications;

namespace {
// Held for every read and change of _refrence below, since the count is shared by all threads.
std::mutex _refrenceLock;
int32_t _refrence = 0;
}  // namespace

// The downloader is built from the member arg_, because the parameter has already been moved from.
// This relies on arg_ being declared before _downloader in the class.
HttpDownloader::HttpDownloader(DownloadArgPtr arg)
    : arg_(std::move(arg)), _downloader(std::make_unique<CurlDownloader>(arg_)) {
  // Both permissions are pushed once here because the setters skip unchanged values, so a default
  // would otherwise never be passed on.
  _downloader->SetAllowDownloadInBackground(_allowDownloadInBackground);
  _downloader->SetAllowCarrierDataNetworkDownload(_allowCarrierDataNetworkDownload);
}

HttpDownloader::~HttpDownloader() {
  Dispose();
}

ErrorType HttpDownloader::TopPriorityError() const {
  return _downloader->TopPriorityError();
}
int64_t HttpDownloader::AvgDownloadSpeed() const {
  return _downloader->AvgDownloadSpeed();
}
int64_t HttpDownloader::DownloadTime() const {
  return _downloader->DownloadTime();
}
int64_t HttpDownloader::TotalReceived() const {
  return _downloader->TotalReceived();
}
bool HttpDownloader::IsAbort() const {
  return _downloader->IsAbort();
}
bool HttpDownloader::IsAborting() const {
  return _downloader->IsAborting();
}
int64_t HttpDownloader::RealNeedDownloadSize() const {
  return _downloader->RealNeedDownloadSize();
}

void HttpDownloader::StartDownLoad() {
  _downloader->StartDownLoad();
}
void HttpDownloader::EnableSpeedLimit(bool isLimit) {
  _downloader->EnableSpeedLimit(isLimit);
}
void HttpDownloader::SetOverrideRetryCountLimit(int32_t times) {
  _downloader->SetOverrideRetryCountLimit(times);
}
void HttpDownloader::SetIsMultiThread(bool isMultiThread) {
  _downloader->SetIsMultiThread(isMultiThread);
}
void HttpDownloader::SetThreadLimit(int32_t limit) {
  // Zero or a negative limit is ignored, leaving the earlier limit in force.
  if (limit > 0) _downloader->SetThreadLimit(limit);
}
void HttpDownloader::Abort() {
  _downloader->Abort();
}
void HttpDownloader::SetSucNotificationStr(const std::string& suc) {
  _downloader->SetSucNotificationStr(suc);
}
void HttpDownloader::SetFailNotificationStr(const std::string& fail) {
  _downloader->SetFailNotificationStr(fail);
}

void HttpDownloader::SetAllowDownloadInBackground(bool allow) {
  if (allow == _allowDownloadInBackground) return;
  _allowDownloadInBackground = allow;
  _downloader->SetAllowDownloadInBackground(allow);
}

void HttpDownloader::SetAllowCarrierDataNetworkDownload(bool allow) {
  if (allow == _allowCarrierDataNetworkDownload) return;
  _allowCarrierDataNetworkDownload = allow;
  _downloader->SetAllowCarrierDataNetworkDownload(allow);
}

void HttpDownloader::Dispose() {
  // Lets an explicit Dispose be followed by the destructor's own call without disposing the
  // downloader twice. The pointer is not reset, so the getters still have an object to ask.
  if (alreadyDisposed) return;
  alreadyDisposed = true;
  _downloader->Dispose();
}

void HttpDownloader::SetLimitSpeed(int64_t speed) {
  CurlDownloader::SetLimitSpeed(speed);
}

int64_t HttpDownloader::CalcRealDownloadSize(const std::string& destPath, int64_t targetSize) {
  // Separators are normalised first, so callers may pass the path unformatted.
  return CurlDownloader::CalcRealDownloadSize(PlatformDownloader::FormatPathSeparator(destPath), targetSize);
}

int64_t HttpDownloader::GetAlreadyDownloadSize(const std::string& destPath, int64_t targetSize) {
  // Derived from what remains: with a target of 100 and 30 still to fetch, the result is 70.
  return targetSize - CalcRealDownloadSize(destPath, targetSize);
}

bool HttpDownloader::IsCarrierDataNetwork() {
  return engine::Runtime::Current().reachability() == engine::NetworkReachability::ReachableViaCarrierDataNetwork;
}

void HttpDownloader::ShowNotification(const std::string& str) {
  HttpNotifications::ShowNotification(str);
}

void HttpDownloader::SetNotificationSmallIcon(const std::string& name, const std::string& type, int r, int g, int b) {
  HttpNotifications::SetNotificationSmallIcon(name, type, r, g, b);
}

void HttpDownloader::TryCheckNotificationPermission(const std::function<void(bool)>& callback) {
  HttpNotifications::TryCheckNotificationPermission(callback);
}

void HttpDownloader::JumpNotificationPermissionSetting() {
  HttpNotifications::JumpNotificationPermissionSetting();
}

void HttpDownloader::GenAndroidJavaClass() {
  std::lock_guard lock(_refrenceLock);
  ++_refrence;
}

void HttpDownloader::DisposeAndroidJavaClass() {
  std::lock_guard lock(_refrenceLock);
  // Stops at zero, so a surplus call cannot drive the count negative and swallow a later
  // increment.
  if (_refrence > 0) --_refrence;
}

int32_t HttpDownloader::ReferenceCount() {
  std::lock_guard lock(_refrenceLock);
  return _refrence;
}

}  // namespace vexa::http
