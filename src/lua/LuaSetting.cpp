/*
 * Loads, stores and serves the settings of the Lua host, and builds a few script folder paths.
 * GetInstance keeps one record per runtime: the first call parses the JSON file or writes one with
 * the defaults, and later calls return the same object, so a change made through the reference is
 * seen by later callers.
 */
#include "lua/LuaSetting.h"

#include <nlohmann/json.hpp>
#include <optional>

#include "base/Exceptions.h"
#include "core/JsonSettings.h"
#include "engine/Runtime.h"
#include "vfs/VFileSystem.h"

namespace vexa::lua {

namespace {
struct SettingState : engine::RuntimeState {
  std::optional<LuaSetting> setting;
};
}  // namespace

LuaSetting LuaSetting::Parse(const std::string& json) {
  std::string error;
  const std::optional<nlohmann::json> j = core::ParseSettingsObject(json, &error);
  if (!j) throw FormatException("LuaSetting.json is not a valid settings record: " + error);
  const core::SettingsReader r(*j, kFileName);
  LuaSetting s;
  r.Read("luaSearchPaths", s.luaSearchPaths);
  r.Read("luaEncrypt", s.luaEncrypt);
  r.Read("luaConfigPath", s.luaConfigPath);
  r.Read("luaThriftPath", s.luaThriftPath);
  r.Read("luaMemoryLimitMB", s.luaMemoryLimitMB);
  return s;
}

std::string LuaSetting::ToJson() const {
  nlohmann::json j;
  j["luaSearchPaths"] = luaSearchPaths;
  // Written as a number, so None is stored as 1 and Bytecode as 2.
  j["luaEncrypt"] = static_cast<int32_t>(luaEncrypt);
  j["luaConfigPath"] = luaConfigPath;
  j["luaThriftPath"] = luaThriftPath;
  j["luaMemoryLimitMB"] = luaMemoryLimitMB;
  return j.dump(4);
}

LuaSetting& LuaSetting::GetInstance() {
  SettingState& st = engine::Runtime::Current().State<SettingState>();
  if (st.setting) return *st.setting;
  const std::string path = vfs::VFileSystem::GetVexaSettingPath(kFileName);
  if (vfs::VFileSystem::ExistsFile(path)) {
    // When Parse throws, the record stays empty, so the next call reads the file again.
    st.setting = Parse(vfs::VFileSystem::ReadAllText(path));
  } else {
    st.setting = LuaSetting{};
    vfs::VFileSystem::WriteAllText(path, st.setting->ToJson());
  }
  return *st.setting;
}

std::string LuaConst::luaDir() {
  return engine::Application::dataPath() + "/Lua";
}
std::string LuaConst::luaResDir() {
  return engine::Application::persistentDataPath() + "/" + osDir + "/Lua";
}
std::string LuaConst::zbsDir() {
  return luaResDir() + "/mobdebug/";
}

}  // namespace vexa::lua
