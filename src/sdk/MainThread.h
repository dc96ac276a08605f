// Platform SDKs answer on threads of their own; the game hears them on the main thread.
#pragma once

#include <functional>
#include <type_traits>
#include <utility>

#include "core/VexaCore.h"
#include "engine/Runtime.h"

namespace vexa::sdk {

// Wraps fn so that a call from any thread runs it on the main thread: at once when already
// there, otherwise at the dispatcher's next drain (in the order the calls arrived).
template <class... A>
std::function<void(A...)> OnMainThread(std::type_identity_t<std::function<void(A...)>> fn) {
  return [fn = std::move(fn)](A... args) {
    if (engine::Runtime::Current().IsMainThread()) return fn(std::move(args)...);
    core::VexaCore::AddMainThreadTask([fn, ... args = std::move(args)]() mutable { fn(std::move(args)...); });
  };
}

}  // namespace vexa::sdk
