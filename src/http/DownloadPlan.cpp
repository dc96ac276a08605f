/*
 * Turns a download's resume plan into JSON and back, derives the temporary file paths from the
 * destination path, and tells whether a folder held leftovers of an earlier run. Reading is strict
 * about segments and lenient about other absent keys, so callers get either a plan with at least
 * one consistent segment or nothing. The leftover check compares bare file names from a cached
 * folder listing with the names the path helpers build.
 */
#include "http/DownloadPlan.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <string_view>

namespace vexa::http {

namespace fs = std::filesystem;

int64_t DownloadPlan::Done() const {
  int64_t n = 0;
  for (const auto& s : segments) n += s.done;
  return n;
}

std::string DownloadPlan::Text() const {
  nlohmann::json j;
  j["layout"] = layout;
  j["size"] = size;
  j["from"] = from;
  j["to"] = to;
  j["etag"] = etag;
  j["lastModified"] = lastModified;
  j["check"] = check;
  nlohmann::json segs = nlohmann::json::array();
  for (const auto& s : segments) segs.push_back({s.begin, s.length, s.done});
  j["segments"] = std::move(segs);
  return j.dump();
}

std::optional<DownloadPlan> DownloadPlan::Read(const std::string& path, bool* exists) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  // Only ENOENT counts as absent: a plan that is there but may not be opened gives no plan, yet
  // reports that it exists.
  if (exists) *exists = fd >= 0 || errno != ENOENT;
  if (fd < 0) return std::nullopt;
  std::string text;
  char buf[4096];
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n <= 0) break;
    text.append(buf, static_cast<size_t>(n));
    if (text.size() > (1 << 20)) break;  // no plan is that large
  }
  ::close(fd);
  // With exceptions off, broken or empty text comes back as a discarded value instead of throwing.
  nlohmann::json j = nlohmann::json::parse(text, nullptr, false);
  if (j.is_discarded() || !j.is_object()) return std::nullopt;
  try {
    DownloadPlan p;
    // A plan without this key reads as layout 1, not as the current kLayout of 2.
    p.layout = j.value("layout", 1);
    // The fallback -2 differs from the struct's own default of -1, so an absent key stays
    // distinguishable from a stored -1.
    p.size = j.value("size", int64_t{-2});
    p.from = j.value("from", int64_t{-2});
    p.to = j.value("to", int64_t{-2});
    p.etag = j.value("etag", "");
    p.lastModified = j.value("lastModified", "");
    p.check = j.value("check", "");
    const auto& segs = j.at("segments");
    if (!segs.is_array() || segs.empty()) return std::nullopt;
    for (const auto& s : segs) {
      PlanSegment seg;
      seg.begin = s.at(0).get<int64_t>();
      seg.length = s.at(1).get<int64_t>();
      seg.done = s.size() > 2 ? s.at(2).get<int64_t>() : 0;
      // For example, [0, 100, 120] is refused because 120 exceeds 100, while [0, -1, 120] passes
      // since its length is unknown.
      if (seg.begin < 0 || seg.done < 0 || (seg.length >= 0 && seg.done > seg.length)) return std::nullopt;
      p.segments.push_back(seg);
    }
    return p;
  } catch (const std::exception&) {
    // A missing segments key, a short entry or a value of the wrong type throws and ends here.
    return std::nullopt;
  }
}

namespace temp_files {

// Only the last extension is dropped in front: a/b.tar.gz gives a/b.tar_temp_b.tar.gz.
std::string Stem(const std::string& destPath) {
  const fs::path p(destPath);
  return (p.parent_path() / p.stem()).string() + "_temp_" + p.filename().string();
}

std::string Data(const std::string& destPath) {
  return Stem(destPath) + ".temp";
}

std::string Plan(const std::string& destPath) {
  return Stem(destPath) + ".meta.temp";
}

std::string LegacySegment(const std::string& destPath, int index) {
  return Stem(destPath) + "." + std::to_string(index) + ".temp";
}

std::string LegacyPlanWrite(const std::string& destPath) {
  return Plan(destPath) + ".w";
}

}  // namespace temp_files

bool LeftoverIndex::MayHaveLeftovers(const std::string& destPath) {
  const fs::path dest(destPath);
  const std::string folder = dest.parent_path().string();
  std::lock_guard lock(mutex_);
  auto it = folders_.find(folder);
  if (it == folders_.end()) {
    std::unordered_set<std::string> names;
    if (DIR* dir = ::opendir(folder.empty() ? "." : folder.c_str())) {
      while (const dirent* e = ::readdir(dir)) {
        const std::string_view name(e->d_name);
        if (name.find("_temp_") != std::string_view::npos) names.emplace(name);
      }
      ::closedir(dir);
    } else if (errno != ENOENT) {
      return true;
    }
    // A folder that does not exist is cached as empty, so later calls for it return false without
    // listing again.
    it = folders_.emplace(folder, std::move(names)).first;
  }
  const auto& names = it->second;
  if (names.empty()) return false;
  auto has = [&](const std::string& path) { return names.count(fs::path(path).filename().string()) > 0; };
  return (has(temp_files::Plan(destPath)) && !has(temp_files::Data(destPath))) ||
         has(temp_files::LegacyPlanWrite(destPath)) || has(temp_files::LegacySegment(destPath, 0));
}

}  // namespace vexa::http
