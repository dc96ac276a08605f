// One run of a curl download, from StartDownLoad to OnFinish, on a run thread: the
// connections of the file on one multi handle, the segments they fill in one temporary file,
// the plan that makes it resumable, and verification. Internal to src/http.
#pragma once

#include <curl/curl.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "http/CurlDownloadCore.h"
#include "http/DataWriter.h"
#include "http/DownloadPlan.h"
#include "http/DownloadVerifier.h"

namespace vexa::http {

ErrorType ErrnoToError(int err);

// Server identity of one version of the resource, sent back with If-Range on resume.
struct Validator {
  std::string etag;  // strong ETags only: weak ones may not be used with If-Range
  std::string lastModified;
  bool empty() const { return etag.empty() && lastModified.empty(); }
  std::string IfRange() const { return etag.empty() ? lastModified : etag; }
};

struct Conn;

struct Segment : SegmentProgress {
  int64_t begin = 0;   // offset in the resource
  int64_t queued = 0;  // bytes handed to storage: on disk, or still with the writer
  bool done = false;
  int failures = 0;  // failed attempts in a row that kept no new byte
  int64_t kept = 0;  // the most bytes this segment ever had on disk: progress means passing it
  int64_t retryAtMs = 0;
  size_t mirror = 0;
  uint32_t crc = 0;  // CRC-32 of the stored bytes, when the check is CRC-32
  Conn* conn = nullptr;
};

struct Conn {
  struct Run* run = nullptr;
  Segment* seg = nullptr;
  CURL* easy = nullptr;
  curl_slist* headers = nullptr;
  std::unique_ptr<uint8_t[]> buffer;   // received bytes waiting to be written, without a writer
  DataWriter::Block* block = nullptr;  // the same with the run's writer
  bool viaWriter = false;
  size_t capacity = 0;
  size_t fill = 0;
  std::string url;
  bool sentRange = false;
  bool sentIfRange = false;
  int64_t requestStart = 0;
  int64_t requestEnd = -1;   // inclusive; -1 open
  int64_t startFlushed = 0;  // what the segment had when this attempt began
  bool validated = false;
  bool speedPaused = false;
  bool orderPaused = false;  // ahead of the MD5's window while the hash is busy
  bool gated = false;
  bool limitedAtLaunch = false;
  int64_t lastDataMs = 0;
  int64_t lastFlushMs = 0;
  int64_t windowStartMs = 0;  // low-speed window
  int64_t windowBytes = 0;
  long status = 0;
  ErrorType fail = ErrorType::None;  // why the transfer must stop
  bool localError = false;
  std::string statusLine;
  std::string etag, lastModified, contentRange;
  char errorBuffer[CURL_ERROR_SIZE] = {};
};

struct Run {
  std::shared_ptr<CurlDownloader::State> st;
  DownloadTuning tuning;
  std::vector<std::string> urls;
  std::string dest;
  bool partial = false;
  int64_t from = -1, to = -1;
  int64_t total = -1;  // bytes of the finished file; -1 unknown
  std::optional<CheckAlgorithm> check;
  std::string checkText;  // the check as the plan records it; empty: none
  Validator validator;
  std::vector<std::unique_ptr<Segment>> segments;
  std::vector<std::unique_ptr<Conn>> conns;
  std::unique_ptr<Md5Follower> md5;      // several segments: a follower reads them in order
  std::unique_ptr<StreamMd5> md5Stream;  // one segment: hashed as it is stored
  CURLM* multi = nullptr;
  ErrorType flags = ErrorType::None;
  bool fatal = false;
  bool changed = false;  // the resource changed under us: start again from zero
  bool rangesUnsupported = false;
  int restarts = 0;
  int64_t onDiskAtStart = 0;
  FailureDetail failure;  // what the caller is told about a failure

  // Temporary data.
  int dataFd = -1;
  int planFd = -1;
  size_t planLength = 0;  // longest plan text written; shorter ones are padded to it
  bool planDirty = false;
  bool planExists = false;
  int64_t storedSincePlan = 0;
  int64_t lastPlanMs = 0;

  bool gatedNow = false;  // the connections are paused for the network policy
  bool shared = false;    // carried out beside other runs on one multi handle: it never blocks on a probe

  // Last, so that it has written and joined before anything it writes for goes.
  std::unique_ptr<DataWriter> writer;

  Run() = default;
  ~Run();  // the MD5 follower lets go of the writer's blocks first
  Run(const Run&) = delete;
  Run& operator=(const Run&) = delete;

  // Carries the run out on the given multi handle (empty again when it returns).
  bool Execute(CURLM* multiHandle);
  // The same in steps, for a thread that carries several runs on one multi handle: Begin, then
  // Pass / curl_multi_perform / CollectEnded until Pass says the run is over, then Conclude.
  bool Begin(CURLM* multiHandle, bool& ok);
  bool Pass(int64_t& waitMs);
  bool WantsPassNow() const;
  int64_t PassIntervalMs() const;
  bool Conclude();
  bool Settle();
  // Hands every finished connection of the multi handle to its run.
  static void CollectEnded(CURLM* multiHandle);

  // ---- settings ----
  int RetryLimit() const;
  int ConnectionLimit() const;
  bool Gated() const;
  bool Limited() const;
  int64_t ResourceStart() const { return partial ? from : 0; }
  bool Trusted() const;  // kept bytes can be shown to belong to the resource: a validator or a check
  bool WantsCrc() const;
  bool WantsMd5() const;

  // ---- temporary files and the plan (CurlTransferFiles.cpp) ----
  bool DestinationAlreadyVerified();
  bool CreateFreshData();
  bool ResumeFromPlan(int64_t expectedSize);
  void NewPlan();
  bool OpenData(bool fresh);
  bool Preallocate();
  bool HashResumedData();
  bool WritePlan();
  void MaybeWritePlan(int64_t now, bool force);
  void CloseFiles();
  void DeleteTempData();
  void KeepForResume();
  bool PlaceAtDestination();
  void DiskFailure(ErrorType e, const std::string& path);
  // Tells the downloader how much of the target is on disk after segments were set or reset.
  void PublishKept();

  // ---- connections (CurlTransfer.cpp) ----
  void Probe();
  void BaseOptions(CURL* h);
  static size_t OnHeader(char* d, size_t sz, size_t n, void* u);
  static size_t OnWrite(char* data, size_t sz, size_t n, void* u);
  bool Validate(Conn& c);
  void SizeMismatch();
  int WriteAt(Segment& seg, int fd, const uint8_t* data, size_t len, bool digest);
  bool WantsWriter() const;
  bool UseWriter(Conn& c);
  void LocalFailure(Conn& c, int err);
  bool WriterFailed(Conn& c);
  void Stored(Conn& c, size_t len);
  bool Store(Conn& c, const uint8_t* data, size_t len);
  bool Hand(Conn& c, const uint8_t* data, size_t len);
  bool Flush(Conn& c);
  size_t Receive(Conn& c, const uint8_t* data, size_t len);
  int64_t NextOffset(const Conn& c) const;
  void ResumeOrdered(int64_t now);
  void Launch(Segment& seg);
  void End(Conn& c, CURLcode code, bool relaunch);
  void StartVerifier();
  void StopAll();
  void Restart();
  bool AllDone() const;
  void Transfer();
  bool Verify();
  void Fail(ErrorType e, bool isFatal);
};

}  // namespace vexa::http
