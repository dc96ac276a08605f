/*
 * Fills a Lua state with the script types by running the listed binding groups and then the added
 * ones. Added groups sit in one mutex-guarded, process-wide list, which Bind reads afresh for each
 * state.
 */
#include "lua/LuaBinder.h"

#include <algorithm>
#include <mutex>
#include <vector>

namespace vexa::lua {

namespace {

struct AddedGroups {
  std::mutex mutex;
  std::vector<LuaBinder::BindingGroup> groups;
};

AddedGroups& Added() {
  // Built on first use, so a group can be added even during static initialisation.
  static AddedGroups added;
  return added;
}

}  // namespace

void LuaBinder::AddBindingGroup(BindingGroup group) {
  if (!group) return;
  AddedGroups& added = Added();
  std::lock_guard lock(added.mutex);
  if (std::find(added.groups.begin(), added.groups.end(), group) == added.groups.end()) added.groups.push_back(group);
}

void LuaBinder::Bind(lua_State* L) {
  bind::StackGuard guard(L);
  bind::Registrar reg(L);
#define VEXA_LUA_RUN_BINDING_GROUP(name) name(reg);
  VEXA_LUA_BINDING_GROUPS(VEXA_LUA_RUN_BINDING_GROUP)
#undef VEXA_LUA_RUN_BINDING_GROUP
  std::vector<BindingGroup> groups;
  {
    // The list is copied under the lock and run after its release; a group that itself calls
    // AddBindingGroup would otherwise lock the same mutex twice.
    AddedGroups& added = Added();
    std::lock_guard lock(added.mutex);
    groups = added.groups;
  }
  for (BindingGroup group : groups) group(reg);
}

}  // namespace vexa::lua
