// The update screen for scripts: HotFix with its widgets, StartHotFix and the finished text.
#include "app/HotFix.h"
#include "lua/LuaBinder.h"

namespace vexa::app {

void BindApp(lua::bind::Registrar& reg) {
  reg.Class<HotFix>("HotFix")
      .Base<engine::Behaviour>()
      .Field<&HotFix::ui>("ui")
      .Field<&HotFix::title>("title")
      .Field<&HotFix::speed>("speed")
      .Field<&HotFix::tip>("tip")
      .Field<&HotFix::isFinished>("isFinished")
      .Method<&HotFix::StartHotFix>("StartHotFix");
}

}  // namespace vexa::app
