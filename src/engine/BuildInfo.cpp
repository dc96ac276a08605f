/*
 * Keeps the development-build flag in the current Runtime's state; a read with no runtime gives
 * false, while a write goes through Runtime::Current().
 */
#include "engine/BuildInfo.h"

#include <atomic>

#include "engine/Runtime.h"

namespace vexa::engine {

namespace {
struct BuildInfoState : RuntimeState {
  std::atomic<bool> development{false};
};
}  // namespace

bool BuildInfo::isDevelopmentBuild() {
  Runtime* rt = Runtime::TryCurrent();
  return rt && rt->State<BuildInfoState>().development.load();
}

void BuildInfo::SetDevelopmentBuild(bool value) {
  Runtime::Current().State<BuildInfoState>().development.store(value);
}

}  // namespace vexa::engine
