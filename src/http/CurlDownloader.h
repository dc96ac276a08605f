// The platform downloader on libcurl: resumable whole-file and byte-range downloads over one
// or several connections, mirrors, retries, a global speed limit, and verification.
//
// A run (the file's connections on one curl multi handle) is carried out by one of the
// runtime's run threads, which are reused from run to run and joined by the per-runtime
// DownloadService at shutdown. Data lives in
// temporary files beside the destination until it is complete and verified:
//   <dest without extension>_temp_<file name>.temp         all segments, each at its offset
//   <dest without extension>_temp_<file name>.meta.temp    plan, progress and server validators
#pragma once

#include <sys/types.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "http/PlatformDownloader.h"

namespace vexa::http {

// Knobs of the transfer engine, per runtime. Tests shorten the time-outs and inject faults.
struct DownloadTuning {
  int32_t defaultRetryCount = 3;   // retries of a failing connection before the file fails
  int32_t defaultThreadLimit = 4;  // connections when several are allowed and no limit is given
  int32_t maxConnections = 16;
  int64_t minSegmentBytes = 256 * 1024;
  int64_t bufferBytes = 256 * 1024;  // receive buffer and write unit per connection
  int32_t connectTimeoutMs = 10000;
  int32_t stallTimeoutMs = 20000;  // a connection receiving nothing this long is retried
  int32_t retryDelayMs = 300;      // first back-off once every mirror has failed
  int32_t retryDelayCapMs = 5000;  // back-off grows exponentially (with jitter) up to this
  int32_t flushIntervalMs = 100;   // buffered data reaches the file at least this often
  // A download with this much left to fetch is written on a thread of its own, overlapping the
  // write with the receive; 0: never.
  int64_t writerMinBytes = 4 * 1024 * 1024;
  // With a writer, an MD5 of several segments hashes from the received blocks up to this far
  // ahead of its position (connections beyond it wait while the hash is busy) and reads back
  // only what it could not hold; 0: it reads everything back.
  int64_t hashWindowBytes = 8 * 1024 * 1024;
  // A connection slower than this many bytes per second over the window fails over to the
  // next mirror (or its retry); 0 switches the cut-off off. Speed-limited and paused
  // connections are exempt.
  int64_t lowSpeedBytesPerSecond = 1024;
  int32_t lowSpeedWindowMs = 20000;
  // The positioned write used for all temporary data (the I/O seam of fault tests).
  std::function<ssize_t(int fd, const void* data, size_t size, off_t offset)> pwrite;
  // The clock of the global speed limit in microseconds, so tests can grant its bytes step by
  // step whatever the machine's load; empty: the steady clock. Set it before downloads start.
  std::function<int64_t()> limitClockUs;
};

// What went wrong in the last run, for messages: the HTTP status and address of the failing
// answer (NetError, MissingFile), the local path and the free space there (disk errors).
struct FailureDetail {
  int32_t httpStatus = 0;  // 0: no HTTP answer
  std::string url;
  std::string reason;  // the transfer library's text when there was no complete answer
  std::string path;
  int64_t freeBytes = -1;  // -1: unknown
};

class CurlDownloader : public PlatformDownloader {
 public:
  explicit CurlDownloader(DownloadArgPtr arg);
  ~CurlDownloader() override;

  void EnableSpeedLimit(bool isLimit) override;
  ErrorType TopPriorityError() const override;
  int64_t AvgDownloadSpeed() const override;
  int64_t DownloadTime() const override;
  int64_t TotalReceived() const override;
  bool IsAbort() const override;
  bool IsAborting() const override;
  int64_t RealNeedDownloadSize() const override;
  void StartDownLoad() override;
  void Abort() override;
  void SetOverrideRetryCountLimit(int32_t times) override;
  void SetIsMultiThread(bool isMultiThread) override;
  void SetThreadLimit(int32_t threadlimit) override;
  void SetAllowDownloadInBackground(bool allow) override;
  void SetAllowCarrierDataNetworkDownload(bool allow) override;
  void SetSucNotificationStr(const std::string& suc) override;
  void SetFailNotificationStr(const std::string& fail) override;
  void Dispose() override;

  // Blocks until the current run has ended, its completion report included.
  void WaitForEnd() const;
  // Bytes of the target held on disk: the temporary data as far as it is stored (not what still
  // sits in receive buffers), all of it once the file is in place. Bytes a run drops (a stale
  // part, data that failed its check) leave this count again.
  int64_t KeptBytes() const;
  // Details of the last run's failure (empty after a success).
  FailureDetail LastFailure() const;

  // Global limit in bytes per second for downloads that have it enabled; 0 or less: none.
  static void SetLimitSpeed(int64_t bytesPerSecond);
  static int64_t LimitSpeed();
  static int64_t CalcRealDownloadSize(const std::string& destPath, int64_t targetSize);
  static DownloadTuning& Tuning();

  // The temporary file names of a destination: the data, and the plan.
  static std::string DataPath(const std::string& destPath);
  static std::string MetaPath(const std::string& destPath);
  // Per-segment data files of builds before the one-file layout (taken over or removed).
  static std::string SegmentPath(const std::string& destPath, int index);

  struct State;

 private:
  std::shared_ptr<State> state_;
  bool disposed_ = false;
};

}  // namespace vexa::http
