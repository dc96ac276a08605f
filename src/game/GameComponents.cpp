// Template fields of the town's components. References to other objects of the template are
// paths of object names, as for the interface components:
//   CameraMove        {"Target", "ZoomSpeed", "RotateSpeed", "Dampening", "moveAllow", "AndroidFactor"}
//   CameraFollow      {"target"}
//   BuildBuildingFX   {"circuar_smoke", "up_smoke", "floaters", "scaffold", "sound", "exit_speed"}
//   NoticeController  {"m_TxtMsg"}; MapTips {"target"}; ParticlesFollow {"Target"}; Sound {"cam"}
//   SpriteAnim        {"AllSprites": [sprite paths], "isLoop", "time", "ignoreTimeScale", "autoPlay"}
//   DisplaySingleFrame {"AllSprites"}; Loading {"exitTime"}; PixelFilter {"size", "shader"}
//   TextOffsetButton  {"offset", "interactable"}; SwitchTextColor {"toggle", "active", "normal"}
//   ShowFPS           {"updateInterval"}
#include "game/GameComponents.h"

#include <nlohmann/json.hpp>

#include "engine/Physics.h"
#include "engine/ui/Graphic.h"
#include "engine/ui/UIComponents.h"
#include "game/GameEffects.h"
#include "game/GameInterface.h"
#include "game/TownCamera.h"

namespace vexa::game {

namespace {

using engine::GameObject;
using engine::ObjPtr;
using nlohmann::json;
namespace f = engine::ui::fields;

// Sets a handle field of the component once the template's tree exists.
template <class T, class C, class Field>
void LinkTo(GameObject& go, const json& fields, const char* key, C* component, Field C::*field) {
  // The link may be resolved later than this call, so the callback captures a handle and not the
  // raw pointer; if the component is gone by then, self.get() is null and the assignment is
  // skipped. C is deduced from both the component and the member pointer, so a field declared in a
  // base class of the component does not compile here.
  const ObjPtr<C> self(component);
  f::Link<T>(go, fields, key, [self, field](T* found) {
    if (C* c = self.get()) c->*field = ObjPtr<std::remove_pointer_t<decltype(found)>>(found);
  });
}

// Returns the sprites in template order, or an empty list when the key is absent or is not an
// array.
std::vector<engine::SpritePtr> Sprites(const GameObject& go, const json& fields) {
  std::vector<engine::SpritePtr> out;
  auto it = fields.find("AllSprites");
  if (it == fields.end() || !it->is_array()) return out;
  for (const auto& p : *it) {
    // Entries that are not strings are dropped without a slot, so later sprites move down by one.
    // A string that yields no sprite is reported and still pushed as null, which keeps its place.
    // For example, ["a", 5, "b"] with only "a" resolvable gives two entries: the sprite and a
    // null. Code that walks the list must expect nulls.
    if (!p.is_string()) continue;
    auto sprite = std::dynamic_pointer_cast<engine::Sprite>(engine::ui::ResolveAsset(p.get<std::string>(), "Sprite"));
    if (!sprite) f::MissingReference(go, "AllSprites", p.get<std::string>());
    out.push_back(std::move(sprite));
  }
  return out;
}

void ReadColour(const GameObject& go, const json& fields, const char* key, engine::ui::Color& out) {
  f::ReadColor(go, fields, key, out);
}

}  // namespace

// Each factory adds its component first and reads the template's fields afterwards, so anything
// the component does while being added sees the defaults. State derived from a field therefore has
// to be set again after the reads, as SpriteAnim, PixelFilter and Loading do. Plain values are
// read on the spot, while references to other objects go through links that are filled in once the
// tree exists. Register before building templates that use these names.
void RegisterGameComponents() {
  using engine::ComponentRegistry;
  ComponentRegistry::Register("CameraMove", [](GameObject& go, const json& j) {
    auto* m = go.AddComponent<CameraMove>();
    f::Read(go, j, "ZoomSpeed", m->ZoomSpeed);
    f::Read(go, j, "RotateSpeed", m->RotateSpeed);
    f::Read(go, j, "Dampening", m->Dampening);
    f::Read(go, j, "moveAllow", m->moveAllow);
    f::Read(go, j, "AndroidFactor", m->AndroidFactor);
    // Written out by hand, with the same guard as LinkTo: a handle is captured and checked before
    // Target is assigned.
    const ObjPtr<CameraMove> self(m);
    f::Link<engine::Transform>(go, j, "Target", [self](engine::Transform* t) {
      if (CameraMove* c = self.get()) c->Target = ObjPtr<engine::Transform>(t);
    });
  });
  ComponentRegistry::Register("CameraFollow", [](GameObject& go, const json& j) {
    auto* c = go.AddComponent<CameraFollow>();
    LinkTo<engine::Transform>(go, j, "target", c, &CameraFollow::target);
  });
  // This component and the next two take no template fields, so their JSON is ignored.
  ComponentRegistry::Register("CameraCollider", [](GameObject& go, const json&) { go.AddComponent<CameraCollider>(); });
  ComponentRegistry::Register("ScrollRectDrag", [](GameObject& go, const json&) { go.AddComponent<ScrollRectDrag>(); });
  ComponentRegistry::Register("GameSelection", [](GameObject& go, const json&) { go.AddComponent<GameSelection>(); });
  ComponentRegistry::Register("BuildBuildingFX", [](GameObject& go, const json& j) {
    auto* fx = go.AddComponent<BuildBuildingFX>();
    f::Read(go, j, "exit_speed", fx->exit_speed);
    LinkTo<engine::ParticleSystem>(go, j, "circuar_smoke", fx, &BuildBuildingFX::circuar_smoke);
    LinkTo<engine::ParticleSystem>(go, j, "up_smoke", fx, &BuildBuildingFX::up_smoke);
    LinkTo<engine::ParticleSystem>(go, j, "floaters", fx, &BuildBuildingFX::floaters);
    LinkTo<engine::AudioSource>(go, j, "sound", fx, &BuildBuildingFX::sound);
    const ObjPtr<BuildBuildingFX> self(fx);
    // The template names an object and the field holds a GameObject, not a component. The link
    // therefore looks for the Transform and stores the object it belongs to, which LinkTo cannot
    // do because it stores what it found.
    f::Link<engine::Transform>(go, j, "scaffold", [self](engine::Transform* t) {
      if (BuildBuildingFX* c = self.get()) c->scaffold = ObjPtr<GameObject>(t->gameObject());
    });
  });
  ComponentRegistry::Register("MapTips", [](GameObject& go, const json& j) {
    auto* m = go.AddComponent<MapTips>();
    LinkTo<engine::Transform>(go, j, "target", m, &MapTips::target);
  });
  ComponentRegistry::Register("NoticeController", [](GameObject& go, const json& j) {
    auto* n = go.AddComponent<NoticeController>();
    LinkTo<engine::ui::Text>(go, j, "m_TxtMsg", n, &NoticeController::m_TxtMsg);
  });
  ComponentRegistry::Register("SpriteAnim", [](GameObject& go, const json& j) {
    auto* a = go.AddComponent<SpriteAnim>();
    // Has to come before Rewind() and Play() below, which would otherwise work on an empty list.
    a->AllSprites = Sprites(go, j);
    f::Read(go, j, "isLoop", a->isLoop);
    f::Read(go, j, "time", a->time);
    f::Read(go, j, "ignoreTimeScale", a->ignoreTimeScale);
    f::Read(go, j, "autoPlay", a->autoPlay);
    a->Rewind();  // the sprites arrived after the enable
    // Started last, so playback begins with the template's loop flag, frame time and time scale
    // setting instead of the defaults.
    if (a->autoPlay) a->Play();
  });
  ComponentRegistry::Register("DisplaySingleFrame", [](GameObject& go, const json& j) {
    go.AddComponent<DisplaySingleFrame>()->AllSprites = Sprites(go, j);
  });
  ComponentRegistry::Register("PixelFilter", [](GameObject& go, const json& j) {
    auto* p = go.AddComponent<PixelFilter>();
    f::Read(go, j, "size", p->size);
    f::Read(go, j, "shader", p->shader);
    // The material may have been created while the component was being added, with the default
    // shader name, so the name just read is passed on to it. Without a material only the field
    // changes.
    if (p->material) p->material->set_shaderName(p->shader);
  });
  ComponentRegistry::Register("Loading", [](GameObject& go, const json& j) {
    auto* l = go.AddComponent<Loading>();
    f::Read(go, j, "exitTime", l->exitTime);
    // Copied after the read, so the countdown starts from the template's time. With an exitTime of
    // 3, remainTime is 3 as well, whatever it was when the component was added.
    l->remainTime = l->exitTime;
  });
  ComponentRegistry::Register("ParticlesFollow", [](GameObject& go, const json& j) {
    auto* p = go.AddComponent<ParticlesFollow>();
    LinkTo<engine::RectTransform>(go, j, "Target", p, &ParticlesFollow::Target);
  });
  ComponentRegistry::Register("Sound", [](GameObject& go, const json& j) {
    auto* s = go.AddComponent<Sound>();
    LinkTo<engine::Camera>(go, j, "cam", s, &Sound::cam);
  });
  ComponentRegistry::Register("TextOffsetButton", [](GameObject& go, const json& j) {
    auto* b = go.AddComponent<TextOffsetButton>();
    f::ReadVec2(go, j, "offset", b->offset);
    // Read into a local that starts as true, because the button takes this flag through its setter
    // and not as a field.
    bool interactable = true;
    f::Read(go, j, "interactable", interactable);
    b->set_interactable(interactable);
  });
  ComponentRegistry::Register("SwitchTextColor", [](GameObject& go, const json& j) {
    auto* s = go.AddComponent<SwitchTextColor>();
    // Both colours are in place as soon as the factory returns, but the toggle arrives only when
    // its link is resolved, so it can still be empty until then.
    ReadColour(go, j, "active", s->active);
    ReadColour(go, j, "normal", s->normal);
    LinkTo<engine::ui::Toggle>(go, j, "toggle", s, &SwitchTextColor::toggle);
  });
  ComponentRegistry::Register("ShowFPS", [](GameObject& go, const json& j) {
    // The component is created inside the argument, so it is added whether or not the template
    // gives an interval.
    f::Read(go, j, "updateInterval", go.AddComponent<ShowFPS>()->updateInterval);
  });
}

}  // namespace vexa::game
