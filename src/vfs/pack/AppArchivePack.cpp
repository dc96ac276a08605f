/*
 * Builds an app archive from a content folder: small files are joined into larger content files
 * described by an index, and the others become entries of their own. BuildAppArchive lists and
 * sorts the folder, reads the settings found there, collects entries in a map keyed by archive
 * name and passes the map to WriteZip. Sorted input, the ordered map and a fixed time stamp keep
 * entry order and dates the same between runs, while a build id missing from the options is drawn
 * at random. The archive is written last, so an error during collection leaves an existing one
 * untouched.
 */
#include "vfs/pack/AppArchivePack.h"

#include <flatbuffers/flatbuffers.h>
#include <openssl/rand.h>
#include <zip.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <list>
#include <nlohmann/json.hpp>
#include <random>

#include "RedundantFileCheckSumInfo_generated.h"
#include "VFileIndex_generated.h"
#include "base/Exceptions.h"
#include "core/MD5Util.h"
#include "engine/AppArchive.h"
#include "engine/Resources.h"
#include "vfs/InnerPackage.h"
#include "vfs/RedundantFileCheckSumInfo.h"
#include "vfs/VFileSystem.h"

namespace vexa::vfs::pack {

namespace fs = std::filesystem;

namespace {

// Prefix of content names inside the archive. The file index and the checksum index store their
// paths without it.
constexpr const char* kAssets = "assets/";
// Reserved for generated content files. Content whose path starts with it is refused, since both
// would compete for one name in the entry map.
constexpr const char* kContentPrefix = "_vfileContent";

struct ContentFile {
  std::string path;  // relative, "/" separators
  fs::path source;
  // Size when the folder was listed. It decides where the file goes, while the index takes the
  // length of the bytes actually read.
  int64_t size = 0;
};

std::vector<uint8_t> ReadFileBytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw IOException("Could not read '" + path.string() + "'.");
  std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // The iterator stops in the same way at the end of the file and on a read error; only this test
  // tells a cut-off read from a complete one.
  if (in.bad()) throw IOException("Could not read '" + path.string() + "'.");
  return bytes;
}

std::vector<uint8_t> Bytes(std::string_view s) {
  return {s.begin(), s.end()};
}

// Whether the engine derives a resource name from the file's archive name. Such files are kept out
// of the content files.
bool IsResource(const std::string& path) {
  return !engine::Resources::ResourceNameOf(kAssets + path).empty();
}

// Returns the extension with its dot, as deflateExtensions must spell it: "a/b.txt" gives ".txt".
// A dot in a folder name does not count, so "a.b/c" gives an empty string.
std::string Extension(const std::string& name) {
  const size_t slash = name.rfind('/');
  const size_t dot = name.rfind('.');
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return {};
  return name.substr(dot);
}

// One archive entry before writing: bytes held in memory or a file read by the zip library.
struct Entry {
  std::vector<uint8_t> bytes;
  fs::path file;
  // Needed as a flag because empty `bytes` is also a valid entry held in memory.
  bool fromFile = false;
};

// The entries must stay alive and unchanged until zip_close returns: libzip keeps pointers to the
// buffers and reads buffers and files only then.
void WriteZip(const std::string& outPath, std::map<std::string, Entry>& entries, const PackOptions& options) {
  int err = 0;
  // ZIP_TRUNCATE ignores what an existing archive holds; without it, old entries would be carried
  // over.
  zip_t* za = zip_open(outPath.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &err);
  if (!za) throw IOException("Could not create '" + outPath + "' (libzip error " + std::to_string(err) + ").");
  auto fail = [&](const std::string& what) {
    // Fetched before zip_discard, which frees the handle together with its error text.
    std::string why = zip_strerror(za);
    zip_discard(za);
    throw IOException("Could not write '" + outPath + "': " + what + ": " + why);
  };
  // 2020-01-01 00:00 as an MS-DOS date, independent of the local time zone.
  constexpr zip_uint16_t kDosDate = ((2020 - 1980) << 9) | (1 << 5) | 1;
  for (auto& [name, entry] : entries) {
    zip_source_t* src = entry.fromFile ? zip_source_file(za, entry.file.c_str(), 0, 0 /* to the end */)
                                       : zip_source_buffer(za, entry.bytes.empty() ? nullptr : entry.bytes.data(),
                                                           entry.bytes.size(), 0);
    if (!src) fail("source for " + name);
    const zip_int64_t index = zip_file_add(za, name.c_str(), src, ZIP_FL_ENC_UTF_8);
    if (index < 0) {
      // zip_file_add takes over the source only when it succeeds, so after a failure it must be
      // freed here.
      zip_source_free(src);
      fail("adding " + name);
    }
    const auto idx = static_cast<zip_uint64_t>(index);
    // Entries are stored uncompressed unless their full archive name or their extension is listed.
    const bool deflate =
        std::find(options.deflateEntries.begin(), options.deflateEntries.end(), name) != options.deflateEntries.end() ||
        std::find(options.deflateExtensions.begin(), options.deflateExtensions.end(), Extension(name)) !=
            options.deflateExtensions.end();
    // 0100644 marks a regular file with rw-r--r--, and Unix modes sit in the upper 16 bits of the
    // attributes. Setting it here keeps the permissions of the building machine out of the
    // archive.
    if (zip_set_file_compression(za, idx, deflate ? ZIP_CM_DEFLATE : ZIP_CM_STORE, deflate ? 9 : 0) != 0 ||
        zip_file_set_dostime(za, idx, 0, kDosDate, 0) != 0 ||
        zip_file_set_external_attributes(za, idx, 0, ZIP_OPSYS_UNIX, 0100644u << 16) != 0)
      fail("attributes of " + name);
  }
  // The library writes beside the destination and renames into place on close.
  if (zip_close(za) != 0) fail("closing");
}

}  // namespace

// Turns 16 random bytes into 32 lower-case hex digits, high half first. The standard random device
// fills in when OpenSSL's generator reports failure.
std::string NewBuildId() {
  unsigned char raw[16];
  if (RAND_bytes(raw, sizeof raw) != 1) {
    std::random_device rd;
    for (auto& b : raw) b = static_cast<unsigned char>(rd());
  }
  static const char* hex = "0123456789abcdef";
  std::string id;
  for (unsigned char b : raw) {
    id += hex[b >> 4];
    id += hex[b & 15];
  }
  return id;
}

// One malformed row rejects the whole list. Unknown keys are ignored, and without "isSubPackage"
// the row keeps its default.
std::vector<ChecksumRow> ParseChecksumList(std::string_view json) {
  // The last argument turns parser exceptions off; a syntax error then yields a discarded value,
  // which is reported as a FormatException like the other faults in the list.
  nlohmann::json doc = nlohmann::json::parse(json, nullptr, false);
  if (doc.is_discarded() || !doc.is_array()) throw FormatException("The checksum list must be a JSON array.");
  std::vector<ChecksumRow> rows;
  for (const auto& item : doc) {
    if (!item.is_object() || !item.contains("path") || !item["path"].is_string() || !item.contains("md5") ||
        !item["md5"].is_string())
      throw FormatException("Each checksum row needs string \"path\" and \"md5\" values.");
    ChecksumRow row;
    row.path = item["path"].get<std::string>();
    row.md5 = item["md5"].get<std::string>();
    if (item.contains("isSubPackage")) {
      if (!item["isSubPackage"].is_boolean()) throw FormatException("\"isSubPackage\" must be true or false.");
      row.isSubPackage = item["isSubPackage"].get<bool>();
    }
    rows.push_back(std::move(row));
  }
  return rows;
}

// A flatbuffer is built from the inside out: strings before their row, rows before the vector, the
// vector before the root. Rows keep their order, and duplicates are written as they come.
std::vector<uint8_t> BuildChecksumIndex(const std::vector<ChecksumRow>& rows) {
  flatbuffers::FlatBufferBuilder b;
  std::vector<flatbuffers::Offset<fb::RelativePath2CheckSumInfoFB>> infos;
  infos.reserve(rows.size());
  for (const auto& r : rows)
    infos.push_back(
        fb::CreateRelativePath2CheckSumInfoFB(b, b.CreateString(r.path), b.CreateString(r.md5), r.isSubPackage));
  b.Finish(fb::CreateRedundantFileCheckSumInfoFB(b, b.CreateVector(infos)));
  // Copied out because the builder frees its buffer on return.
  return {b.GetBufferPointer(), b.GetBufferPointer() + b.GetSize()};
}

std::vector<uint8_t> BuildFileIndex(const std::vector<IndexContentFile>& contents) {
  flatbuffers::FlatBufferBuilder b;
  std::vector<flatbuffers::Offset<fb::VFileContentEntryFB>> entries;
  int32_t total = 0;
  for (const auto& c : contents) {
    std::vector<flatbuffers::Offset<fb::VFileEntryFB>> files;
    files.reserve(c.files.size());
    for (const auto& f : c.files)
      files.push_back(fb::CreateVFileEntryFB(b, b.CreateString(f.path), f.offset, f.length));
    // Counts files over all content files: two of them holding 3 and 2 files give 5.
    total += static_cast<int32_t>(c.files.size());
    entries.push_back(fb::CreateVFileContentEntryFB(b, b.CreateString(c.contentFile), b.CreateVector(files)));
  }
  b.Finish(fb::CreateVFileContentFB(b, b.CreateVector(entries), total));
  return {b.GetBufferPointer(), b.GetBufferPointer() + b.GetSize()};
}

PackResult BuildAppArchive(const std::string& contentDir, const std::string& outPath, const PackOptions& options) {
  if (options.contentSize <= 0) throw ArgumentOutOfRangeException("contentSize");
  if (options.combineBelow < 0) throw ArgumentOutOfRangeException("combineBelow");
  std::error_code ec;
  if (!fs::is_directory(contentDir, ec)) throw IOException("Content folder '" + contentDir + "' does not exist.");

  std::vector<ContentFile> files;
  // Link targets are resolved too, so the root must be in the same form; otherwise a content
  // folder reached through a link would make its own files look foreign.
  const fs::path contentRoot = fs::canonical(contentDir, ec);
  if (ec) throw IOException("Could not resolve '" + contentDir + "': " + ec.message());
  // Links are not followed: a link that leaves the content folder would ship host files under
  // names like "../x". A link to a file inside is packed as that file under the link's name.
  for (fs::recursive_directory_iterator it(contentDir, ec), end; !ec && it != end; it.increment(ec)) {
    std::error_code typeEc;
    const std::string name = it->path().lexically_relative(contentDir).generic_string();
    if (it->is_symlink(typeEc)) {
      std::error_code linkEc;
      const fs::path target = fs::canonical(it->path(), linkEc);
      // For root /c, target /c/x/y gives "x/y" and /d/y gives "../d/y". Testing the first path
      // part instead of the leading text still allows a file named "..a". A link that cannot be
      // resolved is refused as well.
      const fs::path inside = linkEc ? fs::path() : target.lexically_relative(contentRoot);
      if (linkEc || inside.empty() || *inside.begin() == "..")
        throw ArgumentException("Content link '" + name + "' points outside the content folder.");
      if (!fs::is_regular_file(target, linkEc))
        throw ArgumentException("Content link '" + name +
                                "' does not point to a file; links to folders are not packed.");
    } else if (!it->is_regular_file(typeEc)) {
      // Folders and special files get no entry of their own; the iterator still descends into the
      // folders.
      continue;
    }
    ContentFile f;
    f.source = it->path();
    f.path = name;
    f.size = static_cast<int64_t>(fs::file_size(it->path()));
    files.push_back(std::move(f));
  }
  // A listing error also ends the loop, so without this test an archive with only part of the
  // content would be built.
  if (ec) throw IOException("Could not list '" + contentDir + "': " + ec.message());
  // Folder listings come in no fixed order. Sorting decides which files share a content file and
  // at what offsets, so equal input is packed alike.
  std::sort(files.begin(), files.end(), [](const ContentFile& a, const ContentFile& b) { return a.path < b.path; });

  const std::string settingsPath = VFileSystem::GetBuildinSettingPath("FileSystemSettingConfig.json");
  const std::string inApkPath = VFileSystem::GetInApkSettingPath("InApkSetting.json");
  bool hasSettings = false, hasInApk = false;
  FileSystemSettingConfig config;
  // A full pass before any packing, because the settings decide how files that sort ahead of them
  // are treated.
  for (const auto& f : files) {
    if (f.path == InnerPackage::kIndexFileName || f.path.rfind(kContentPrefix, 0) == 0)
      throw ArgumentException("Content file '" + f.path + "' collides with the archive's own index or content files.");
    if (f.path == settingsPath) {
      hasSettings = true;
      const auto bytes = ReadFileBytes(f.source);
      config = FileSystemSettingConfig::FromJson(
          std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
    }
    // Compared by resource name and not by path, so an InApkSetting kept in another resource
    // folder is found too.
    if (engine::Resources::ResourceNameOf(kAssets + f.path) == InApkSetting::kResourceName) hasInApk = true;
  }
  if (hasInApk && options.obbMode)
    throw ArgumentException("The content provides its own InApkSetting; obbMode cannot be set as well.");

  PackResult result;
  result.buildId = options.buildId.empty() ? NewBuildId() : options.buildId;
  std::map<std::string, Entry> entries;
  std::vector<IndexContentFile> index;
  // Bytes of the content file being filled, which belongs to the last row of `index`.
  std::vector<uint8_t> current;
  // Stores the collected bytes under the last row's name. The explicit reset matters because a
  // moved-from vector has no guaranteed size, and current.size() serves as the next file's offset.
  auto flush = [&] {
    if (index.empty() || index.back().files.empty()) return;
    entries[kAssets + index.back().contentFile] = Entry{std::move(current), {}, false};
    current = {};
  };
  const std::string checksumPath = RedundantFileCheckSumInfo::RedundantFileCheckSumInfoFB_RelativePath();
  // A content folder that carries its own index keeps it unless a list is given.
  const bool contentHasIndex =
      std::any_of(files.begin(), files.end(), [&](const ContentFile& f) { return f.path == checksumPath; });
  // A list given in the options always wins. Otherwise an index is made only when asked for and
  // when the content brings none.
  const bool generatesIndex = options.checksumIndex || (options.writeChecksumIndex && !contentHasIndex);
  std::vector<ChecksumRow> everyFile;
  for (const auto& f : files) {
    if (generatesIndex && f.path == checksumPath) continue;  // replaced by the generated index
    // Hashed before the file is placed, so packed and plain files are both listed. Entries this
    // function makes up itself, such as the build id, are not.
    if (generatesIndex && !options.checksumIndex)
      everyFile.push_back({f.path, core::MD5Util::GetMD5FromFile(f.source.string()), false});
    // The settings file holds the very flag that says whether files are combined, so it stays a
    // plain entry. A file larger than contentSize could not fit and stays plain too.
    const bool pack = config.isCombineFile && f.size < options.combineBelow && f.size <= options.contentSize &&
                      f.path != settingsPath && !IsResource(f.path);
    if (!pack) {
      entries[kAssets + f.path] = Entry{{}, f.source, true};
      result.plainFiles++;
      continue;
    }
    // With contentSize 100, files of 60 and 30 bytes share a content file; a following one of 20
    // would make 110 and starts the next at offset 0. A sum of exactly 100 still fits.
    if (index.empty() || static_cast<int64_t>(current.size()) + f.size > options.contentSize) {
      // Must run before the new row is added, since it names the bytes after the last row.
      flush();
      index.push_back({kContentPrefix + std::to_string(index.size()) + ".bytes", {}});
    }
    const auto bytes = ReadFileBytes(f.source);
    // The size before the append is the file's offset, so this has to come ahead of the insert.
    index.back().files.push_back({f.path, current.size(), static_cast<uint32_t>(bytes.size())});
    current.insert(current.end(), bytes.begin(), bytes.end());
    result.packedFiles++;
  }
  // The last content file has no successor that would trigger its storing.
  flush();
  result.contentFiles = static_cast<int32_t>(index.size());
  // Written even when no file was small enough to pack, so combining and the index go together.
  if (config.isCombineFile)
    entries[kAssets + std::string(InnerPackage::kIndexFileName)] = Entry{BuildFileIndex(index), {}, false};
  // The same default values that `config` held during packing, so the archive states how it was
  // built.
  if (!hasSettings) entries[kAssets + settingsPath] = Entry{Bytes(FileSystemSettingConfig{}.ToJson()), {}, false};
  if (!hasInApk) {
    InApkSetting s;
    s.obbMode = options.obbMode.value_or(VexaObbBuild::None);
    entries[kAssets + inApkPath] = Entry{Bytes(s.ToJson()), {}, false};
  }
  if (generatesIndex)
    entries[kAssets + checksumPath] =
        Entry{BuildChecksumIndex(options.checksumIndex ? *options.checksumIndex : everyFile), {}, false};
  entries[engine::kBuildGUIDEntry] = Entry{Bytes(result.buildId), {}, false};
  // Added last, so a raw entry replaces a content file or generated entry of the same name. These
  // names are used as given, without the "assets/" prefix.
  for (const auto& [name, bytes] : options.rawEntries) entries[name] = Entry{bytes, {}, false};

  const fs::path out(outPath);
  // A bare file name has no parent folder to create.
  if (out.has_parent_path()) fs::create_directories(out.parent_path());
  WriteZip(outPath, entries, options);
  return result;
}

}  // namespace vexa::vfs::pack
