/*
 * Gathers the enabled volumes on active scene objects and sorts them by rising priority; the
 * stable sort keeps equal priorities in the order the scene walk met them.
 */
#include "engine/Volume.h"

#include <algorithm>

#include "engine/Runtime.h"

namespace vexa::engine {

std::vector<Volume*> Volume::active() {
  std::vector<Volume*> out;
  for (const auto& go : Runtime::Current().sceneObjects()) {
    if (!go || !go->activeInHierarchy()) continue;
    for (Volume* v : go->GetComponents<Volume>())
      if (v->enabled()) out.push_back(v);
  }
  std::stable_sort(out.begin(), out.end(), [](const Volume* a, const Volume* b) { return a->priority < b->priority; });
  return out;
}

}  // namespace vexa::engine
