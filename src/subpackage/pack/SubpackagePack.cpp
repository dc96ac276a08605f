/*
 * Packs the bundles and files named per tag out of a staged app folder into chunk files named
 * after their content, and leaves an index in the staging folder that maps tags to chunks. A
 * parsed description goes through a validation pass, then tag by tag into chunks, then into a
 * chunk list, the index and finally the changed settings. Chunks are referred to by their position
 * in the result's chunk vector, so that vector may only be appended to while packing. The full app
 * build runs this between staging the content and archiving it, because packing takes files out of
 * the staging folder and adds new ones.
 */
#include "subpackage/pack/SubpackagePack.h"

#include <flatbuffers/flatbuffers.h>
#include <fmt/format.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <set>
#include <unordered_map>
#include <unordered_set>

#include "SubpackageBundleInfo_generated.h"
#include "asset/AssetBundleUtils.h"
#include "asset/AssetManager.h"
#include "asset/AssetSettings.h"
#include "base/Exceptions.h"
#include "core/MD5Util.h"
#include "http/Crc32Algorithm.h"
#include "subpackage/SubPackageBundleInfoContainer.h"
#include "vfs/VFileSystem.h"

namespace vexa::subpackage::pack {

namespace fs = std::filesystem;

namespace {

// Reads the whole file through stream buffer iterators, which pass every byte on unchanged,
// whitespace included. An empty file gives an empty vector; only a failed open throws.
std::vector<uint8_t> ReadBytes(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  if (!in) throw IOException("Cannot read \"" + p.string() + "\".");
  return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Written beside the destination, then renamed: a killed build leaves no half file.
void WriteBytes(const fs::path& p, const void* data, size_t size) {
  // The error code is not looked at here: if the folder could not be made, opening the temporary
  // file below fails and throws.
  std::error_code ec;
  fs::create_directories(p.parent_path(), ec);
  // The temporary name only appends to the full path, so both files share a folder and the rename
  // does not have to cross file systems.
  const fs::path tmp = p.string() + ".packTemp";
  {
    // The inner block ends the stream's life, so the file is closed before it is renamed.
    std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
    if (!out) throw IOException("Cannot write \"" + tmp.string() + "\".");
    out.write(static_cast<const char*>(data), static_cast<std::streamsize>(size));
    if (!out) throw IOException("Cannot write \"" + tmp.string() + "\".");
  }
  fs::rename(tmp, p, ec);
  if (ec) throw IOException("Cannot write \"" + p.string() + "\": " + ec.message());
}

// Pads to eight lower-case digits, so 0xab becomes "000000ab" and the CRC part of a chunk name has
// a fixed width.
std::string Hex8(uint32_t v) {
  return fmt::format("{:08x}", v);
}

}  // namespace

// Checks only the shape of the description. Whether tag names are allowed or repeated, and whether
// the listed items exist, is decided in BuildSubpackage, which has the staging folder. Unknown
// keys are ignored, an empty "tags" list is accepted, and a missing "chunkBytes" keeps the default
// of the struct.
SubpackageConfig ParseSubpackageConfig(std::string_view text) {
  nlohmann::json j;
  try {
    j = nlohmann::json::parse(text);
  } catch (const std::exception& e) {
    // Turns the JSON library's exception into a FormatException, so callers have one type to catch
    // for a bad description.
    throw FormatException(std::string("The subpackage description is not JSON: ") + e.what());
  }
  if (!j.is_object() || !j.contains("tags") || !j["tags"].is_array())
    throw FormatException("The subpackage description needs a \"tags\" list.");
  SubpackageConfig c;
  if (j.contains("chunkBytes")) {
    // The type test comes first because get<int64_t>() throws the library's own exception on a
    // string. 0, 1.5 and "4096" are refused, 4294967295 is the largest value accepted. That bound
    // keeps offsets inside a chunk within the uint32_t of BundleSlice.
    if (!j["chunkBytes"].is_number_integer() || j["chunkBytes"].get<int64_t>() <= 0 ||
        j["chunkBytes"].get<int64_t>() > 0xffffffffLL)
      throw FormatException("\"chunkBytes\" must be a positive byte count below 4 GiB.");
    c.chunkBytes = j["chunkBytes"].get<int64_t>();
  }
  for (const auto& t : j["tags"]) {
    if (!t.is_object() || !t.contains("name") || !t["name"].is_string())
      throw FormatException("Every tag needs a \"name\".");
    TagRecipe r;
    r.name = t["name"].get<std::string>();
    // Both lists are optional and checked alike; a tag with neither is kept with two empty lists.
    // The conditional at the end picks the vector of the recipe that receives the name.
    for (const char* key : {"bundles", "files"}) {
      if (!t.contains(key)) continue;
      if (!t[key].is_array()) throw FormatException(fmt::format("\"{}\" of tag \"{}\" must be a list.", key, r.name));
      for (const auto& v : t[key]) {
        if (!v.is_string()) throw FormatException(fmt::format("\"{}\" of tag \"{}\" must list names.", key, r.name));
        (std::string_view(key) == "bundles" ? r.bundles : r.files).push_back(v.get<std::string>());
      }
    }
    c.tags.push_back(std::move(r));
  }
  return c;
}

// Builds from the leaves up, since FlatBuffers does not allow a string, vector or table to be
// started while another table is being built. The indexes in `tags` must be valid for `chunks`;
// at() throws std::out_of_range otherwise. A chunk needed by two tags is written out in full under
// both.
std::vector<uint8_t> BuildSubpackageIndex(const TagChunks& tags, const std::vector<ChunkRecord>& chunks,
                                          const std::string& chunkListName) {
  flatbuffers::FlatBufferBuilder b(1 << 16);
  std::vector<flatbuffers::Offset<fb::SubpackagePartInfoFB>> parts;
  for (const auto& [tag, indexes] : tags) {
    std::vector<flatbuffers::Offset<fb::SubpackageChunkInfoFB>> cs;
    for (size_t i : indexes) {
      const ChunkRecord& c = chunks.at(i);
      std::vector<flatbuffers::Offset<fb::SubpackageBundleInfoFB>> bs;
      // The CRC is stored as a signed 32-bit value with the same bits: 0xffffffff goes in as -1,
      // so a reader has to cast it back to unsigned before comparing.
      for (const BundleSlice& s : c.bundles)
        bs.push_back(fb::CreateSubpackageBundleInfoFB(b, b.CreateString(s.name), static_cast<int32_t>(s.crc32), s.size,
                                                      s.offset));
      std::vector<flatbuffers::Offset<fb::SubpackageOtherInfoFB>> os;
      if (!c.otherFile.empty()) os.push_back(fb::CreateSubpackageOtherInfoFB(b, b.CreateString(c.otherFile)));
      // An offset of 0 leaves the field out of the table, so a bundle chunk has no list of other
      // files and an other-file chunk has no list of bundles.
      cs.push_back(fb::CreateSubpackageChunkInfoFB(
          b, b.CreateString(c.name), c.size, bs.empty() ? 0 : b.CreateVector(bs), os.empty() ? 0 : b.CreateVector(os)));
    }
    parts.push_back(fb::CreateSubpackagePartInfoFB(b, b.CreateString(tag), b.CreateVector(cs)));
  }
  b.Finish(fb::CreateSubpackageInfoFB(b, b.CreateVector(parts), b.CreateString(chunkListName)));
  return std::vector<uint8_t>(b.GetBufferPointer(), b.GetBufferPointer() + b.GetSize());
}

SubpackageBuildResult BuildSubpackage(const std::string& stagingDir, const SubpackageConfig& config,
                                      const std::string& cdnDir) {
  const fs::path staging(stagingDir);
  // The staged settings decide where bundles lie; the pack switches subpackages on in them.
  asset::AssetManagerSetting setting;
  const fs::path settingFile = staging / asset::AssetManager::kSettingPath;
  // Without a staged settings file the default settings apply, and the last step of this function
  // creates the file.
  if (fs::exists(settingFile)) {
    const auto bytes = ReadBytes(settingFile);
    auto parsed = asset::AssetManagerSetting::FromJson(std::string(bytes.begin(), bytes.end()));
    if (!parsed) throw FormatException("\"" + settingFile.string() + "\" is not a JSON object.");
    setting = *parsed;
  }
  const bool scatter = setting.bundleLoaderSetting.useBundleScatter;

  // Check everything before anything moves.
  std::set<std::string> tagNames;
  // This has to be a pass of its own: packing removes each item from staging, so a bundle shared
  // by two tags would look unknown when the second tag was checked.
  for (const TagRecipe& t : config.tags) {
    if (!IsSafeTagName(t.name))
      throw ArgumentException("Tag name \"" + t.name + "\" is not allowed: tags name marker files.", "tags");
    if (!tagNames.insert(t.name).second) throw ArgumentException("Tag \"" + t.name + "\" is listed twice.", "tags");
    for (const std::string& bundle : t.bundles) {
      // The name becomes part of a path below the staging folder, and a separator in it could
      // point to a different folder.
      if (bundle.empty() || bundle.find_first_of("/\\") != std::string::npos)
        throw ArgumentException("Pack bundle \"" + bundle + "\" must be a plain bundle name.", "bundles");
      if (!fs::is_regular_file(staging / asset::AssetBundleUtils::RelativeBundlePath(bundle, scatter)))
        throw ArgumentException("Unknown bundle \"" + bundle + "\" in tag \"" + t.name + "\".", "bundles");
    }
    for (const std::string& file : t.files) {
      // Backslashes are refused separately, so that accepted paths are written with forward
      // slashes only.
      if (!IsContainedVirtualPath(file) || file.find('\\') != std::string::npos)
        throw ArgumentException("File \"" + file + "\" of tag \"" + t.name + "\" is not a safe relative path.",
                                "files");
      if (!fs::is_regular_file(staging / file))
        throw ArgumentException("Unknown file \"" + file + "\" in tag \"" + t.name + "\".", "files");
    }
  }

  SubpackageBuildResult r;
  // Lives across all tags, which is how a later tag finds items that are already stored. The
  // prefixes keep a bundle and a file of the same name apart. Bundles are entered when their chunk
  // is flushed, not when they are added to it.
  std::unordered_map<std::string, size_t> chunkOfItem;  // "b:" bundle / "f:" file -> chunk index
  std::error_code ec;
  fs::create_directories(cdnDir, ec);
  if (ec) throw IOException("Cannot create \"" + cdnDir + "\": " + ec.message());

  // Completes a record from its final bytes, writes the chunk and appends the record. Equal bytes
  // of the same kind give the same name, so nothing may change the bytes after this. `otherFile`
  // must be set beforehand, because it decides the suffix.
  auto emitChunk = [&](ChunkRecord chunk, const std::vector<uint8_t>& bytes) {
    chunk.size = static_cast<uint32_t>(bytes.size());
    chunk.crc32 = http::Crc32Algorithm::Update(0, bytes.data(), bytes.size());
    const std::string md5 =
        core::MD5Util::GetMD5FromBytes(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
    chunk.name = md5 + "_" + Hex8(chunk.crc32) + (chunk.otherFile.empty() ? ".bundleChunk" : ".bytes");
    WriteBytes(fs::path(cdnDir) / chunk.name, bytes.data(), bytes.size());
    r.bytes += chunk.size;
    r.chunks.push_back(std::move(chunk));
    // An index is returned instead of a pointer or reference, which a later push_back could
    // invalidate.
    return r.chunks.size() - 1;
  };

  for (const TagRecipe& t : config.tags) {
    std::vector<size_t> list;
    // Adds a chunk to the tag's list once, in the order of first need, even when several of the
    // tag's bundles lie in it.
    auto need = [&](size_t index) {
      if (std::find(list.begin(), list.end(), index) == list.end()) list.push_back(index);
    };
    ChunkRecord open;
    std::vector<uint8_t> openBytes;
    // Closes the chunk being filled and does nothing when it holds no bundle, so it can be called
    // at any point.
    auto flush = [&] {
      if (open.bundles.empty()) return;
      const size_t index = emitChunk(std::move(open), openBytes);
      // The names are read from the stored record because `open` has been moved from by now; it is
      // replaced by a fresh record below before it is used again.
      for (const BundleSlice& s : r.chunks[index].bundles) chunkOfItem["b:" + s.name] = index;
      need(index);
      open = ChunkRecord{};
      openBytes.clear();
    };
    for (const std::string& bundle : t.bundles) {
      // The tag takes over the whole chunk, including bundles it did not ask for: if "farm" packed
      // a and b together and "city" lists only b, "city" gets the chunk with both.
      if (auto it = chunkOfItem.find("b:" + bundle); it != chunkOfItem.end()) {
        need(it->second);
        continue;
      }
      bool inOpen = false;
      // Catches a bundle repeated within one tag while its chunk is still open and so not yet in
      // `chunkOfItem`.
      for (const BundleSlice& s : open.bundles) inOpen |= s.name == bundle;
      if (inOpen) continue;
      const fs::path file = staging / asset::AssetBundleUtils::RelativeBundlePath(bundle, scatter);
      const std::vector<uint8_t> bytes = ReadBytes(file);
      if (bytes.size() > 0xffffffffULL) throw ArgumentException("Bundle \"" + bundle + "\" is too large.", "bundles");
      // Flushes before adding, so bundles are not split. With chunkBytes 100 and sizes 60, 50 and
      // 40, the 50 would make 110, so 60 is closed alone; 50 and 40 then share a chunk of 90, at
      // offsets 0 and 50. An oversized bundle is still added to the emptied buffer.
      if (!openBytes.empty() && static_cast<int64_t>(openBytes.size() + bytes.size()) > config.chunkBytes) flush();
      // The offset is the buffer's length before the append, so the slice must be made before the
      // bytes are inserted.
      BundleSlice s{bundle, static_cast<uint32_t>(openBytes.size()), static_cast<uint32_t>(bytes.size()),
                    http::Crc32Algorithm::Update(0, bytes.data(), bytes.size())};
      open.bundles.push_back(s);
      openBytes.insert(openBytes.end(), bytes.begin(), bytes.end());
      ++r.bundles;
      // The bytes are already in memory, and the archive made from the staging folder is not meant
      // to carry them too.
      fs::remove(file, ec);
      if (static_cast<int64_t>(openBytes.size()) >= config.chunkBytes) flush();
    }
    // The buffer belongs to this tag alone, so the rest must be written out before the tag ends.
    // Later tags can then find these bundles in `chunkOfItem`.
    flush();
    for (const std::string& file : t.files) {
      if (auto it = chunkOfItem.find("f:" + file); it != chunkOfItem.end()) {
        need(it->second);
        continue;
      }
      ChunkRecord other;
      other.otherFile = file;
      const size_t index = emitChunk(std::move(other), ReadBytes(staging / file));
      chunkOfItem["f:" + file] = index;
      need(index);
      ++r.files;
      fs::remove(staging / file, ec);
    }
    // A tag without items is still recorded, with an empty list, so it appears in the index.
    r.tags.emplace_back(t.name, std::move(list));
  }

  nlohmann::json list = nlohmann::json::array();
  for (const ChunkRecord& c : r.chunks) list.push_back({{"name", c.name}, {"size", c.size}, {"crc32", Hex8(c.crc32)}});
  const std::string listText = nlohmann::json{{"chunks", list}}.dump(1) + "\n";
  // The hash covers the exact text written, final newline included, so the text must be complete
  // before the name is made.
  r.chunkListName = core::MD5Util::GetMD5FromBytes(listText) + "_chunklist.json";
  WriteBytes(fs::path(cdnDir) / r.chunkListName, listText.data(), listText.size());

  // Comes after the chunk list because the index stores that list's name.
  const auto index = BuildSubpackageIndex(r.tags, r.chunks, r.chunkListName);
  WriteBytes(staging / vfs::VFileSystem::GetVexaSettingPath(SubPackageBundleInfoContainer::kFileName), index.data(),
             index.size());
  // Switched on last: when an earlier step throws, the staged settings have not been rewritten to
  // expect an index.
  setting.bundleLoaderSetting.useSubPackage = true;
  const std::string text = setting.ToJson();
  // A staged setting may be a hard link to the content's own file: replace it, never write into it.
  fs::remove(settingFile, ec);
  WriteBytes(settingFile, text.data(), text.size());
  return r;
}

AppWithSubpackageResult BuildAppArchiveWithSubpackage(const std::string& contentDir,
                                                      const asset::pack::BundlesConfig& bundles,
                                                      const SubpackageConfig& config, const std::string& outPath,
                                                      const std::string& cdnDir,
                                                      const vfs::pack::PackOptions& options) {
  const asset::pack::StagingFolder stagingFolder(outPath, "subpackage");
  const fs::path staging = stagingFolder.path();
  std::error_code ec;
  AppWithSubpackageResult result;
  // Bundles are built into the empty tree first, so the copy loop below can skip their source
  // files and whatever they generated.
  result.bundles = asset::pack::BuildBundles(contentDir, bundles, staging.string());
  // The rest of the content as it is (files that went into bundles stay out; generated files win).
  const std::unordered_set<std::string> bundled(result.bundles.sourceFiles.begin(), result.bundles.sourceFiles.end());
  const fs::path root(contentDir);
  for (fs::recursive_directory_iterator it(root, fs::directory_options::follow_directory_symlink, ec), end; it != end;
       it.increment(ec)) {
    if (ec) throw IOException("Cannot list \"" + contentDir + "\": " + ec.message());
    if (!it->is_regular_file(ec)) continue;
    // The generic form uses forward slashes, and the path is relative to the content root, the
    // form in which it is looked up among the bundled source files.
    const std::string rel = fs::relative(it->path(), root, ec).generic_string();
    if (bundled.count(rel)) continue;
    const fs::path dest = staging / rel;
    if (fs::exists(dest, ec)) continue;
    fs::create_directories(dest.parent_path(), ec);
    fs::copy_file(it->path(), dest, ec);
    if (ec) throw IOException("Cannot stage \"" + rel + "\": " + ec.message());
  }
  // Needs the complete staging tree, since a tag may list plain content files as well as bundles.
  // It must also finish before archiving, so that the archive gets the index and the changed
  // settings.
  result.subpackage = BuildSubpackage(staging.string(), config, cdnDir);
  result.archive = vfs::pack::BuildAppArchive(staging.string(), outPath, options);
  return result;
}

}  // namespace vexa::subpackage::pack
