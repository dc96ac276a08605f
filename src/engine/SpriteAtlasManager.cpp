/*
 * Keeps a list of atlas listeners per runtime and passes each request, with the action that hands
 * over the atlas, to them in the order they were added.
 */
#include "engine/SpriteAtlasManager.h"

#include <utility>
#include <vector>

#include "engine/Log.h"
#include "engine/Runtime.h"

namespace vexa::engine {

namespace {

struct AtlasRequestState : RuntimeState {
  int32_t nextId = 1;
  std::vector<std::pair<int32_t, SpriteAtlasManager::AtlasRequestedHandler>> handlers;
};

}  // namespace

int32_t SpriteAtlasManager::AddAtlasRequested(AtlasRequestedHandler handler) {
  auto& s = Runtime::Current().State<AtlasRequestState>();
  s.handlers.emplace_back(s.nextId, std::move(handler));
  return s.nextId++;
}

void SpriteAtlasManager::RemoveAtlasRequested(int32_t id) {
  // Uses TryState, so removing before a listener was ever added does nothing.
  if (auto* s = Runtime::Current().TryState<AtlasRequestState>())
    std::erase_if(s->handlers, [id](const auto& h) { return h.first == id; });
}

bool SpriteAtlasManager::RequestAtlas(const std::string& tag, const AtlasAction& action) {
  auto* s = Runtime::Current().TryState<AtlasRequestState>();
  if (!s || s->handlers.empty()) return false;
  auto handlers = s->handlers;  // a listener may remove itself
  for (auto& [id, fn] : handlers)
    if (fn) Log::Guarded([&] { fn(tag, action); });
  // True says that listeners were registered, not that one of them supplied the atlas.
  return true;
}

}  // namespace vexa::engine
