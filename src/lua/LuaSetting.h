// Settings of the Lua host ("VexaSetting/LuaSetting.json"), the script file kinds and the
// static path defaults the binding layer reads.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace vexa::lua {

enum class LuaEncrypt : int32_t {
  None = 1,      // plain Lua source files, ".lua"
  Bytecode = 2,  // LuaJIT bytecode files with a VexaConstant extension
};

struct VexaConstant {
  static constexpr const char* LuaByte64Extension = ".64bytes";
  static constexpr const char* LuaByte32Extension = ".32bytes";
};

class LuaSetting {
 public:
  static constexpr const char* kFileName = "LuaSetting.json";

  std::vector<std::string> luaSearchPaths;
  LuaEncrypt luaEncrypt = LuaEncrypt::None;
  std::string luaConfigPath;
  std::string luaThriftPath;
  // The cap on the script state's memory, in MiB; allocations past it fail as script errors.
  int64_t luaMemoryLimitMB = 2048;

  // The record of this process: read on first call, or created with the defaults and written
  // to the outer package when the file exists nowhere. Throws FormatException for a file that
  // is not a valid settings record.
  static LuaSetting& GetInstance();
  const std::vector<std::string>& GetSearchPaths() const { return luaSearchPaths; }

  static LuaSetting Parse(const std::string& json);
  std::string ToJson() const;
};

struct LuaConst {
  static std::string luaDir();  // the data path followed by "/Lua"
  static constexpr const char* osDir = "Android";
  static std::string luaResDir();  // "<persistent data path>/Android/Lua"
  static std::string zbsDir();     // luaResDir() followed by "/mobdebug/"
  // The binding layer's own script folder in the virtual file system.
  static constexpr const char* bindingDir = "Vexa/LuaBinding";
  static constexpr bool openLuaSocket = true;
  static constexpr bool openLuaDebugger = false;
};

}  // namespace vexa::lua
