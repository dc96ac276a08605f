/*
 * Compares two content folders by MD5, packs what differs into a zip archive and records that
 * archive in the JSON control file of the source version. BuildPatch hashes both trees, builds the
 * checksum index, writes the archive through ZipWriter and then fills the patch entry from the
 * finished file, so the steps depend on their order. Its outputs are written under a ".tmp" name
 * and renamed, which keeps a half-written file from appearing under the final name.
 */
#include "hotfix/pack/PatchPack.h"

#include <zip.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>

#include "base/Exceptions.h"
#include "core/MD5Util.h"
#include "vfs/RedundantFileCheckSumInfo.h"
#include "vfs/VFileSystem.h"
#include "vfs/pack/AppArchivePack.h"

namespace vexa::hotfix::pack {

namespace fs = std::filesystem;

namespace {

// Keys are paths relative to dir with forward slashes, so two trees compare by key and a key can
// serve as a zip entry name. An empty or missing dir gives an empty map, which makes BuildPatch
// treat the whole new tree as changed.
std::map<std::string, std::string> Md5Tree(const std::string& dir) {
  std::map<std::string, std::string> out;
  std::error_code ec;
  if (dir.empty() || !fs::is_directory(dir, ec)) return out;
  for (const auto& e : fs::recursive_directory_iterator(dir)) {
    if (!e.is_regular_file()) continue;
    out[e.path().lexically_relative(dir).generic_string()] = core::MD5Util::GetMD5FromFile(e.path().string());
  }
  return out;
}

// A file that cannot be opened reads as an empty string.
std::string ReadText(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

void WriteText(const fs::path& p, const std::string& text) {
  fs::create_directories(p.parent_path());
  // The temporary file sits beside the target, so the rename stays within one folder; the inner
  // scope closes the stream before it.
  const fs::path tmp = p.string() + ".tmp";
  {
    std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
    out << text;
    if (!out) throw IOException("Could not write " + tmp.string());
  }
  fs::rename(tmp, p);
}

// Owns the open archive. libzip reads the sources only in zip_close, so added buffers and files
// must stay valid until Close; leaving early by an exception discards the archive instead of
// writing it.
struct ZipWriter {
  zip_t* za = nullptr;
  std::string path;
  explicit ZipWriter(const std::string& p) : path(p) {
    int err = 0;
    za = zip_open(p.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &err);
    if (!za) throw IOException("Could not create " + p);
  }
  ~ZipWriter() {
    if (za) zip_discard(za);
  }
  void Add(const std::string& name, zip_source_t* src, int level) {
    if (!src) throw IOException("Could not read the content of " + name);
    // On success libzip takes over the source; on failure it is still ours and must be freed. A
    // repeated name replaces the earlier entry.
    const zip_int64_t index = zip_file_add(za, name.c_str(), src, ZIP_FL_ENC_UTF_8 | ZIP_FL_OVERWRITE);
    if (index < 0) {
      zip_source_free(src);
      throw IOException("Could not add " + name + ": " + zip_strerror(za));
    }
    zip_set_file_compression(za, static_cast<zip_uint64_t>(index), ZIP_CM_DEFLATE, static_cast<zip_uint32_t>(level));
  }
  void Close() {
    if (zip_close(za) != 0) throw IOException("Could not write " + path + ": " + zip_strerror(za));
    // Cleared only after success: a failed zip_close leaves the handle open, and the destructor
    // then discards it.
    za = nullptr;
  }
};

}  // namespace

void WriteZipArchive(const std::string& path, const std::vector<std::pair<std::string, std::string>>& entries,
                     int compressionLevel) {
  ZipWriter w(path);
  for (const auto& [name, content] : entries) {
    // libzip keeps the buffer until close; the vector outlives it.
    zip_source_t* src = zip_source_buffer(w.za, content.data(), content.size(), 0);
    w.Add(name, src, compressionLevel);
  }
  w.Close();
}

PatchResult BuildPatch(const std::string& oldDir, const std::string& newDir, const std::string& cdnDir,
                       const PatchOptions& o) {
  if (o.fromVersion.empty() || o.toVersion.empty()) throw ArgumentException("--from and --to are required");
  if (o.fromVersion == o.toVersion) throw ArgumentException("--from and --to name the same version");
  // These values become folder and file names below cdnDir, so separators and dot segments are
  // refused; an empty channel passes and means no channel folder.
  for (const std::string* v : {&o.fromVersion, &o.toVersion, &o.channel})
    if (v->find_first_of("/\\") != std::string::npos || *v == "." || *v == "..")
      throw ArgumentException("a version or channel must be one path segment: " + *v);
  std::error_code ec;
  if (!fs::is_directory(newDir, ec)) throw IOException("not a folder: " + newDir);

  const auto before = Md5Tree(oldDir);
  const auto after = Md5Tree(newDir);
  const std::string indexPath =
      vfs::VFileSystem::GetVexaSettingPath(vfs::RedundantFileCheckSumInfo::RedundantFileCheckSumInfoFBName);

  std::vector<std::string> changed;
  std::vector<vfs::pack::ChecksumRow> rows;
  for (const auto& [rel, md5] : after) {
    // The index is rebuilt below, so a copy in the new folder is neither listed nor packed.
    if (rel == indexPath) continue;
    // Rows cover the whole new tree, not just the changes. A file that exists only in the old tree
    // shows up solely by its absence here.
    rows.push_back({rel, md5, false});
    auto it = before.find(rel);
    if (it == before.end() || it->second != md5) changed.push_back(rel);
  }
  const std::vector<uint8_t> index = vfs::pack::BuildChecksumIndex(rows);

  const fs::path channelDir = o.channel.empty() ? fs::path(cdnDir) : fs::path(cdnDir) / o.channel;
  const std::string archiveName = o.fromVersion + "_" + o.toVersion + ".zip";
  const fs::path archive = channelDir / o.fromVersion / archiveName;
  fs::create_directories(archive.parent_path());

  PatchResult r;
  {
    const std::string tmp = archive.string() + ".tmp";
    ZipWriter w(tmp);
    for (const auto& rel : changed) {
      const fs::path file = fs::path(newDir) / rel;
      w.Add(rel, zip_source_file(w.za, file.c_str(), 0, 0), o.compressionLevel);
      r.contentSize += static_cast<int64_t>(fs::file_size(file));
    }
    // Added even when nothing changed, so the archive has at least this entry.
    w.Add(indexPath, zip_source_buffer(w.za, index.data(), index.size(), 0), o.compressionLevel);
    r.contentSize += static_cast<int64_t>(index.size());
    w.Close();
    fs::rename(tmp, archive);
  }
  r.archivePath = archive.string();
  // With channel "beta", 1.0 to 1.1 gives "beta/1.0/1.0_1.1.zip".
  r.patchPath = (o.channel.empty() ? "" : o.channel + "/") + o.fromVersion + "/" + archiveName;
  r.md5 = core::MD5Util::GetMD5FromFile(r.archivePath);
  r.size = static_cast<int64_t>(fs::file_size(archive));
  r.changedFiles = changed.size();

  HFPatchConfigData& e = r.entry;
  e.Type = o.type;
  e.SourceVersion = o.fromVersion;
  e.TargetVersion = o.toVersion;
  e.OpenTime = o.openTime;
  e.PatchMd5 = r.md5;
  e.PatchPath = r.patchPath;
  e.PatchSize = r.size;
  e.PatchContentSize = r.contentSize;

  // The source version's control file keeps whatever else it says; its patch entry is replaced.
  const fs::path control = channelDir / o.fromVersion / (o.fromVersion + ".json");
  nlohmann::json json = nlohmann::json::object();
  if (fs::exists(control, ec)) {
    // Parsing without exceptions yields a non-object for malformed text, and the control file then
    // starts from an empty object.
    auto parsed = nlohmann::json::parse(ReadText(control), nullptr, false);
    if (parsed.is_object()) json = parsed;
  }
  json["PatchConfigData"] = e.ToJson();
  WriteText(control, json.dump(2));
  r.controlPath = control.string();

  // The chain ends at the target until a later patch extends it.
  const fs::path next = channelDir / o.toVersion / (o.toVersion + ".json");
  if (!fs::exists(next, ec)) WriteText(next, "{}");
  return r;
}

}  // namespace vexa::hotfix::pack
