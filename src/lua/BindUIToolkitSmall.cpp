// The toolkit's small components for scripts: animator state hooks (VexaAnimator), and what a
// script needs of the others to react to them (drag and drop reports, lookups by name, the
// chat-bubble size event, the second-camera image, the play-effect id).
#include <string>

#include "engine/Animation.h"
#include "engine/ui/Font.h"
#include "engine/ui/Layout.h"
#include "lua/BindEvents.h"
#include "lua/LuaBinder.h"
#include "lua/UIPlayEffect.h"
#include "ui/SmallComponents.h"

namespace vexa::lua::bind {
// This trait must be specialised before the bindings below first use it, because C++ does not
// allow a specialisation to follow the use that would instantiate the primary template.
template <>
struct IsValueType<engine::ui::Color> : std::true_type {};
template <>
struct IsValueType<engine::AnimatorStateInfo> : std::true_type {};
}  // namespace vexa::lua::bind

namespace vexa::lua {

namespace {

using engine::AnimatorStateInfo;

// A free function taking the object as its first parameter is bound like a member, so Lua calls it
// as a method and gets the bool from the engine's IsName.
bool StateIsName(AnimatorStateInfo* info, const std::string& name) {
  return info->IsName(name);
}

}  // namespace

// Behaviour, Toggle and ContentSizeFitter are used as bases but not bound here, so this group has
// to stay after the ones that bind them in VEXA_LUA_BINDING_GROUPS.
void BindUIToolkitSmall(bind::Registrar& reg) {
  // Lua sees the string, not the C++ member name: renaming a member is harmless to scripts as long
  // as its string stays the same.
  reg.Class<AnimatorStateInfo>("AnimatorStateInfo")
      .Field<&AnimatorStateInfo::fullPathHash>("fullPathHash")
      .Field<&AnimatorStateInfo::shortNameHash>("shortNameHash")
      .Field<&AnimatorStateInfo::normalizedTime>("normalizedTime")
      .Field<&AnimatorStateInfo::length>("length")
      .Field<&AnimatorStateInfo::speed>("speed")
      .Field<&AnimatorStateInfo::loop>("loop")
      .Method<&StateIsName>("IsName");
  // Only static functions and no base are bound, so scripts work through the class itself; each
  // Set has a matching Clear for the same hook.
  reg.Class<ui::VexaAnimator>("VexaAnimator")
      .Static<&ui::VexaAnimator::SetOnEnterState>("SetOnEnterState")
      .Static<&ui::VexaAnimator::ClearOnEnterState>("ClearOnEnterState")
      .Static<&ui::VexaAnimator::SetOnExitState>("SetOnExitState")
      .Static<&ui::VexaAnimator::ClearOnExitState>("ClearOnExitState");

  reg.Class<ui::DragImage>("DragImage")
      .Base<engine::Behaviour>()
      .Field<&ui::DragImage::IndexID>("IndexID")
      .Field<&ui::DragImage::BeginDragEvent>("BeginDragEvent");
  reg.Class<ui::DropImage>("DropImage")
      .Base<engine::Behaviour>()
      .Field<&ui::DropImage::IndexID>("IndexID")
      .Field<&ui::DropImage::normalColor>("normalColor")
      .Field<&ui::DropImage::highlightColor>("highlightColor")
      .Field<&ui::DropImage::DropEvent>("DropEvent");

  reg.Class<ui::VexaUIToggle>("VexaUIToggle")
      .Base<engine::ui::Toggle>()
      .Method<&ui::VexaUIToggle::OnValueChangedForText>("OnValueChangedForText");

  reg.Class<ui::UIObjectList>("UIObjectList")
      .Base<engine::Behaviour>()
      .Method<&ui::UIObjectList::GetObject>("GetObject");
  reg.Class<ui::UISpriteList>("UISpriteList")
      .Base<engine::Behaviour>()
      .Method<&ui::UISpriteList::GetSprite>("GetSprite");

  using Filter = ui::Custom_ContentSizeFilter;
  // The action goes through the EventOf adapter as a property with a getter alone, unlike the
  // plain fields above. The enum names are listed by hand, so a new UseType value stays unknown to
  // Lua until it is added here.
  reg.Class<Filter>("Custom_ContentSizeFilter")
      .Base<engine::ui::ContentSizeFitter>()
      .Field<&Filter::useType>("useType")
      .Property<&EventOf<&Filter::OnRectTransformDimensionsChangeAction, Filter>>(
          "OnRectTransformDimensionsChangeAction")
      .Enum<Filter::UseType>("UseType", {{"None", Filter::UseType::None},
                                         {"ChatBoxWidth", Filter::UseType::ChatBoxWidth},
                                         {"CityIconList", Filter::UseType::CityIconList}});

  using SceneImage = ui::VexaUISceneImage;
  using AttachNamed = void (SceneImage::*)(engine::Transform*, const std::string&);
  using AttachDefault = void (SceneImage::*)(engine::Transform*);
  // AttachChild is overloaded, so its bare address is ambiguous as a template argument and the
  // casts pick each version. Both share one Lua name: a transform with a string fits the first, a
  // transform alone the second.
  reg.Class<SceneImage>("VexaUISceneImage")
      .Base<engine::Behaviour>()
      .Method<&SceneImage::SetRT>("SetRT")
      .Method<static_cast<AttachNamed>(&SceneImage::AttachChild), static_cast<AttachDefault>(&SceneImage::AttachChild)>(
          "AttachChild");

  reg.Class<UIPlayEffect>("UIPlayEffect").Base<engine::Behaviour>().Field<&UIPlayEffect::EffectID>("EffectID");
}

}  // namespace vexa::lua
