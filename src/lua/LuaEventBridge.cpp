/*
 * Carries events from engine components into Lua through two independent handler slots, one for
 * string ids and one for int ids. Scripts install a handler through the binding at the end, and a
 * send picks the slot by the type of its id. The bridge belongs to the current runtime's state, so
 * a different runtime has its own bridge and handlers.
 */
#include "lua/LuaEventBridge.h"

#include "engine/Log.h"
#include "engine/Runtime.h"

namespace vexa::lua {

namespace {
struct BridgeState : engine::RuntimeState {
  std::shared_ptr<LuaEventBridge> instance = std::make_shared<LuaEventBridge>();
};
}  // namespace

// Shares ownership with the caller, so the bridge object outlives its runtime state for as long as
// a holder keeps the pointer.
std::shared_ptr<LuaEventBridge> LuaEventBridge::SharedInstance() {
  return engine::Runtime::Current().State<BridgeState>().instance;
}

LuaEventBridge& LuaEventBridge::Instance() {
  return *SharedInstance();
}

void LuaEventBridge::SetStringEventHandler(StringEventHandler handler) {
  onReceiveEventHandler = std::move(handler);
}
void LuaEventBridge::SetIntEventHandler(IntEventHandler handler) {
  onReceiveEventIntHandler = std::move(handler);
}

void LuaEventBridge::SendToLuaEvent(const std::string& eventId, engine::ObjPtr<engine::Object> sender, std::any param,
                                    std::any tag) {
  if (!onReceiveEventHandler) {
    engine::Log::Error("SendToLuaEvent handler is null");
    return;
  }
  // A copy: the handler may replace itself while it runs.
  StringEventHandler handler = onReceiveEventHandler;
  try {
    handler(eventId, std::move(sender), std::move(param), std::move(tag));
  } catch (const std::exception& e) {
    engine::Log::Exception(e);
  }
}

void LuaEventBridge::SendToLuaEvent(int32_t eventId, engine::ObjPtr<engine::Object> sender, std::any param,
                                    std::any tag) {
  if (!onReceiveEventIntHandler) {
    engine::Log::Error("SendToLuaEventInt Handler is null");
    return;
  }
  // Copied as in the string overload, because a std::function must not be reassigned while its
  // target is running.
  IntEventHandler handler = onReceiveEventIntHandler;
  try {
    handler(eventId, std::move(sender), std::move(param), std::move(tag));
  } catch (const std::exception& e) {
    engine::Log::Exception(e);
  }
}

}  // namespace vexa::lua

#include "lua/LuaBinder.h"

namespace vexa::lua {

void BindLuaEventBridge(bind::Registrar& reg) {
  using SendString = void (LuaEventBridge::*)(const std::string&, engine::ObjPtr<engine::Object>, std::any, std::any);
  using SendInt = void (LuaEventBridge::*)(int32_t, engine::ObjPtr<engine::Object>, std::any, std::any);
  // The casts pick one overload each, since the bare name of an overloaded method is ambiguous
  // here. Both overloads share one script name.
  reg.Class<LuaEventBridge>("LuaEventBridge")
      .StaticProperty<&LuaEventBridge::SharedInstance>("Instance")
      .Method<static_cast<SendInt>(&LuaEventBridge::SendToLuaEvent),
              static_cast<SendString>(&LuaEventBridge::SendToLuaEvent)>("SendToLuaEvent")
      .Method<&LuaEventBridge::SetStringEventHandler>("SetStringEventHandler")
      .Method<&LuaEventBridge::SetIntEventHandler>("SetIntEventHandler");
}

}  // namespace vexa::lua
