/*
 * Builds interface components from the JSON fields of a stored template. Factories maps a type
 * name to a function that adds the component to an object and reads its fields over the defaults;
 * FindInterfaceComponentFactory is the way in. Plain values are set at once, while references, and
 * values that depend on them, are queued with ComponentRegistry::Defer until the object tree
 * exists. Queued work holds its component through an ObjPtr and checks it again before use.
 * References are resolved by FindByPath, which tries the object itself and then climbs through its
 * ancestors.
 */
#include "engine/ui/UIComponents.h"

#include <initializer_list>
#include <nlohmann/json.hpp>
#include <string_view>
#include <unordered_map>

#include "engine/Log.h"
#include "engine/ui/EventSystem.h"
#include "engine/ui/Layout.h"
#include "engine/ui/RecyclingListView.h"
#include "engine/ui/Widgets.h"

namespace vexa::engine::ui {

namespace {

using nlohmann::json;
using Factory = ComponentRegistry::Factory;
using namespace fields;

// ReadEnum turns the position in this list into the enum value, so the order has to match the
// enums it is used with: "MiddleCenter" becomes 4. Layout groups and texts both read their
// alignment with it.
constexpr std::initializer_list<const char*> kAnchors = {"UpperLeft",  "UpperCenter",  "UpperRight",
                                                         "MiddleLeft", "MiddleCenter", "MiddleRight",
                                                         "LowerLeft",  "LowerCenter",  "LowerRight"};

void ReadGraphic(GameObject& go, const json& f, Graphic& g) {
  ReadColor(go, f, "color", g.color);
  Read(go, f, "raycastTarget", g.raycastTarget);
  Read(go, f, "material", g.materialPath);
  // Read into a local because the state is changed through a setter, which is called only to
  // switch the graphic off; a missing field leaves the component as it was created.
  bool enabled = true;
  Read(go, f, "enabled", enabled);
  if (!enabled) g.set_enabled(false);
}

void ReadSelectable(GameObject& go, const json& f, Selectable& s) {
  bool interactable = true;
  Read(go, f, "interactable", interactable);
  s.set_interactable(interactable);
  // Colours sit in a nested object, and one that is left out keeps its default. A "colors" value
  // that is not an object is passed over without a warning.
  if (auto it = f.find("colors"); it != f.end() && it->is_object()) {
    ReadColor(go, *it, "normalColor", s.colors.normalColor);
    ReadColor(go, *it, "highlightedColor", s.colors.highlightedColor);
    ReadColor(go, *it, "pressedColor", s.colors.pressedColor);
    ReadColor(go, *it, "disabledColor", s.colors.disabledColor);
  }
  // The link runs later, when the component may already be destroyed, so the callback captures an
  // ObjPtr instead of the raw pointer and tests it before writing.
  const ObjPtr<Selectable> self(&s);
  Link<Graphic>(go, f, "targetGraphic", [self](Graphic* g) {
    if (Selectable* sel = self.get()) sel->targetGraphic = ObjPtr<Graphic>(g);
  });
}

// Accepts either one number for the four sides or an object naming them. A padding of 8 sets 8
// everywhere, while {"left": 4} changes the left side and leaves the other three alone.
void ReadPadding(const GameObject& go, const json& f, RectOffset& p) {
  auto it = f.find("padding");
  if (it == f.end() || it->is_null()) return;
  if (it->is_number()) {
    p.left = p.right = p.top = p.bottom = it->get<int32_t>();
    return;
  }
  if (!it->is_object()) return WrongType(go, "padding");
  Read(go, *it, "left", p.left);
  Read(go, *it, "right", p.right);
  Read(go, *it, "top", p.top);
  Read(go, *it, "bottom", p.bottom);
}

void ReadLayoutGroup(GameObject& go, const json& f, LayoutGroup& g) {
  ReadPadding(go, f, g.padding);
  ReadEnum(go, f, "childAlignment", kAnchors, g.childAlignment);
}

// Takes the common base class, so the horizontal and the vertical group factories share one reader
// and accept the same fields.
void ReadLine(GameObject& go, const json& f, HorizontalOrVerticalLayoutGroup& g) {
  ReadLayoutGroup(go, f, g);
  Read(go, f, "spacing", g.spacing);
  Read(go, f, "childForceExpandWidth", g.childForceExpandWidth);
  Read(go, f, "childForceExpandHeight", g.childForceExpandHeight);
  Read(go, f, "childControlWidth", g.childControlWidth);
  Read(go, f, "childControlHeight", g.childControlHeight);
  Read(go, f, "reverseArrangement", g.reverseArrangement);
}

// The table is built on the first call and is constant from then on, so pointers to its entries
// stay valid; FindInterfaceComponentFactory hands such pointers out. A new component type needs an
// entry here to be found.
const std::unordered_map<std::string, Factory>& Factories() {
  static const std::unordered_map<std::string, Factory> factories = {
      {"Canvas",
       [](GameObject& go, const json& f) {
         auto* c = go.AddComponent<Canvas>();
         // The names follow the numeric order of the enum, as in the other inline lists below.
         // Inserting a name in the middle would shift the meaning of those after it, and of
         // numbers stored in templates.
         ReadEnum(go, f, "renderMode", {"ScreenSpaceOverlay", "ScreenSpaceCamera", "WorldSpace"}, c->renderMode);
         Read(go, f, "sortingOrder", c->sortingOrder);
         Read(go, f, "overrideSorting", c->overrideSorting);
         Read(go, f, "pixelPerfect", c->pixelPerfect);
         Read(go, f, "referencePixelsPerUnit", c->referencePixelsPerUnit);
       }},
      {"CanvasScaler",
       [](GameObject& go, const json& f) {
         auto* s = go.AddComponent<CanvasScaler>();
         ReadEnum(go, f, "uiScaleMode", {"ConstantPixelSize", "ScaleWithScreenSize", "ConstantPhysicalSize"},
                  s->uiScaleMode);
         Read(go, f, "scaleFactor", s->scaleFactor);
         ReadVec2(go, f, "referenceResolution", s->referenceResolution);
         ReadEnum(go, f, "screenMatchMode", {"MatchWidthOrHeight", "Expand", "Shrink"}, s->screenMatchMode);
         Read(go, f, "matchWidthOrHeight", s->matchWidthOrHeight);
         Read(go, f, "referencePixelsPerUnit", s->referencePixelsPerUnit);
         Read(go, f, "defaultSpriteDPI", s->defaultSpriteDPI);
       }},
      {"CanvasGroup",
       [](GameObject& go, const json& f) {
         auto* g = go.AddComponent<CanvasGroup>();
         Read(go, f, "alpha", g->alpha);
         Read(go, f, "interactable", g->interactable);
         Read(go, f, "blocksRaycasts", g->blocksRaycasts);
         Read(go, f, "ignoreParentGroups", g->ignoreParentGroups);
       }},
      {"GraphicRaycaster", [](GameObject& go, const json&) { go.AddComponent<GraphicRaycaster>(); }},
      {"Image",
       [](GameObject& go, const json& f) {
         auto* i = go.AddComponent<Image>();
         ReadGraphic(go, f, *i);
         Read(go, f, "sprite", i->spritePath);
         // "type" names the component in a template, so the image kind has its own key.
         ReadEnum(go, f, "imageType", {"Simple", "Sliced", "Tiled", "Filled"}, i->type);
         ReadEnum(go, f, "fillMethod", {"Horizontal", "Vertical", "Radial90", "Radial180", "Radial360"}, i->fillMethod);
         Read(go, f, "fillOrigin", i->fillOrigin);
         // Goes through the setter rather than straight into a field, so an image without
         // "fillAmount" is explicitly given 1.
         float fill = 1.0f;
         Read(go, f, "fillAmount", fill);
         i->set_fillAmount(fill);
         Read(go, f, "fillClockwise", i->fillClockwise);
         Read(go, f, "fillCenter", i->fillCenter);
         Read(go, f, "preserveAspect", i->preserveAspect);
         // Starts from the component's current border, since ReadVec4 writes nothing unless it
         // finds exactly four numbers. A missing or malformed field therefore puts the same border
         // back.
         float border[4] = {i->border.x, i->border.y, i->border.z, i->border.w};
         ReadVec4(go, f, "border", border);
         i->border = {border[0], border[1], border[2], border[3]};
         Read(go, f, "pixelsPerUnitMultiplier", i->pixelsPerUnitMultiplier);
       }},
      {"RawImage",
       [](GameObject& go, const json& f) {
         auto* r = go.AddComponent<RawImage>();
         ReadGraphic(go, f, *r);
         Read(go, f, "texture", r->texturePath);
         // Order in the template is x, y, width, height. As with the image border, the current
         // values are loaded first so that a bad field changes nothing.
         float uv[4] = {r->uvRect.x, r->uvRect.y, r->uvRect.width, r->uvRect.height};
         ReadVec4(go, f, "uvRect", uv);
         r->uvRect = {uv[0], uv[1], uv[2], uv[3]};
       }},
      {"Text", [](GameObject& go, const json& f) { ReadText(go, f, *go.AddComponent<Text>()); }},
      {"Button",
       [](GameObject& go, const json& f) {
         auto* b = go.AddComponent<Button>();
         ReadSelectable(go, f, *b);
       }},
      {"Toggle",
       [](GameObject& go, const json& f) {
         auto* t = go.AddComponent<Toggle>();
         ReadSelectable(go, f, *t);
         bool on = false;
         Read(go, f, "isOn", on);
         const ObjPtr<Toggle> self(t);
         Link<Graphic>(go, f, "graphic", [self](Graphic* g) {
           if (Toggle* x = self.get()) x->graphic = ObjPtr<Graphic>(g);
         });
         // Joins through set_group instead of assigning a member as for the graphic, so the group
         // change passes through the toggle's own code.
         Link<ToggleGroup>(go, f, "group", [self](ToggleGroup* g) {
           if (Toggle* x = self.get()) x->set_group(g);
         });
         // The graphic and the group are filled in by deferred links, so neither is there yet at
         // this point. The starting state is therefore queued as well, behind them, with `on`
         // copied because this function will have returned by then.
         ComponentRegistry::Defer([self, on] {
           if (Toggle* x = self.get()) x->SetIsOnWithoutNotify(on);
         });
       }},
      {"ToggleGroup",
       [](GameObject& go, const json& f) {
         auto* g = go.AddComponent<ToggleGroup>();
         Read(go, f, "allowSwitchOff", g->allowSwitchOff);
       }},
      {"Slider",
       [](GameObject& go, const json& f) {
         auto* s = go.AddComponent<Slider>();
         ReadSelectable(go, f, *s);
         ReadEnum(go, f, "direction", {"LeftToRight", "RightToLeft", "BottomToTop", "TopToBottom"}, s->direction);
         // These locals are the fallbacks: a slider without the fields gets the range 0 to 1,
         // fractional values and a value of 0. They are passed to the setters in any case,
         // replacing whatever the component started with.
         float mn = 0, mx = 1, value = 0;
         bool whole = false;
         Read(go, f, "minValue", mn);
         Read(go, f, "maxValue", mx);
         Read(go, f, "wholeNumbers", whole);
         Read(go, f, "value", value);
         // The range and the whole number setting are applied at once, ahead of the queued value,
         // so that the value meets the final range and not the default one.
         s->set_minValue(mn);
         s->set_maxValue(mx);
         s->set_wholeNumbers(whole);
         const ObjPtr<Slider> self(s);
         Link<RectTransform>(go, f, "fillRect", [self](RectTransform* r) {
           if (Slider* x = self.get()) x->fillRect = ObjPtr<RectTransform>(r);
         });
         Link<RectTransform>(go, f, "handleRect", [self](RectTransform* r) {
           if (Slider* x = self.get()) x->handleRect = ObjPtr<RectTransform>(r);
         });
         // The value is set and the visuals updated in one queued step, because fillRect and
         // handleRect are linked by deferred callbacks too. Calling UpdateVisuals here directly
         // would find both unset.
         ComponentRegistry::Defer([self, value] {
           if (Slider* x = self.get()) {
             x->SetValueWithoutNotify(value);
             x->UpdateVisuals();
           }
         });
       }},
      {"ScrollRect",
       [](GameObject& go, const json& f) {
         auto* s = go.AddComponent<ScrollRect>();
         Read(go, f, "horizontal", s->horizontal);
         Read(go, f, "vertical", s->vertical);
         ReadEnum(go, f, "movementType", {"Unrestricted", "Elastic", "Clamped"}, s->movementType);
         Read(go, f, "elasticity", s->elasticity);
         Read(go, f, "inertia", s->inertia);
         Read(go, f, "decelerationRate", s->decelerationRate);
         Read(go, f, "scrollSensitivity", s->scrollSensitivity);
         const ObjPtr<ScrollRect> self(s);
         // An absent "content" queues nothing and leaves the pointer as it is. A path that leads
         // nowhere, or to an object without a RectTransform, logs a warning and also leaves it.
         Link<RectTransform>(go, f, "content", [self](RectTransform* r) {
           if (ScrollRect* x = self.get()) x->content = ObjPtr<RectTransform>(r);
         });
         Link<RectTransform>(go, f, "viewport", [self](RectTransform* r) {
           if (ScrollRect* x = self.get()) x->viewport = ObjPtr<RectTransform>(r);
         });
       }},
      {"InputField",
       [](GameObject& go, const json& f) {
         auto* i = go.AddComponent<InputField>();
         ReadSelectable(go, f, *i);
         Read(go, f, "characterLimit", i->characterLimit);
         Read(go, f, "readOnly", i->readOnly);
         std::string text;
         Read(go, f, "text", text);
         const ObjPtr<InputField> self(i);
         Link<Text>(go, f, "textComponent", [self](Text* t) {
           if (InputField* x = self.get()) x->textComponent = ObjPtr<Text>(t);
         });
         Link<Graphic>(go, f, "placeholder", [self](Graphic* g) {
           if (InputField* x = self.get()) x->placeholder = ObjPtr<Graphic>(g);
         });
         // The text component and placeholder are not linked yet, so the initial text waits in the
         // same queue. The string is captured by copy, as the local ends with this function.
         ComponentRegistry::Defer([self, text] {
           if (InputField* x = self.get()) x->SetTextWithoutNotify(text);
         });
       }},
      {"Dropdown",
       [](GameObject& go, const json& f) {
         auto* d = go.AddComponent<Dropdown>();
         ReadSelectable(go, f, *d);
         // Entries that are not strings are dropped silently, and those after them move up: ["A",
         // 3, "B"] gives two options, with "B" at index 1. Options are filled in immediately, so
         // they exist before the queued value is applied.
         if (auto it = f.find("options"); it != f.end() && it->is_array())
           for (const auto& o : *it)
             if (o.is_string()) d->options.push_back({o.get<std::string>(), nullptr});
         int32_t value = 0;
         Read(go, f, "value", value);
         const ObjPtr<Dropdown> self(d);
         Link<Text>(go, f, "captionText", [self](Text* t) {
           if (Dropdown* x = self.get()) x->captionText = ObjPtr<Text>(t);
         });
         Link<Image>(go, f, "captionImage", [self](Image* i) {
           if (Dropdown* x = self.get()) x->captionImage = ObjPtr<Image>(i);
         });
         // Deferred because the caption text and image are resolved by the links queued just
         // above.
         ComponentRegistry::Defer([self, value] {
           if (Dropdown* x = self.get()) x->SetValueWithoutNotify(value);
         });
       }},
      {"HorizontalLayoutGroup",
       [](GameObject& go, const json& f) { ReadLine(go, f, *go.AddComponent<HorizontalLayoutGroup>()); }},
      {"VerticalLayoutGroup",
       [](GameObject& go, const json& f) { ReadLine(go, f, *go.AddComponent<VerticalLayoutGroup>()); }},
      {"GridLayoutGroup",
       [](GameObject& go, const json& f) {
         auto* g = go.AddComponent<GridLayoutGroup>();
         ReadLayoutGroup(go, f, *g);
         ReadEnum(go, f, "startCorner", {"UpperLeft", "UpperRight", "LowerLeft", "LowerRight"}, g->startCorner);
         ReadEnum(go, f, "startAxis", {"Horizontal", "Vertical"}, g->startAxis);
         ReadVec2(go, f, "cellSize", g->cellSize);
         // Spacing is a pair here, one number per axis, unlike the single number of the line
         // groups; that is why the grid does not use ReadLine. A lone number is reported as a
         // wrong type and the default stays.
         ReadVec2(go, f, "spacing", g->spacing);
         ReadEnum(go, f, "constraint", {"Flexible", "FixedColumnCount", "FixedRowCount"}, g->constraint);
         Read(go, f, "constraintCount", g->constraintCount);
       }},
      {"RecyclingListView",
       [](GameObject& go, const json& f) {
         // A template supplies just the direction and the spacing. The data source is a plain
         // pointer with no serialized form, so code has to assign it once the list exists.
         auto* l = go.AddComponent<RecyclingListView>();
         ReadEnum(go, f, "scrollDirection", {"Vertical", "Horizontal"}, l->scrollDirection);
         Read(go, f, "spacing", l->spacing);
       }},
      {"RecyclingCellView", [](GameObject& go, const json&) { go.AddComponent<RecyclingCellView>(); }},
      {"ContentSizeFitter",
       [](GameObject& go, const json& f) {
         auto* c = go.AddComponent<ContentSizeFitter>();
         ReadEnum(go, f, "horizontalFit", {"Unconstrained", "MinSize", "PreferredSize"}, c->horizontalFit);
         ReadEnum(go, f, "verticalFit", {"Unconstrained", "MinSize", "PreferredSize"}, c->verticalFit);
       }},
      {"LayoutElement",
       [](GameObject& go, const json& f) {
         auto* e = go.AddComponent<LayoutElement>();
         Read(go, f, "ignoreLayout", e->ignoreLayout);
         Read(go, f, "minWidth", e->minWidth);
         Read(go, f, "minHeight", e->minHeight);
         Read(go, f, "preferredWidth", e->preferredWidth);
         Read(go, f, "preferredHeight", e->preferredHeight);
         Read(go, f, "flexibleWidth", e->flexibleWidth);
         Read(go, f, "flexibleHeight", e->flexibleHeight);
       }},
      {"Mask",
       [](GameObject& go, const json& f) {
         auto* m = go.AddComponent<Mask>();
         Read(go, f, "showMaskGraphic", m->showMaskGraphic);
       }},
      {"RectMask2D", [](GameObject& go, const json&) { go.AddComponent<RectMask2D>(); }},
      {"EventTrigger", [](GameObject& go, const json&) { go.AddComponent<EventTrigger>(); }},
  };
  return factories;
}

// Follows a path one name at a time from `from`, without trying other starting points. From a
// label, "../Row/Icon" goes to its parent, then to the parent's child Row, then to Icon. Returns
// nullptr as soon as a step fails, and `from` itself for an empty path.
GameObject* FindBelow(GameObject& from, std::string_view path) {
  GameObject* at = &from;
  while (!path.empty() && at) {
    const size_t slash = path.find('/');
    const std::string_view part = path.substr(0, slash);
    // Drops the part just taken together with its slash: "Viewport/Content" leaves "Content", and
    // the last part leaves an empty view, which ends the loop.
    path = slash == std::string_view::npos ? std::string_view() : path.substr(slash + 1);
    // Empty parts and "." stay on the same object, so "A//B" and "./A/B" lead to the same place as
    // "A/B".
    if (part.empty() || part == ".") continue;
    // Going above a root object makes `at` null, which ends the loop and reports a miss.
    if (part == "..") {
      Transform* up = at->transform()->parent();
      at = up ? up->gameObject() : nullptr;
      continue;
    }
    Transform* child = at->transform()->Find(std::string(part));
    at = child ? child->gameObject() : nullptr;
  }
  return at;
}

}  // namespace

namespace fields {
void ReadText(GameObject& go, const json& f, Text& t) {
  ReadGraphic(go, f, t);
  // A reference, so the reads below write straight into the component's settings.
  TextSettings& s = t.settings;
  Read(go, f, "fontSize", s.fontSize);
  ReadEnum(go, f, "fontStyle", {"Normal", "Bold", "Italic", "BoldAndItalic"}, s.fontStyle);
  Read(go, f, "lineSpacing", s.lineSpacing);
  Read(go, f, "richText", s.richText);
  ReadEnum(go, f, "alignment", kAnchors, s.alignment);
  ReadEnum(go, f, "horizontalOverflow", {"Wrap", "Overflow"}, s.horizontalOverflow);
  ReadEnum(go, f, "verticalOverflow", {"Truncate", "Overflow"}, s.verticalOverflow);
  Read(go, f, "resizeTextForBestFit", s.resizeTextForBestFit);
  Read(go, f, "resizeTextMinSize", s.resizeTextMinSize);
  Read(go, f, "resizeTextMaxSize", s.resizeTextMaxSize);
  // Last, so a text that reads its settings when given one sees them.
  std::string text;
  Read(go, f, "text", text);
  t.set_text(std::move(text));
}

// Only logs. The readers return straight after calling it, without touching their output, which is
// how a badly typed field keeps its default.
void WrongType(const GameObject& go, const char* key) {
  Log::Warning("The interface field \"" + std::string(key) + "\" on \"" + go.name() + "\" has the wrong type.");
}
// Covers two cases that Link does not tell apart: no object at the path, or an object there that
// lacks the wanted component.
void MissingReference(const GameObject& go, const std::string& field, const std::string& path) {
  Log::Warning("The interface reference \"" + field + "\" = \"" + path + "\" on \"" + go.name() + "\" finds nothing.");
}
}  // namespace fields

// The returned pointer refers into the static table, so callers neither own it nor need to copy
// it. An unknown name gives nullptr without logging.
const ComponentRegistry::Factory* FindInterfaceComponentFactory(const std::string& typeName) {
  auto it = Factories().find(typeName);
  return it == Factories().end() ? nullptr : &it->second;
}

// Tries the whole path from the object, then from its parent, and so on up to the root, returning
// the first hit. The nearest match wins: with a "Title" below both the parent and the grandparent,
// the parent's is chosen. A leading ".." is retried in the same way, so "../Title" can also match
// higher up than the direct parent.
GameObject* FindByPath(GameObject& from, const std::string& path) {
  for (GameObject* g = &from; g;) {
    if (GameObject* hit = FindBelow(*g, path)) return hit;
    Transform* p = g->transform()->parent();
    g = p ? p->gameObject() : nullptr;
  }
  return nullptr;
}

}  // namespace vexa::engine::ui
