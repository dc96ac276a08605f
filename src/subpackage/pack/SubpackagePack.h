// Builds the resource packs of an app: what `vexa pack --subpackage` does, as a library so
// tests and benchmarks can build packs in-process.
//
//   SUB.json: {"tags": [{"name": "farm", "bundles": ["farm_a", ...], "files": ["Data/farm.csv"]}],
//              "chunkBytes": 4194304}
//
// Bundles of a tag are laid end to end into chunks of at most `chunkBytes` (a bundle that is
// larger, or alone, makes a single-bundle chunk); each other file is a chunk of its own. A
// bundle or file listed under several tags is stored once, in the chunk of its first tag, and
// that chunk is listed under each of them. Chunk names are "<md5 of the chunk>_<crc32 as 8 hex
// digits>" plus ".bundleChunk" (bundles) or ".bytes" (other files). The chunk list
// "<md5 of the list>_chunklist.json" names every chunk with its size and CRC.
//
// The app gets "VexaSetting/SubpackageBundleInfo.fb" and `useSubPackage` on; the pack's
// bundles and files are left out of it and written to the content-server folder instead.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "asset/pack/BundlePack.h"
#include "vfs/pack/AppArchivePack.h"

namespace vexa::subpackage::pack {

struct TagRecipe {
  std::string name;
  std::vector<std::string> bundles;
  std::vector<std::string> files;  // virtual paths of content files
};

struct SubpackageConfig {
  std::vector<TagRecipe> tags;
  int64_t chunkBytes = 4 * 1024 * 1024;
};

// Throws FormatException naming what is wrong.
SubpackageConfig ParseSubpackageConfig(std::string_view json);

struct BundleSlice {
  std::string name;
  uint32_t offset = 0;
  uint32_t size = 0;
  uint32_t crc32 = 0;
};

struct ChunkRecord {
  std::string name;
  uint32_t size = 0;
  uint32_t crc32 = 0;
  std::vector<BundleSlice> bundles;  // in chunk order
  std::string otherFile;             // virtual path, for an other-file chunk
};

// Per tag (in order) the indexes of its chunks in a chunk list.
using TagChunks = std::vector<std::pair<std::string, std::vector<size_t>>>;

struct SubpackageBuildResult {
  std::vector<ChunkRecord> chunks;
  TagChunks tags;
  std::string chunkListName;
  int32_t bundles = 0;
  int32_t files = 0;
  int64_t bytes = 0;
};

// Moves the pack's bundles and files out of `stagingDir` (an app's staged content, bundles
// under Bundles/Android/) into chunks in `cdnDir`, and writes the index and the settings
// switch into the staging folder. Throws ArgumentException for an unknown bundle or file or
// an unsafe tag name, IOException when writing fails.
SubpackageBuildResult BuildSubpackage(const std::string& stagingDir, const SubpackageConfig& config,
                                      const std::string& cdnDir);

// The index file's bytes.
std::vector<uint8_t> BuildSubpackageIndex(const TagChunks& tags, const std::vector<ChunkRecord>& chunks,
                                          const std::string& chunkListName);

struct AppWithSubpackageResult {
  asset::pack::BundleBuildResult bundles;
  SubpackageBuildResult subpackage;
  vfs::pack::PackResult archive;
};

// `vexa pack CONTENT --bundles B.json --subpackage SUB.json -o APP --cdn-dir DIR`.
AppWithSubpackageResult BuildAppArchiveWithSubpackage(const std::string& contentDir,
                                                      const asset::pack::BundlesConfig& bundles,
                                                      const SubpackageConfig& config, const std::string& outPath,
                                                      const std::string& cdnDir,
                                                      const vfs::pack::PackOptions& options = {});

}  // namespace vexa::subpackage::pack
