// The blurred backdrop layer for scripts: its settings and DoBlur.
#include "engine/ui/Font.h"
#include "lua/LuaBinder.h"
#include "ui/UIBlurLayer.h"

namespace vexa::lua::bind {
// Marks the colour type as a value type for the binder. The specialisation has to stand ahead of
// the registration below, because C++ requires it to be declared before the first use that would
// instantiate the general template for blurColor.
template <>
struct IsValueType<engine::ui::Color> : std::true_type {};
}  // namespace vexa::lua::bind

namespace vexa::lua {

void BindUIBlur(bind::Registrar& reg) {
  reg.Class<ui::UIBlurLayer>("UIBlurLayer")
      .Base<engine::Behaviour>()
      .Field<&ui::UIBlurLayer::shaderName>("shaderName")
      .Field<&ui::UIBlurLayer::downSampleNum>("downSampleNum")
      .Field<&ui::UIBlurLayer::blurSpreadSize>("blurSpreadSize")
      .Field<&ui::UIBlurLayer::blurIterations>("blurIterations")
      .Field<&ui::UIBlurLayer::blurColor>("blurColor")
      .Method<&ui::UIBlurLayer::DoBlur>("DoBlur");
}

}  // namespace vexa::lua
