// A fresh runtime whose app archive is built from a small content folder by the pack library.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "core/VexaFramework.h"
#include "engine/Prefs.h"
#include "support/RuntimeFixture.h"
#include "vfs/FileSystemLauncher.h"
#include "vfs/pack/AppArchivePack.h"

namespace vexa::vfs::test {

namespace fs = std::filesystem;
using vexa::test::ReadFile;
using vexa::test::WriteFile;

// The usual order is Put, Pack, Mount. Put changes the content folder and shows up only after the
// next Pack, while PutOuter writes straight into the data folder.
class VfsTest : public vexa::test::RuntimeFixture {
 protected:
  void Configure(engine::RuntimeConfig& config) override {
    config.buildGUID.clear();  // read back from the archive
    config.dataPath = AppPath().string();
  }
  // Configure and Pack both ask here, so an override moves the archive for the runtime and the
  // builder together.
  virtual fs::path AppPath() const { return root_ / "app.apk"; }
  fs::path Content() const { return root_ / "content"; }
  fs::path Outer() const { return persistentPath() / "OuterPackage"; }

  void Put(const std::string& rel, const std::string& text) { WriteFile(Content() / rel, text); }
  void PutOuter(const std::string& rel, const std::string& text) { WriteFile(Outer() / rel, text); }

  pack::PackResult Pack(pack::PackOptions options = {}) {
    // A fixed id keeps builds repeatable; tests that compare ids set their own.
    if (options.buildId.empty()) options.buildId = "build-1";
    // Lets a test pack without having put any file.
    fs::create_directories(Content());
    return pack::BuildAppArchive(Content().string(), AppPath().string(), options);
  }
  core::VexaLaunchErrorFlag Mount() { return FileSystemLauncher().Execute(); }
  // Restart on a rebuilt archive: an app update installed over the same data folder.
  core::VexaLaunchErrorFlag Reinstall(pack::PackOptions options) {
    StopRuntime();
    Pack(std::move(options));
    StartRuntime();
    return Mount();
  }
  static std::string Text(const std::optional<std::vector<uint8_t>>& bytes) {
    return bytes ? std::string(bytes->begin(), bytes->end()) : std::string("<none>");
  }
};

}  // namespace vexa::vfs::test

#include <openssl/evp.h>

namespace vexa::vfs::test {
// Lower-case hex, computed apart from the pack library so that its checksums can be compared with
// it.
inline std::string Md5(const std::string& data) {
  // Sized for the largest digest; EVP_Digest sets len to the 16 bytes of MD5, which become 32
  // characters.
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  EVP_Digest(data.data(), data.size(), md, &len, EVP_md5(), nullptr);
  static const char* hex = "0123456789abcdef";
  std::string out;
  for (unsigned i = 0; i < len; ++i) {
    // The high half comes first: 0xE9 gives "e9".
    out += hex[md[i] >> 4];
    out += hex[md[i] & 15];
  }
  return out;
}
}  // namespace vexa::vfs::test
