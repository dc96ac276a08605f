// The temporary files of one download and the plan that makes them resumable. Internal to
// src/http.
//
// For destination dir/name.ext:
//   dir/name_temp_name.ext.temp         all data, each segment at its own offset
//   dir/name_temp_name.ext.meta.temp    the plan: size, range, validators, check, segments
// Builds before the one-file layout kept one file per segment (dir/name_temp_name.ext.<k>.temp);
// such leftovers are taken over (segment 0) or deleted.
#pragma once

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace vexa::http {

struct PlanSegment {
  int64_t begin = 0;   // offset in the resource
  int64_t length = 0;  // -1: unknown (one segment, size unknown)
  int64_t done = 0;    // bytes on disk, contiguous from begin
};

struct DownloadPlan {
  static constexpr int kLayout = 2;  // one data file
  int layout = kLayout;
  int64_t size = -1;
  int64_t from = -1, to = -1;
  std::string etag, lastModified;
  std::string check;  // "md5:<hex>" / "crc32:<n>": what the data will be verified with
  std::vector<PlanSegment> segments;

  bool HasValidator() const { return !etag.empty() || !lastModified.empty(); }
  int64_t Done() const;

  std::string Text() const;
  // None for a missing, unreadable or malformed plan; `exists` tells a missing file from the rest.
  static std::optional<DownloadPlan> Read(const std::string& path, bool* exists = nullptr);
};

namespace temp_files {
std::string Stem(const std::string& destPath);  // dir/name_temp_name.ext
std::string Data(const std::string& destPath);
std::string Plan(const std::string& destPath);
std::string LegacySegment(const std::string& destPath, int index);
std::string LegacyPlanWrite(const std::string& destPath);  // "<plan>.w" of older builds
}  // namespace temp_files

// Which destinations may have temporary files that creating the data file exclusively would not
// reveal. This build creates the data file before the plan and removes the plan first, so a plan
// is never on disk without its data file; a plan alone, or the files of the older layout, only
// come from before (an older build, a data file removed by hand). Each folder is therefore
// listed once per runtime, at its first download, instead of looking for a plan per file.
class LeftoverIndex {
 public:
  bool MayHaveLeftovers(const std::string& destPath);

 private:
  std::mutex mutex_;
  // Folder -> the names of temporary files in it when it was listed; a folder that could not be
  // listed is not kept, so its downloads keep looking.
  std::unordered_map<std::string, std::unordered_set<std::string>> folders_;
};

}  // namespace vexa::http
