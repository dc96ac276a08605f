// A fresh runtime on an app archive packed from a few scripts (and one bundle, unless a case
// leaves it out), with the start scene built as `vexa run` builds it.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "app/HotFix.h"
#include "app/StartScene.h"
#include "app/StartUp.h"
#include "asset/pack/BundlePack.h"
#include "engine/ui/EventSystem.h"
#include "support/RuntimeFixture.h"
#include "ui/InterfaceComponents.h"
#include "vfs/FileSystemLauncher.h"
#include "vfs/pack/AppArchivePack.h"

namespace vexa::app::test {

namespace fs = std::filesystem;

class StartUpFixture : public vexa::test::RuntimeFixture {
 protected:
  void Configure(engine::RuntimeConfig& config) override {
    config.buildGUID.clear();
    config.dataPath = (root_ / "app.apk").string();
    config.device = device;
  }

  // Packs the start file (and a bundle of one asset) and restarts the runtime on the archive.
  void Install(const std::string& requireList, bool withBundles = true) {
    StopRuntime();
    const fs::path content = root_ / "content";
    fs::remove_all(content);
    vexa::test::WriteFile(content / "VexaSetting/LuaSetting.json", R"({"luaSearchPaths": ["Lua/?.lua"]})");
    vexa::test::WriteFile(content / "Lua/RequireList.lua", requireList);
    vexa::test::WriteFile(content / "Data/Hello.json", R"({"hello": 1})");
    vfs::pack::PackOptions options;
    options.buildId = "start-up";
    const std::string app = (root_ / "app.apk").string();
    if (withBundles)
      asset::pack::BuildAppArchiveWithBundles(
          content.string(),
          asset::pack::ParseBundlesConfig(R"({"bundles": [{"name": "data", "assets": ["Data/Hello"]}]})"), app,
          options);
    else
      vfs::pack::BuildAppArchive(content.string(), app, options);
    StartRuntime();
    vfs::RegisterFileSystemLauncher();
    ui::RegisterInterfaceComponents();
    RegisterAppComponents();
    engine::ui::EventSystem::Ensure();
  }

  // Builds the start scene; the bootstrap acts on the next frame.
  HotFix* Scene(Bootstrap bootstrap = Bootstrap::Game) { return BuildStartScene(bootstrap); }

  // Index of the first information line equal to `line` at or after `from`, or -1.
  int LineAt(const std::string& line, int from = 0) const {
    const auto lines = log_->Lines(engine::LogLevel::Info);
    for (int i = from; i < static_cast<int>(lines.size()); ++i)
      if (lines[i] == line) return i;
    return -1;
  }

  engine::DeviceInfo device;
};

}  // namespace vexa::app::test
