// A fresh runtime with an app archive packed from a small content folder, mounted as start-up
// does, and the Lua host on top.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "LuaTestSupport.h"
#include "lua/LuaScriptMgr.h"
#include "support/RuntimeFixture.h"
#include "vfs/FileSystemLauncher.h"
#include "vfs/pack/AppArchivePack.h"

namespace vexa::test {

namespace fs = std::filesystem;

class HostTest : public RuntimeFixture {
 protected:
  void Configure(engine::RuntimeConfig& config) override {
    config.buildGUID.clear();
    config.dataPath = (root_ / "app.apk").string();
    config.platform = platform;
  }
  fs::path Content() const { return root_ / "content"; }
  fs::path Outer() const { return persistentPath() / "OuterPackage"; }
  void Put(const std::string& rel, const std::string& text) { WriteFile(Content() / rel, text); }
  void PutOuter(const std::string& rel, const std::string& text) { WriteFile(Outer() / rel, text); }

  // Packs the content, restarts the runtime on the archive and mounts the file system.
  void Mount() {
    fs::create_directories(Content());
    StopRuntime();
    vfs::pack::PackOptions options;
    options.buildId = "build-1";
    vfs::pack::BuildAppArchive(Content().string(), (root_ / "app.apk").string(), options);
    StartRuntime();
    vfs::FileSystemLauncher().Execute();
  }
  lua::LuaScriptMgr& Host() { return lua::LuaScriptMgr::Instance(); }
  // Mount, Init and Start with the content's RequireList.
  void Boot() {
    Mount();
    Host().Init();
    Host().Start();
  }
  // Evaluates an expression in the host's state and returns it as text.
  std::string Lua(const std::string& expr) {
    lua_State* L = Host().L();
    lua::bind::LoadChunk(L, "return tostring(" + expr + ")", "=expr");
    lua::bind::PCall(L, 0, 1);
    std::string out = lua_tostring(L, -1);
    lua_pop(L, 1);
    return out;
  }
  void Exec(const std::string& code) {
    lua_State* L = Host().L();
    lua::bind::LoadChunk(L, code, "=exec");
    lua::bind::PCall(L, 0, 0);
  }

  std::string platform = "Android";
};

}  // namespace vexa::test
