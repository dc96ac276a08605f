/*
 * Verifies a FlatBuffers index and copies it into hash maps keyed by tag, chunk and bundle name,
 * then answers size and membership questions from those maps. Loading runs from file or memory
 * through Fill, which checks the buffer, to Init, which copies every string out, so the raw bytes
 * can be dropped afterwards. Chunk names tie the maps together: a tag lists chunk names, and a
 * bundle or other-file entry names the chunk that carries it. The chunk-to-bundles map is derived
 * on first request, so filling has to be finished before queries start. Two free functions judge
 * whether a tag or path from the index may be used to form a file name.
 */
#include "subpackage/SubPackageBundleInfoContainer.h"

#include <flatbuffers/flatbuffers.h>
#include <fmt/format.h>

#include <algorithm>
#include <unordered_set>

#include "SubpackageBundleInfo_generated.h"
#include "base/Exceptions.h"
#include "engine/Log.h"
#include "vfs/OuterPackage.h"
#include "vfs/VFileSystem.h"

namespace vexa::subpackage {

using engine::Log;

namespace {

// An absent FlatBuffers string reads as empty. The view points into the index buffer, so Init
// wraps it in a std::string before storing it.
std::string_view Str(const flatbuffers::String* s) {
  return s ? std::string_view(s->data(), s->size()) : std::string_view();
}

void LogNoTag(const std::string& tag) {
  Log::Error("There is no tag named \"" + tag + "\".");
}

}  // namespace

// A linear scan, which keeps the tags in order. The pointer refers to an element of the vector, so
// adding another tag can invalidate it; hold the mutex for as long as the set is being changed.
std::set<std::string>* TagChunkSet::Find(const std::string& tag) {
  for (auto& [t, set] : sets)
    if (t == tag) return &set;
  return nullptr;
}

// Resolved once, on the first call; later calls return the same string even if the file system
// would by then answer differently.
const std::string& SubPackageBundleInfoContainer::SubpackageBundleInfoPath() {
  static const std::string path = vfs::VFileSystem::GetVexaSettingPath(kFileName);
  return path;
}

bool IsSafeTagName(std::string_view tag) {
  // The explicit length 3 is needed to make NUL part of the searched set, since a plain literal
  // would end before it. ".." is refused anywhere, so "a..b" fails here although the path check
  // below accepts it as a segment.
  return !tag.empty() && tag.find_first_of(std::string_view("/\\\0", 3)) == std::string_view::npos &&
         tag.find("..") == std::string_view::npos;
}

bool IsContainedVirtualPath(std::string_view path) {
  if (path.empty() || path.front() == '/' || path.front() == '\\') return false;
  // A colon would allow a drive prefix such as "C:", which is not relative even without a leading
  // slash.
  if (path.find('\0') != std::string_view::npos || path.find(':') != std::string_view::npos) return false;
  size_t start = 0;
  // Walks the segments between separators, taking a backslash as one too. "a/../b" yields "a",
  // then "..", and is refused; "a..b/c" passes because no whole segment equals "..". With "a/" the
  // last round starts at the end of the string and sees an empty segment, which is still a valid
  // substr position.
  while (start <= path.size()) {
    size_t end = path.find_first_of("/\\", start);
    if (end == std::string_view::npos) end = path.size();
    if (path.substr(start, end - start) == "..") return false;
    start = end + 1;
  }
  return true;
}

int32_t SubPackageBundleInfoContainer::ParseChunkCrc(std::string_view chunkName) {
  const size_t dot = chunkName.rfind('.');
  const std::string_view stem = dot == std::string_view::npos ? chunkName : chunkName.substr(0, dot);
  // The first 33 characters are skipped unread, so the stem needs at least one more to hold a
  // digit.
  if (stem.size() <= 33) throw FormatException("Chunk name \"" + std::string(chunkName) + "\" carries no CRC.");
  std::string_view hex = stem.substr(33);
  auto isSpace = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f'; };
  while (!hex.empty() && isSpace(hex.front())) hex.remove_prefix(1);
  while (!hex.empty() && isSpace(hex.back())) hex.remove_suffix(1);
  // Eight hex digits fill 32 bits exactly, so the shifts below cannot lose a digit.
  if (hex.empty() || hex.size() > 8)
    throw FormatException("Chunk name \"" + std::string(chunkName) + "\" carries no CRC.");
  uint32_t value = 0;
  for (char c : hex) {
    uint32_t d;
    if (c >= '0' && c <= '9')
      d = static_cast<uint32_t>(c - '0');
    else if (c >= 'a' && c <= 'f')
      d = static_cast<uint32_t>(c - 'a' + 10);
    else if (c >= 'A' && c <= 'F')
      d = static_cast<uint32_t>(c - 'A' + 10);
    else
      throw FormatException("Chunk name \"" + std::string(chunkName) + "\" carries no CRC.");
    value = value << 4 | d;
  }
  // The bits are kept and only the sign reading changes: digits "1a2B" give 6699, "ffffffff" gives
  // -1. Compare it with other CRCs as the same signed type.
  return static_cast<int32_t>(value);
}

void SubPackageBundleInfoContainer::SubpackageInfo::Init(const fb::SubpackageInfoFB& infoFB) {
  if (infoFB.ChunkListName())
    ChunkListName = std::string(Str(infoFB.ChunkListName()));
  else
    ChunkListName.reset();
  // Assigning fresh maps drops what an earlier Init left in them.
  BundleInfoDic = {};
  TagSequence = {};
  Tag2ChunkNames = {};
  ChunkInfoDic = {};
  const auto* parts = infoFB.Parts();
  if (!parts) return;
  for (const fb::SubpackagePartInfoFB* part : *parts) {
    if (!part) continue;
    const std::string tag(Str(part->Tag()));
    // A repeated tag is an error, while repeated chunks and bundles further down are tolerated and
    // the first one wins.
    if (Tag2ChunkNames.count(tag))
      throw ArgumentException("An item with the same key has already been added. Key: " + tag);
    TagSequence.push_back(tag);
    // This reference stays valid through the chunk loop because nothing is added to Tag2ChunkNames
    // until the next part.
    std::vector<std::string>& names = Tag2ChunkNames[tag];
    const auto* chunks = part->Chunks();
    if (!chunks) continue;
    for (const fb::SubpackageChunkInfoFB* chunk : *chunks) {
      if (!chunk) continue;
      const std::string name(Str(chunk->Name()));
      names.push_back(name);
      // Tags may share a chunk: each tag lists its name, but its size and CRC are taken from the
      // first occurrence only.
      if (!ChunkInfoDic.count(name))
        ChunkInfoDic.emplace(name,
                             SubPackageChunkInfo(name, ParseChunkCrc(name), chunk->Size(), BundleCompressMethod::None));
      if (const auto* bundles = chunk->Bundles())
        for (const fb::SubpackageBundleInfoFB* b : *bundles) {
          if (!b) continue;
          std::string bundleName(Str(b->Name()));
          // A bundle belongs to the first chunk that lists it, so its offset and chunk name always
          // come from the same entry.
          if (BundleInfoDic.count(bundleName)) continue;
          BundleInfoDic.emplace(bundleName, SubPackageBundleInfo(bundleName, b->Crc32(), b->Size(), name, b->Offset()));
        }
      if (const auto* others = chunk->Others())
        for (const fb::SubpackageOtherInfoFB* o : *others) {
          // The map is keyed by chunk, not by path, so a chunk keeps only the first of its other
          // files.
          if (!o || OtherInfoDic.count(name)) continue;
          OtherInfoDic.emplace(name, SubPackageOtherInfo(std::string(Str(o->Path())), name));
        }
    }
  }
}

void SubPackageBundleInfoContainer::Fill(const uint8_t* data, size_t size) {
  flatbuffers::Verifier verifier(data, size);
  // The verifier has to pass before GetRoot, because the accessors follow offsets without bounds
  // checks. A buffer too short for the root offset is refused first. Passing nullptr means no file
  // identifier is demanded.
  if (size < sizeof(flatbuffers::uoffset_t) || !verifier.VerifyBuffer<fb::SubpackageInfoFB>(nullptr))
    throw FormatException("\"SubpackageBundleInfo.fb\" is damaged: it is not a valid subpackage index.");
  Init(*flatbuffers::GetRoot<fb::SubpackageInfoFB>(data));
}

std::shared_ptr<SubPackageBundleInfoContainer> SubPackageBundleInfoContainer::FromBytes(const uint8_t* data,
                                                                                        size_t size) {
  auto container = std::make_shared<SubPackageBundleInfoContainer>();
  container->Fill(data, size);
  return container;
}

// Never returns null, so callers can query the result without a check; a missing file gives an
// empty container.
std::shared_ptr<SubPackageBundleInfoContainer> SubPackageBundleInfoContainer::LoadSubPackageInfo() {
  std::shared_ptr<SubPackageBundleInfoContainer> container;
  try {
    if (!vfs::VFileSystem::ExistsFile(SubpackageBundleInfoPath())) {
      Log::Error("Can't find file \"SubpackageBundleInfo.fb\"");
      return std::make_shared<SubPackageBundleInfoContainer>();
    }
    const auto bytes = vfs::VFileSystem::ReadAllBytes(SubpackageBundleInfoPath());
    if (!bytes) throw IOException("Cannot read \"" + SubpackageBundleInfoPath() + "\".");
    // Created outside Fill so that, if Init throws midway, the catch block still holds the entries
    // read before the failure.
    container = std::make_shared<SubPackageBundleInfoContainer>();
    container->Fill(bytes->data(), bytes->size());
  } catch (const std::exception& e) {
    // The game runs on with what was read: a damaged index means no packs, never a crash.
    Log::Error("LoadSubPackageInfo failed!");
    Log::Exception(e);
    if (!container) container = std::make_shared<SubPackageBundleInfoContainer>();
  }
  return container;
}

// An empty tag list means every tag, in index order. A chunk shared by tags keeps its first
// position: with A = {c1, c2} and B = {c2, c3} the result is c1, c2, c3. Unknown tags are logged
// and skipped.
std::vector<std::string> SubPackageBundleInfoContainer::GetChunkSequence(const std::vector<std::string>& tags) const {
  const std::vector<std::string>& use = tags.empty() ? _info.TagSequence : tags;
  std::vector<std::string> result;
  std::unordered_set<std::string> seen;
  for (const std::string& tag : use) {
    auto it = _info.Tag2ChunkNames.find(tag);
    if (it == _info.Tag2ChunkNames.end()) {
      LogNoTag(tag);
      continue;
    }
    for (const std::string& c : it->second)
      if (seen.insert(c).second) result.push_back(c);
  }
  return result;
}

std::shared_ptr<TagChunkSet> SubPackageBundleInfoContainer::GetTagChunkSet(
    const std::vector<std::string>& tags, const std::vector<std::string>& chunkWhiteList) const {
  const std::vector<std::string>& use = tags.empty() ? _info.TagSequence : tags;
  // Only listed chunks enter the sets, so an empty white list gives every tag an empty set, not a
  // full one.
  const std::unordered_set<std::string> white(chunkWhiteList.begin(), chunkWhiteList.end());
  auto result = std::make_shared<TagChunkSet>();
  for (const std::string& tag : use) {
    // Keeps the tags distinct when the caller repeats one.
    if (result->Find(tag)) continue;
    // The entry is added before the lookup, so an unknown tag still appears, with an empty set.
    // The reference is good only until the next emplace_back.
    auto& set = result->sets.emplace_back(tag, std::set<std::string>{}).second;
    auto it = _info.Tag2ChunkNames.find(tag);
    if (it == _info.Tag2ChunkNames.end()) {
      LogNoTag(tag);
      continue;
    }
    for (const std::string& c : it->second)
      if (white.count(c)) set.insert(c);
  }
  return result;
}

const std::unordered_map<std::string, std::vector<std::string>>& SubPackageBundleInfoContainer::Chunk2Bundles() const {
  // Several threads may ask first at the same moment; call_once lets one build the map while the
  // others wait. It is not rebuilt afterwards, so the index must not change after the first call.
  std::call_once(chunk2BundlesOnce_, [this] {
    for (const auto& [name, info] : _info.BundleInfoDic) _chunk2Bundles[info.ChunkFile].push_back(name);
    // Bundles in chunk order, so a split reads its chunk front to back.
    for (auto& [chunk, names] : _chunk2Bundles)
      std::sort(names.begin(), names.end(), [this](const std::string& a, const std::string& b) {
        return _info.BundleInfoDic.at(a).ChunkFrom < _info.BundleInfoDic.at(b).ChunkFrom;
      });
  });
  return _chunk2Bundles;
}

int32_t SubPackageBundleInfoContainer::GetChunkCount() const {
  // Counts chunks that own at least one bundle; a chunk that carries only another file is not
  // included.
  return static_cast<int32_t>(Chunk2Bundles().size());
}

// A chunk shared by two tags counts in full for both, so these sizes can add up to more than
// GetChunkTotalSize, which counts each chunk once.
std::map<std::string, double> SubPackageBundleInfoContainer::GetTag2Size() const {
  std::map<std::string, double> result;
  for (const auto& [tag, chunks] : _info.Tag2ChunkNames) {
    double sum = 0;
    for (const auto& c : chunks)
      if (auto it = _info.ChunkInfoDic.find(c); it != _info.ChunkInfoDic.end()) sum += it->second.FileSize();
    result[tag] = sum;
  }
  return result;
}

int64_t SubPackageBundleInfoContainer::GetChunkTotalSize() const {
  int64_t sum = 0;
  // Sizes are 32-bit, so the sum is kept in 64 bits to go past 4 GiB.
  for (const auto& [name, info] : _info.ChunkInfoDic) sum += info.FileSize();
  return sum;
}

// A null list is zero bytes. Names are not deduplicated: a chunk listed twice is added twice.
int64_t SubPackageBundleInfoContainer::GetChunksSize(const std::vector<std::string>* chunks) const {
  if (!chunks) return 0;
  int64_t sum = 0;
  for (const std::string& c : *chunks) sum += GetChunksSize(c);
  return sum;
}

int64_t SubPackageBundleInfoContainer::GetChunksSize(const std::string& chunk) const {
  // An empty name counts as nothing to measure and stays silent, while an unknown one is logged;
  // both give 0.
  if (chunk.empty()) return 0;
  auto it = _info.ChunkInfoDic.find(chunk);
  if (it == _info.ChunkInfoDic.end()) {
    Log::Error("Can't get chunk \"" + chunk + "\" from subpackageinfo");
    return 0;
  }
  return it->second.FileSize();
}

// Returns a pointer into the map, not a copy, so the caller must keep the container alive while
// using it. The other lookups that return pointers work the same way.
const SubPackageChunkInfo* SubPackageBundleInfoContainer::TryGetChunkInfo(const std::string& name) const {
  auto it = _info.ChunkInfoDic.find(name);
  return it == _info.ChunkInfoDic.end() ? nullptr : &it->second;
}

const SubPackageBundleInfo* SubPackageBundleInfoContainer::TryGetBundleInfo(const std::string& name) const {
  auto it = _info.BundleInfoDic.find(name);
  return it == _info.BundleInfoDic.end() ? nullptr : &it->second;
}

const std::vector<std::string>* SubPackageBundleInfoContainer::TryGetTag2ChunkNames(const std::string& tagName) const {
  auto it = _info.Tag2ChunkNames.find(tagName);
  return it == _info.Tag2ChunkNames.end() ? nullptr : &it->second;
}

bool SubPackageBundleInfoContainer::ContainsTag(const std::optional<std::string>& tagName) const {
  // No value, an empty string and pure whitespace are all rejected. Any other name is looked up
  // untrimmed, so " a" does not match "a".
  if (!tagName || tagName->find_first_not_of(" \t\r\n\v\f") == std::string::npos) return false;
  return _info.Tag2ChunkNames.count(*tagName) != 0;
}

const SubPackageOtherInfo* SubPackageBundleInfoContainer::TryGetOtherInfo(const std::string& chunkFile) const {
  auto it = _info.OtherInfoDic.find(chunkFile);
  return it == _info.OtherInfoDic.end() ? nullptr : &it->second;
}

// On false, path is left as the caller passed it.
bool SubPackageBundleInfoContainer::TryGetOtherFilePath(const std::string& chunkFile, std::string& path) const {
  const SubPackageOtherInfo* other = TryGetOtherInfo(chunkFile);
  if (!other) return false;
  // The path comes from the index data, so it is checked before being mapped to a real location;
  // "../x" stops here.
  if (!IsContainedVirtualPath(other->Path)) {
    Log::Error(
        fmt::format("[VexaSubpackage] Refused the file \"{0}\" of chunk \"{1}\": it would land outside the data "
                    "folder.",
                    other->Path, chunkFile));
    return false;
  }
  path = vfs::OuterPackage::GetRealPath(other->Path);
  return true;
}

}  // namespace vexa::subpackage
