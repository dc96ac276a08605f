// Scripts drive the resource-pack download through AssetManager: start a tag run (in the
// foreground or the background), watch the tags become ready and read their sizes. The queries
// and switches of the pack download are bound with the other asset operations.
#include "asset/AssetManager.h"
#include "lua/LuaBinder.h"
#include "lua/bind/Function.h"
#include "lua/bind/Lua.h"

namespace vexa::lua {

namespace {

using asset::AssetManager;

std::vector<std::string> TagsOrAll(const std::optional<std::vector<std::string>>& tags) {
  return tags.value_or(std::vector<std::string>{});
}

void DownloadSubpackageBundles(int32_t maxDownloadingCount, asset::DownloadingProgressCallback callback,
                               std::optional<std::vector<std::string>> tags, std::optional<bool> isDownloadAll) {
  AssetManager::DownloadSubpackageBundles(maxDownloadingCount, std::move(callback), TagsOrAll(tags),
                                          isDownloadAll.value_or(false));
}

void DownloadSubpackageInBackground(double limitSpeed, asset::DownloadingProgressCallback callback,
                                    std::optional<std::vector<std::string>> tags, std::optional<bool> isDownloadAll) {
  AssetManager::DownloadSubpackageInBackground(limitSpeed, std::move(callback), TagsOrAll(tags),
                                               isDownloadAll.value_or(false));
}

void SetSubPackageTagStatusObserver(std::function<void(std::string, bool)> observer) {
  if (!observer) return AssetManager::SetSubPackageTagStatusObserver(nullptr);
  AssetManager::SetSubPackageTagStatusObserver(
      [observer = std::move(observer)](const std::string& tag, bool ready) { observer(tag, ready); });
}

// tag -> bytes, or nil without a download service.
int GetTag2SizeDic(lua_State* L) {
  return bind::Guarded(L, [L] {
    const auto sizes = AssetManager::GetTag2SizeDic();
    if (!sizes) {
      lua_pushnil(L);
      return 1;
    }
    lua_createtable(L, 0, static_cast<int>(sizes->size()));
    for (const auto& [tag, size] : *sizes) {
      lua_pushlstring(L, tag.data(), tag.size());
      lua_pushnumber(L, static_cast<lua_Number>(size));
      lua_rawset(L, -3);
    }
    return 1;
  });
}

}  // namespace

void BindSubpackage(bind::Registrar& reg) {
  reg.Class<AssetManager>("AssetManager")
      .Static<&DownloadSubpackageBundles>("DownloadSubpackageBundles")
      .Static<&DownloadSubpackageInBackground>("DownloadSubpackageInBackground")
      .Static<&SetSubPackageTagStatusObserver>("SetSubPackageTagStatusObserver")
      .Raw("GetTag2SizeDic", &GetTag2SizeDic);
}

}  // namespace vexa::lua
