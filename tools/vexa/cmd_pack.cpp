// vexa pack CONTENT_DIR -o APP: builds an app archive the runtime mounts.
#include <cstdio>
#include <fstream>
#include <sstream>

#include "Command.h"
#include "asset/pack/BundlePack.h"
#include "subpackage/pack/SubpackagePack.h"
#include "vfs/pack/AppArchivePack.h"

namespace {

// Filled by the option parser and read later by the returned closure. An empty string means the
// option was not given; for checksumList, bundles and subpackage, that is what selects the kind of
// build.
struct PackArgs {
  std::string contentDir;
  std::string out;
  int64_t combineBelow = 64 * 1024;
  int64_t contentSize = 8 * 1024 * 1024;
  // Lies outside the 0 to 3 that --obb-mode accepts, so it marks the option as not given and
  // leaves the default of PackOptions in place.
  int obbMode = -1;
  std::string buildId;
  std::string checksumList;
  std::vector<std::string> deflateExt;
  std::string bundles;
  std::string subpackage;
  std::string cdnDir;
};

}  // namespace

VEXA_COMMAND(pack, "Build an app archive from a content folder", [](CLI::App& cmd) -> vexa::tools::CommandRun {
  // Shared ownership is needed because the parser writes into these fields after this lambda has
  // returned, and the returned closure reads them later still.
  auto a = std::make_shared<PackArgs>();
  cmd.add_option("CONTENT_DIR", a->contentDir, "Folder whose files become assets/<path>")
      ->required()
      ->check(CLI::ExistingDirectory);
  cmd.add_option("-o,--output", a->out, "App archive to write")->required();
  cmd.add_option("--combine-below", a->combineBelow, "Pack files smaller than this many bytes into content files")
      ->check(CLI::NonNegativeNumber)
      ->capture_default_str();
  cmd.add_option("--content-size", a->contentSize, "Largest content file in bytes")
      ->check(CLI::PositiveNumber)
      ->capture_default_str();
  cmd.add_option("--obb-mode", a->obbMode, "obbMode of the generated InApkSetting (0 None, 1 Engine, 2 Vexa, 3 AAB)")
      ->check(CLI::Range(0, 3));
  cmd.add_option("--build-id", a->buildId, "Build identifier (default: a fresh random one)");
  cmd.add_option("--checksum-index", a->checksumList,
                 "JSON list of {path, md5, isSubPackage} for the inner checksum index (default: every file of the "
                 "content with its MD5)")
      ->check(CLI::ExistingFile);
  // With the delimiter one argument can carry several values: ".lua,.json" becomes two entries of
  // deflateExt.
  cmd.add_option("--deflate-ext", a->deflateExt, "Extensions (e.g. .lua) of plain entries to deflate")->delimiter(',');
  cmd.add_option("--bundles", a->bundles,
                 "BUNDLES.json describing asset bundles to build from the content (files that go into bundles are not "
                 "shipped as plain files)")
      ->check(CLI::ExistingFile);
  cmd.add_option("--subpackage", a->subpackage,
                 "SUB.json listing tags -> bundles and files that ship as downloadable packs (needs --bundles and "
                 "--cdn-dir)")
      ->check(CLI::ExistingFile);
  cmd.add_option("--cdn-dir", a->cdnDir, "Content-server folder that receives the pack's chunks and chunk list");
  return [a]() -> int {
    vexa::vfs::pack::PackOptions o;
    o.combineBelow = a->combineBelow;
    o.contentSize = a->contentSize;
    // The cast relies on the range check of the option and on the enum using the same numbers as
    // the help text.
    if (a->obbMode >= 0) o.obbMode = static_cast<vexa::vfs::VexaObbBuild>(a->obbMode);
    o.buildId = a->buildId;
    o.deflateExtensions = a->deflateExt;
    // The index is set only when a list was given; otherwise the field keeps its default, and the
    // help text names what is listed then.
    if (!a->checksumList.empty()) {
      std::ifstream in(a->checksumList, std::ios::binary);
      std::stringstream ss;
      ss << in.rdbuf();
      o.checksumIndex = vexa::vfs::pack::ParseChecksumList(ss.str());
    }
    // Each path inside this branch returns, so the plain build at the end is reached only without
    // --bundles.
    if (!a->bundles.empty()) {
      std::ifstream in(a->bundles, std::ios::binary);
      std::stringstream ss;
      ss << in.rdbuf();
      const auto config = vexa::asset::pack::ParseBundlesConfig(ss.str());
      // Nested here because the subpackage build takes the parsed bundle configuration as an input
      // as well as its own.
      if (!a->subpackage.empty()) {
        // Tested before any build call, so this usage error leaves no archive behind.
        if (a->cdnDir.empty()) {
          std::fprintf(stderr, "--subpackage needs --cdn-dir\n");
          return vexa::tools::kExitUsage;
        }
        std::ifstream sin(a->subpackage, std::ios::binary);
        std::stringstream sss;
        sss << sin.rdbuf();
        const auto sub = vexa::subpackage::pack::ParseSubpackageConfig(sss.str());
        // Writes to two places: the archive goes to the output path and the downloadable chunks to
        // the content-server folder.
        const auto r =
            vexa::subpackage::pack::BuildAppArchiveWithSubpackage(a->contentDir, config, sub, a->out, a->cdnDir, o);
        // The casts match the format: %d needs an int for the tag count and %lld a long long for
        // the bytes, while the chunk count goes unchanged to %zu.
        std::printf("%s: build %s, %d bundles (%d in packs), %d tags in %zu chunks of %lld bytes in %s (list %s)\n",
                    a->out.c_str(), r.archive.buildId.c_str(), r.bundles.bundles, r.subpackage.bundles,
                    static_cast<int>(r.subpackage.tags.size()), r.subpackage.chunks.size(),
                    static_cast<long long>(r.subpackage.bytes), a->cdnDir.c_str(), r.subpackage.chunkListName.c_str());
        return vexa::tools::kExitOk;
      }
      const auto r = vexa::asset::pack::BuildAppArchiveWithBundles(a->contentDir, config, a->out, o);
      std::printf("%s: build %s, %d bundles with %d assets, %d packed files in %d content files, %d plain files\n",
                  a->out.c_str(), r.archive.buildId.c_str(), r.bundles.bundles, r.bundles.assets, r.archive.packedFiles,
                  r.archive.contentFiles, r.archive.plainFiles);
      // Content without atlases prints no second line, so output of such builds stays at one line.
      if (r.bundles.atlases > 0)
        std::printf("%d atlases with %d sprites listed in %s\n", r.bundles.atlases, r.bundles.sprites,
                    r.bundles.spriteAtlasMap.c_str());
      return vexa::tools::kExitOk;
    }
    // Only reached without --bundles. Refusing here keeps a lone --subpackage from being dropped
    // silently by the plain build below.
    if (!a->subpackage.empty()) {
      std::fprintf(stderr, "--subpackage needs --bundles\n");
      return vexa::tools::kExitUsage;
    }
    const auto r = vexa::vfs::pack::BuildAppArchive(a->contentDir, a->out, o);
    std::printf("%s: build %s, %d packed files in %d content files, %d plain files\n", a->out.c_str(),
                r.buildId.c_str(), r.packedFiles, r.contentFiles, r.plainFiles);
    return vexa::tools::kExitOk;
  };
});
