/*
 * Hands out instance ids from one shared counter and marks objects destroyed only after their
 * release hook has run.
 */
#include "engine/Object.h"

namespace vexa::engine {

namespace {
std::atomic<int32_t> g_nextInstanceId{1};
}

Object::Object(std::string name)
    : instanceId_(g_nextInstanceId.fetch_add(1, std::memory_order_relaxed)), name_(std::move(name)) {}

void Object::Destroy(Object* obj) {
  if (!obj || obj->IsDestroyed()) return;
  obj->OnDestroyObject();
  obj->MarkDestroyed();
}

}  // namespace vexa::engine
