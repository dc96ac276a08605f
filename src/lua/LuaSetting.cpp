#include "lua/LuaSetting.h"

#include <nlohmann/json.hpp>
#include <optional>

#include "base/Exceptions.h"
#include "engine/Runtime.h"
#include "vfs/VFileSystem.h"

namespace vexa::lua {

namespace {
struct SettingState : engine::RuntimeState {
  std::optional<LuaSetting> setting;
};
}  // namespace

LuaSetting LuaSetting::Parse(const std::string& json) {
  LuaSetting s;
  try {
    const nlohmann::json j = nlohmann::json::parse(json);
    if (!j.is_object()) throw FormatException("LuaSetting.json must hold an object");
    if (j.contains("luaSearchPaths")) s.luaSearchPaths = j.at("luaSearchPaths").get<std::vector<std::string>>();
    if (j.contains("luaEncrypt")) s.luaEncrypt = static_cast<LuaEncrypt>(j.at("luaEncrypt").get<int32_t>());
    if (j.contains("luaConfigPath")) s.luaConfigPath = j.at("luaConfigPath").get<std::string>();
    if (j.contains("luaThriftPath")) s.luaThriftPath = j.at("luaThriftPath").get<std::string>();
  } catch (const nlohmann::json::exception& e) {
    throw FormatException(std::string("LuaSetting.json is not a valid settings record: ") + e.what());
  }
  return s;
}

std::string LuaSetting::ToJson() const {
  nlohmann::json j;
  j["luaSearchPaths"] = luaSearchPaths;
  j["luaEncrypt"] = static_cast<int32_t>(luaEncrypt);
  j["luaConfigPath"] = luaConfigPath;
  j["luaThriftPath"] = luaThriftPath;
  return j.dump(4);
}

LuaSetting& LuaSetting::GetInstance() {
  SettingState& st = engine::Runtime::Current().State<SettingState>();
  if (st.setting) return *st.setting;
  const std::string path = vfs::VFileSystem::GetVexaSettingPath(kFileName);
  if (vfs::VFileSystem::ExistsFile(path)) {
    st.setting = Parse(vfs::VFileSystem::ReadAllText(path));
  } else {
    st.setting = LuaSetting{};
    vfs::VFileSystem::WriteAllText(path, st.setting->ToJson());
  }
  return *st.setting;
}

std::string LuaConst::luaDir() { return engine::Application::dataPath() + "/Lua"; }
std::string LuaConst::luaResDir() { return engine::Application::persistentDataPath() + "/" + osDir + "/Lua"; }
std::string LuaConst::zbsDir() { return luaResDir() + "/mobdebug/"; }

}  // namespace vexa::lua
