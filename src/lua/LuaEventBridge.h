// Forwards events from components to the one handler function the scripts install.
#pragma once

#include <any>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "engine/Object.h"

namespace vexa::lua {

class LuaEventBridge {
 public:
  using StringEventHandler = std::function<void(const std::string& eventId, engine::ObjPtr<engine::Object> sender,
                                                std::any param, std::any tag)>;
  using IntEventHandler =
      std::function<void(int32_t eventId, engine::ObjPtr<engine::Object> sender, std::any param, std::any tag)>;

  // The singleton of the current runtime, created on first use.
  static LuaEventBridge& Instance();
  static std::shared_ptr<LuaEventBridge> SharedInstance();

  // Installs (replaces) the handler; an empty handler removes it.
  void SetStringEventHandler(StringEventHandler handler);
  void SetIntEventHandler(IntEventHandler handler);

  // Calls the matching handler; a missing handler is logged, a failing one is logged as an
  // exception. Neither reaches the sender.
  void SendToLuaEvent(const std::string& eventId, engine::ObjPtr<engine::Object> sender, std::any param, std::any tag);
  void SendToLuaEvent(int32_t eventId, engine::ObjPtr<engine::Object> sender, std::any param, std::any tag);

 private:
  StringEventHandler onReceiveEventHandler;
  IntEventHandler onReceiveEventIntHandler;
};

}  // namespace vexa::lua
