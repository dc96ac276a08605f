// Screen-data factories of the small components.
#include <nlohmann/json.hpp>

#include "engine/ui/UIComponents.h"
#include "ui/SmallComponents.h"

namespace vexa::ui {

namespace {

using engine::GameObject;
using engine::ObjPtr;
using engine::RectTransform;
using nlohmann::json;
namespace eui = engine::ui;
namespace f = engine::ui::fields;

// The member pointer lets one helper fill an ObjPtr field of whichever component the caller names;
// T is deduced from that field and picks the type f::Link looks for. The callback captures only
// the owner's handle and the member pointer, so nothing in it refers back to this call's
// arguments.
template <class T, class Owner>
void LinkTo(GameObject& go, const json& fields, const char* key, Owner* owner, ObjPtr<T> Owner::*member) {
  // Held as a handle rather than a raw pointer, so the callback can test whether the owner still
  // exists before writing to it.
  const ObjPtr<Owner> self(owner);
  f::Link<T>(go, fields, key, [self, member](T* found) {
    if (Owner* o = self.get()) o->*member = ObjPtr<T>(found);
  });
}

// A list of paths, each linked in turn (the order of the list is kept).
template <class T, class Owner>
void LinkEach(GameObject& go, const json& fields, const char* key, Owner* owner,
              std::vector<ObjPtr<T>> Owner::*member) {
  // A missing or null key leaves the member as it was, a value that is not an array is reported,
  // and an empty array clears the list.
  auto it = fields.find(key);
  if (it == fields.end() || it->is_null()) return;
  if (!it->is_array()) return f::WrongType(go, key);
  (owner->*member).assign(it->size(), ObjPtr<T>());
  // The list gets its full size before the first link is made, so each callback writes to a slot
  // of its own. With three paths of which the second finds nothing, slots 0 and 2 are filled and
  // slot 1 stays empty, which keeps the others at their places.
  const ObjPtr<Owner> self(owner);
  // f::Link takes an object and a key, so each path is wrapped in a one-key object. That object is
  // a temporary and is gone once the statement ends.
  for (size_t i = 0; i < it->size(); ++i)
    f::Link<T>(go, json{{key, (*it)[i]}}, key, [self, member, i](T* found) {
      // The size is checked again because the list is public to its component and may have become
      // shorter since the link was made.
      if (Owner* o = self.get(); o && i < (o->*member).size()) (o->*member)[i] = ObjPtr<T>(found);
    });
}

// Work that needs every reference of the screen resolved.
template <class Owner, class Fn>
void Then(Owner* owner, Fn fn) {
  // fn is copied into the deferred closure and gets the owner only if its handle still resolves,
  // so it should take what it needs from its parameter and not capture locals by reference.
  engine::ComponentRegistry::Defer([self = ObjPtr<Owner>(owner), fn] {
    if (Owner* o = self.get()) fn(*o);
  });
}

// Writes out only when all three entries are numbers. An absent or null key keeps the old value
// silently; [1, 2] or [1, "2", 3] is reported and also keeps it, so a vector is never half
// changed.
void ReadVec3(const GameObject& go, const json& fields, const char* key, glm::vec3& out) {
  auto it = fields.find(key);
  if (it == fields.end() || it->is_null()) return;
  // The size test comes first, since indexing a const array past its end is undefined.
  if (!it->is_array() || it->size() != 3 || !(*it)[0].is_number() || !(*it)[1].is_number() || !(*it)[2].is_number())
    return f::WrongType(go, key);
  out = {(*it)[0].get<float>(), (*it)[1].get<float>(), (*it)[2].get<float>()};
}

// The component is added before anything is read, because the reads and the link write straight
// into its members.
void DragFactory(GameObject& go, const json& fields) {
  auto* d = go.AddComponent<DragImage>();
  f::Read(go, fields, "IndexID", d->IndexID);
  f::Read(go, fields, "dragOnSurfaces", d->dragOnSurfaces);
  LinkTo(go, fields, "_dragIcon", d, &DragImage::_dragIcon);
}

void DropFactory(GameObject& go, const json& fields) {
  auto* d = go.AddComponent<DropImage>();
  f::Read(go, fields, "IndexID", d->IndexID);
  f::ReadColor(go, fields, "highlightColor", d->highlightColor);
  LinkTo(go, fields, "containerImage", d, &DropImage::containerImage);
  LinkTo(go, fields, "receivingImage", d, &DropImage::receivingImage);
  // OnEnable is run from the deferred step, when the two image links can already be filled in; an
  // inactive or disabled component is passed over.
  Then(d, [](DropImage& x) {
    if (x.isActiveAndEnabled()) x.OnEnable();
  });
}

void UIToggleFactory(GameObject& go, const json& fields) {
  auto* t = go.AddComponent<VexaUIToggle>();
  f::ReadToggle(go, fields, *t);
  LinkTo(go, fields, "NormalText", t, &VexaUIToggle::NormalText);
  LinkTo(go, fields, "HigelightText", t, &VexaUIToggle::HigelightText);
}

void TransitionFactory(GameObject& go, const json& fields) {
  // Both trigger names are read at once while Attach is deferred, so they are in place when it
  // runs.
  auto* t = go.AddComponent<UIToggleTransition>();
  f::Read(go, fields, "selectedTrigger", t->selectedTrigger);
  f::Read(go, fields, "unselectedTrigger", t->unselectedTrigger);
  LinkTo(go, fields, "selectedObj", t, &UIToggleTransition::selectedObj);
  // The toggle and animator may come after this component on the object.
  Then(t, [](UIToggleTransition& x) { x.Attach(); });
}

// {"layers": [{"name", "states": [{"name", "length", "speed", "behaviours": ["VexaAnimBehaviour"]}]}]}
void AnimatorFactory(GameObject& go, const json& fields) {
  auto* a = go.AddComponent<engine::Animator>();
  f::Read(go, fields, "speed", a->speed);
  auto layers = fields.find("layers");
  // Without a layers array the animator keeps its speed but gets no controller. An empty array is
  // different: a controller with no layers is still assigned.
  if (layers == fields.end() || !layers->is_array()) return;
  auto controller = std::make_shared<engine::AnimatorController>(go.name());
  for (const auto& l : *layers) {
    // Entries that are not objects are skipped without a report and take no index: in [{...}, 5,
    // {...}] the last entry becomes layer 1.
    if (!l.is_object()) continue;
    engine::AnimatorLayerDef layer;
    f::Read(go, l, "name", layer.name);
    auto states = l.find("states");
    if (states != l.end() && states->is_array())
      for (const auto& s : *states) {
        if (!s.is_object()) continue;
        engine::AnimatorStateDef state;
        f::Read(go, s, "name", state.name);
        f::Read(go, s, "speed", state.speed);
        // Stands for a state that gives no length. The name is read before this point because the
        // clip is created with it.
        float length = 1.0f;
        f::Read(go, s, "length", length);
        state.motion = std::make_shared<engine::AnimationClip>(state.name, length);
        if (auto hooks = s.find("behaviours"); hooks != s.end() && hooks->is_array())
          for (const auto& h : *hooks) {
            // The type test must precede get, which throws on a value that is not a string. What
            // is stored is a function making a new behaviour on each call, not a shared instance;
            // an unknown entry is reported and the state is kept.
            if (h.is_string() && h.get<std::string>() == "VexaAnimBehaviour")
              state.behaviours.push_back([] { return std::make_shared<VexaAnimBehaviour>(); });
            else
              f::WrongType(go, "behaviours");
          }
        layer.states.push_back(std::move(state));
      }
    controller->layers.push_back(std::move(layer));
  }
  // Assigned last, so the animator receives a controller whose layers are complete. The move
  // leaves the local pointer empty.
  a->set_runtimeAnimatorController(std::move(controller));
}

void ObjectListFactory(GameObject& go, const json& fields) {
  auto* list = go.AddComponent<UIObjectList>();
  auto it = fields.find("List");
  if (it == fields.end() || !it->is_array()) return;
  for (const auto& e : *it) {
    if (!e.is_object()) continue;
    // Taken before emplace_back, so it is the new entry's own position, not its place in the data:
    // in [{a}, 7, {b}] entry b has index 1.
    const size_t index = list->List.size();
    list->List.emplace_back();
    f::Read(go, e, "name", list->List.back().name);
    std::string path;
    f::Read(go, e, "obj", path);
    // An entry without a path stays in the list by name, with no lookup queued.
    if (path.empty()) continue;
    // The lookup keeps an index and not a pointer to the entry, as later emplace_back calls may
    // move the entries in memory. The path is copied for the same reason of lifetime.
    engine::ComponentRegistry::Defer([self = ObjPtr<UIObjectList>(list), owner = ObjPtr<GameObject>(&go), index, path] {
      UIObjectList* l = self.get();
      GameObject* from = owner.get();
      if (!l || !from || index >= l->List.size()) return;
      if (GameObject* target = eui::FindByPath(*from, path))
        l->List[index].obj = ObjPtr<GameObject>(target);
      else
        f::MissingReference(*from, l->List[index].name, path);
    });
  }
  // Both counters start equal to the number of entries kept, skipped ones left out.
  list->Count = list->LastCount = static_cast<int32_t>(list->List.size());
  // Queued after the lookups of the entries; keep this order, as Awake is meant to see the obj
  // fields filled.
  Then(list, [](UIObjectList& l) { l.Awake(); });
}

void SpriteListFactory(GameObject& go, const json& fields) {
  auto* list = go.AddComponent<UISpriteList>();
  auto it = fields.find("List");
  if (it == fields.end() || !it->is_array()) return;
  for (const auto& e : *it) {
    if (!e.is_object()) continue;
    UISpriteElement element;
    f::Read(go, e, "name", element.name);
    std::string path;
    f::Read(go, e, "sprite", path);
    // The cast gives null both for an asset that was not found and for one of another type, so the
    // next line reports either case. The entry is added all the same, without a sprite.
    if (!path.empty()) element.sprite = std::dynamic_pointer_cast<engine::Sprite>(eui::ResolveAsset(path, "Sprite"));
    if (!path.empty() && !element.sprite) f::MissingReference(go, element.name, path);
    list->List.push_back(std::move(element));
  }
  list->Count = list->LastCount = static_cast<int32_t>(list->List.size());
  // Sprites are resolved on the spot, with no deferred links, so Awake can be called directly once
  // the list and its counters are set.
  list->Awake();
}

void SeparateLineFactory(GameObject& go, const json& fields) {
  auto* s = go.AddComponent<UISeparateLineSort>();
  f::Read(go, fields, "count", s->count);
  LinkTo(go, fields, "lineTransform", s, &UISeparateLineSort::lineTransform);
}

void NestPrefabFactory(GameObject& go, const json& fields) {
  auto* n = go.AddComponent<NestPrefab>();
  f::Read(go, fields, "InstantiatePrefab", n->InstantiatePrefab);
  std::string path;
  f::Read(go, fields, "nestPrefab", path);
  // With no path the component stays without a template, and Build is not queued.
  if (path.empty()) return;
  n->nestPrefab = std::dynamic_pointer_cast<engine::GameObjectTemplate>(eui::ResolveAsset(path, "GameObject"));
  if (!n->nestPrefab) return f::MissingReference(go, "nestPrefab", path);
  // Reached only with a resolved template, and after InstantiatePrefab has been read, so Build
  // finds both set.
  Then(n, [](NestPrefab& x) { x.Build(); });
}

void CopySizeFactory(GameObject& go, const json& fields) {
  auto* c = go.AddComponent<CopySize>();
  f::Read(go, fields, "appendWidth", c->appendWidth);
  f::Read(go, fields, "appendHeight", c->appendHeight);
  LinkTo(go, fields, "needCopyRectTransform", c, &CopySize::needCopyRectTransform);
  Then(c, [](CopySize& x) { x.Awake(); });  // the fitter may come after it
}

void SizeFilterFactory(GameObject& go, const json& fields) {
  auto* c = go.AddComponent<Custom_ContentSizeFilter>();
  f::ReadEnum(go, fields, "horizontalFit", {"Unconstrained", "MinSize", "PreferredSize"}, c->horizontalFit);
  f::ReadEnum(go, fields, "verticalFit", {"Unconstrained", "MinSize", "PreferredSize"}, c->verticalFit);
  f::ReadEnum(go, fields, "useType", {"None", "ChatBoxWidth", "CityIconList"}, c->useType);
  f::Read(go, fields, "CITYICONLIST_HEIGHT_OFFSET", c->CITYICONLIST_HEIGHT_OFFSET);
  f::Read(go, fields, "CITYICONLIST_COLUMN_MAX", c->CITYICONLIST_COLUMN_MAX);
  Then(c, [](Custom_ContentSizeFilter& x) { x.Awake(); });  // the grid may come after it
}

// Takes the base type, so both bounding box factories share the reading of these two fields.
void ReadBox(GameObject& go, const json& fields, UI_CalculateBoundingBox& b) {
  f::ReadVec2(go, fields, "StandardValue", b.StandardValue);
  f::ReadEnum(go, fields, "needCalcType", {"Horizontal", "Vertical", "All"}, b.needCalcType);
}

void BoxByChildFactory(GameObject& go, const json& fields) {
  auto* b = go.AddComponent<UI_AutoCalculateBoundingBoxByChild>();
  ReadBox(go, fields, *b);
  f::Read(go, fields, "H_Boder", b->H_Boder);
  f::Read(go, fields, "V_Boder", b->V_Boder);
  f::Read(go, fields, "CellSpace", b->CellSpace);
  LinkEach(go, fields, "needCalcRectList", b, &UI_AutoCalculateBoundingBoxByChild::needCalcRectList);
  LinkEach(go, fields, "changesRectList", b, &UI_AutoCalculateBoundingBoxByChild::changesRectList);
  // Subscribe is deferred because the two rect lists hold empty slots until their links resolve.
  Then(b, [](UI_AutoCalculateBoundingBoxByChild& x) { x.Subscribe(); });
}

void BoxFactory(GameObject& go, const json& fields) {
  auto* b = go.AddComponent<UI_AutoCalculateBoundingBox>();
  ReadBox(go, fields, *b);
  f::Read(go, fields, "BottomAlign", b->BottomAlign);
}

void ScaleFactory(GameObject& go, const json& fields) {
  // The component is added while the arguments are evaluated, so it exists even when localScaler
  // is absent or malformed; it then keeps its default scale.
  ReadVec3(go, fields, "localScaler", go.AddComponent<UIEffectAutoModifyScale>()->localScaler);
}

void SceneImageFactory(GameObject& go, const json& fields) {
  auto* s = go.AddComponent<VexaUISceneImage>();
  f::Read(go, fields, "theShd", s->theShd);
  LinkTo(go, fields, "image", s, &VexaUISceneImage::image);
  LinkTo(go, fields, "camera", s, &VexaUISceneImage::camera);
}

}  // namespace

// The factories are local to this file and reachable only through the names registered here. Those
// strings are what screen data must use, so changing one cuts off the data that names it.
void RegisterSmallComponents() {
  using engine::ComponentRegistry;
  ComponentRegistry::Register("DragImage", &DragFactory);
  ComponentRegistry::Register("DropImage", &DropFactory);
  ComponentRegistry::Register("VexaUIToggle", &UIToggleFactory);
  ComponentRegistry::Register("UIToggleTransition", &TransitionFactory);
  ComponentRegistry::Register("Animator", &AnimatorFactory);
  ComponentRegistry::Register("UIObjectList", &ObjectListFactory);
  ComponentRegistry::Register("UISpriteList", &SpriteListFactory);
  ComponentRegistry::Register("UISeparateLineSort", &SeparateLineFactory);
  ComponentRegistry::Register("NestPrefab", &NestPrefabFactory);
  ComponentRegistry::Register("CopySize", &CopySizeFactory);
  ComponentRegistry::Register("Custom_ContentSizeFilter", &SizeFilterFactory);
  ComponentRegistry::Register("UI_AutoCalculateBoundingBoxByChild", &BoxByChildFactory);
  ComponentRegistry::Register("UI_AutoCalculateBoundingBox", &BoxFactory);
  ComponentRegistry::Register("UIEffectAutoModifyScale", &ScaleFactory);
  ComponentRegistry::Register("VexaUISceneImage", &SceneImageFactory);
  // This component has no fields to read, so the lambda only adds it and ignores the data.
  ComponentRegistry::Register("RawImageAspectRatio",
                              [](GameObject& go, const json&) { go.AddComponent<RawImageAspectRatio>(); });
}

}  // namespace vexa::ui
