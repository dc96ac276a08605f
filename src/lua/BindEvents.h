// Engine events (`UIEvent` listener lists) for scripts: obj.onClick:AddListener(f),
// :RemoveListener(f), :RemoveAllListeners(), :Invoke(...), .listenerCount. Shared by the binding
// groups whose types carry events.
#pragma once

#include <memory>
#include <type_traits>

#include "engine/ui/UIEvent.h"
#include "lua/LuaBinder.h"

namespace vexa::lua {

// The event (or any member) lives inside its owner, a component or a shared record; the handle
// keeps the owner alive.
template <auto Member, class T>
auto EventOf(T* self) {
  using E = std::remove_reference_t<decltype(self->*Member)>;
  return std::shared_ptr<E>(std::static_pointer_cast<T>(self->shared_from_this()), &(self->*Member));
}

template <class E>
struct EventOps;
template <class... A>
struct EventOps<engine::ui::UIEvent<A...>> {
  using E = engine::ui::UIEvent<A...>;
  static void Add(E* e, bind::LuaRef fn) {
    const void* key = bind::FunctionIdentity(fn);
    e->AddListener(
        [fn](A... args) {
          lua_State* L = fn.state();
          if (!L) return;  // the scripts are gone
          fn.Push(L);
          (bind::Stack<std::remove_cvref_t<A>>::Push(L, args), ...);
          bind::PCall(L, sizeof...(A), 0);
        },
        key);
  }
  static void Remove(E* e, bind::LuaRef fn) { e->RemoveListener(bind::FunctionIdentity(fn)); }
  static void RemoveAll(E* e) { e->RemoveAllListeners(); }
  static void Invoke(E* e, std::remove_cvref_t<A>... args) { e->Invoke(args...); }
  static int32_t Count(E* e) { return e->listenerCount(); }
};

template <class E>
void BindEvent(bind::Registrar& reg, const char* name) {
  reg.Class<E>(name)
      .template Method<&EventOps<E>::Add>("AddListener")
      .template Method<&EventOps<E>::Remove>("RemoveListener")
      .template Method<&EventOps<E>::RemoveAll>("RemoveAllListeners")
      .template Method<&EventOps<E>::Invoke>("Invoke")
      .template Property<&EventOps<E>::Count>("listenerCount");
}

}  // namespace vexa::lua
