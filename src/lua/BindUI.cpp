// The interface for scripts: the engine's widgets, canvases and layout, the screen, touches and
// the event system's pointer data, and the screen classes (root, facade, trigger, block panel and
// the helpers).
#include <cstdio>

#include "engine/ui/EventSystem.h"
#include "engine/ui/Input.h"
#include "engine/ui/Layout.h"
#include "engine/ui/UIRenderer.h"
#include "engine/ui/Widgets.h"
#include "lua/BindEvents.h"
#include "lua/LuaBinder.h"
#include "ui/InterfaceRoot.h"
#include "ui/InterfaceUtilities.h"
#include "ui/UIBlockPanel.h"
#include "ui/UIEventTrigger.h"
#include "ui/UIFacade.h"

namespace vexa::lua::bind {
// Exposes the user interface layer to scripts: value types, input, events, widgets, layout and the
// game's own screen classes. Most members are bound straight from the C++ classes; the free
// functions here step in where a member is nested, overloaded, needs a check, or has a second
// field to keep in step. BindUI then registers everything in one pass, with base classes ahead of
// the classes that derive from them. Image and RawImage share a pattern in which a direct
// assignment clears the stored path and a read first runs the active accessor.
template <>
struct IsValueType<engine::ui::Color> : std::true_type {};
// Like the other trait specializations here, this must come before anything instantiates the
// binder for Rect; a later specialization would make the program ill-formed.
template <>
struct IsValueType<engine::Rect> : std::true_type {};
// Touch describes one finger at one moment, so it is marked as a value alongside Color and Rect,
// unlike the widgets, which are reached by pointer.
template <>
struct IsValueType<engine::ui::Touch> : std::true_type {};
}  // namespace vexa::lua::bind

namespace vexa::lua {

namespace {

namespace eui = engine::ui;
using engine::Rect;
using eui::Color;

// ---- values ----

Color NewColor3(float r, float g, float b) {
  // Alpha defaults to 1, so New(1, 0, 0) gives the same opaque red as New(1, 0, 0, 1).
  return {r, g, b, 1.0f};
}
Color NewColor4(float r, float g, float b, float a) {
  // Channels are stored as given, with no clamping, so values below 0 or above 1 pass through.
  return {r, g, b, a};
}
// The channels are template arguments so that each named colour becomes its own function, whose
// address can be given to StaticProperty. They are ints, so only whole channel values can be
// expressed, which is enough for colours such as Named<1, 0, 0, 1> for red.
template <int R, int G, int B, int A>
Color Named() {
  // Builds a new Color on each call, so there is no shared constant behind white or black that a
  // script could alter.
  return {static_cast<float>(R), static_cast<float>(G), static_cast<float>(B), static_cast<float>(A)};
}
// Bound as __eq, because without it Lua compares two separate userdata by identity, and two
// colours with the same channels would count as different.
bool ColorEq(const Color& a, const Color& b) {
  return a == b;
}
std::string ColorToString(const Color& c) {
  // An opaque red prints as RGBA(1.000, 0.000, 0.000, 1.000), which is 32 characters, so ordinary
  // channels fit easily in 96 bytes.
  char buf[96];
  // snprintf is bounded by the buffer size and terminates the text, so extremely large channels
  // are cut short instead of overrunning it. Rounding to three decimals means colours that differ
  // slightly can print alike: 0.5001 and 0.5004 both show as 0.500.
  std::snprintf(buf, sizeof buf, "RGBA(%.3f, %.3f, %.3f, %.3f)", c.r, c.g, c.b, c.a);
  return buf;
}
Rect NewRect(float x, float y, float w, float h) {
  // The third and fourth values are a width and a height, not a far corner: a rectangle from 10 to
  // 30 across is x = 10 and w = 20.
  return {x, y, w, h};
}

// ---- graphics ----

void SetSprite(eui::Image* i, engine::SpritePtr s) {
  // Takes the pointer by value and moves it in; a null sprite is stored like any other and leaves
  // the image with no sprite.
  i->sprite = std::move(s);
  // Without this, the image would still carry the path of an earlier sprite beside the one just
  // assigned, and the two would disagree.
  i->spritePath.clear();
}
engine::SpritePtr GetSprite(eui::Image* i) {
  // Called for its effect and not its result: it has to run before the read below, so that the
  // script sees the field as activeSprite() leaves it.
  i->activeSprite();
  return i->sprite;
}
// Pairs a plain field read with the class's own set_fillAmount in the registration, so script
// writes go through the setter and not straight to the field.
float FillAmount(eui::Image* i) {
  return i->fillAmount;
}
engine::Texture2DPtr GetTexture(eui::RawImage* r) {
  // Same order as in GetSprite: the accessor runs first, its result is dropped, and only then is
  // the field read.
  r->activeTexture();
  return r->texture;
}
void SetTexture(eui::RawImage* r, engine::Texture2DPtr t) {
  r->texture = std::move(t);
  // The path is dropped for the same reason as in SetSprite, so that a texture assigned by a
  // script is not accompanied by a path naming another one.
  r->texturePath.clear();
}

// Generates a getter and a setter for one member of Text's settings. A pointer to member cannot
// reach into a nested object, so these members cannot be bound with Field directly. For example,
// fontSize yields Text_fontSize and SetText_fontSize, whose names the registration of Text spells
// out.
#define VEXA_TEXT_SETTING(Type, name)         \
  Type Text_##name(eui::Text* t) {            \
    return t->settings.name;                  \
  }                                           \
  void SetText_##name(eui::Text* t, Type v) { \
    t->settings.name = v;                     \
  }
// The type must match the setting, since the setter assigns it unchecked and unconverted for
// same-typed values. Adding a setting takes a line here and a Property line under Text; one
// without the other either does not compile or stays unseen by scripts.
VEXA_TEXT_SETTING(int32_t, fontSize)
VEXA_TEXT_SETTING(eui::FontStyle, fontStyle)
VEXA_TEXT_SETTING(float, lineSpacing)
VEXA_TEXT_SETTING(bool, richText)
VEXA_TEXT_SETTING(eui::TextAnchor, alignment)
VEXA_TEXT_SETTING(eui::HorizontalWrapMode, horizontalOverflow)
VEXA_TEXT_SETTING(eui::VerticalWrapMode, verticalOverflow)
VEXA_TEXT_SETTING(bool, resizeTextForBestFit)
VEXA_TEXT_SETTING(int32_t, resizeTextMinSize)
VEXA_TEXT_SETTING(int32_t, resizeTextMaxSize)
#undef VEXA_TEXT_SETTING

int32_t OptionCount(eui::Dropdown* d) {
  // Narrowed to int32_t so that it compares with the signed index in OptionText without mixing
  // signedness.
  return static_cast<int32_t>(d->options.size());
}
// Indices count from zero, unlike the usual Lua sequence: with three options, 0 to 2 are accepted
// while -1 and 3 throw. With no options, every index throws.
std::string OptionText(eui::Dropdown* d, int32_t index) {
  // The negative test matters because the cast below would turn -1 into a huge unsigned index.
  if (index < 0 || index >= OptionCount(d)) throw ArgumentOutOfRangeException("index");
  // The text is returned as a copy, so it stays valid for the script after the options are cleared
  // or replaced.
  return d->options[static_cast<size_t>(index)].text;
}

// ---- pointer data ----

engine::GameObject* PointerEnter(eui::PointerEventData* d) {
  return d->enterObject();
}
engine::GameObject* PointerPress(eui::PointerEventData* d) {
  return d->pressObject();
}
engine::GameObject* PointerDrag(eui::PointerEventData* d) {
  return d->dragObject();
}
engine::GameObject* PointerCurrentRaycast(eui::PointerEventData* d) {
  return d->currentRaycastObject();
}

// Lets a script attach a handler without building an Entry itself. Each call appends a separate
// entry, even for an event id that is already present, so adding two PointerDown handlers leaves
// two entries in triggers.
void TriggerAddListener(eui::EventTrigger* t, eui::EventTriggerType id, eui::EventTrigger::TriggerEvent::Listener fn) {
  eui::EventTrigger::Entry e;
  e.eventID = id;
  // Relies on a default-constructed Entry already holding a callback object, since nothing here
  // creates one. The listener goes in before the entry is moved into the list, after which e must
  // not be used.
  e.callback->AddListener(std::move(fn));
  t->triggers.push_back(std::move(e));
}

// IsPointerOverGameObject is asked in two ways, with and without a pointer id. Two functions with
// fixed parameters give the binder one address for each form.
bool OverAny(eui::EventSystem* es) {
  return es->IsPointerOverGameObject();
}
// The id is passed on unchanged; scripts can take it from the pointerId of the event data they
// receive.
bool OverPointer(eui::EventSystem* es, int32_t id) {
  return es->IsPointerOverGameObject(id);
}

// ---- screen classes ----

void DestroyChildrenOfObject(engine::GameObject* go) {
  // Overload resolution picks the GameObject version here and the Transform version in the next
  // function; scripts see both under the single name DestroyChildren.
  ui::SceneObjectExtension::DestroyChildren(go);
}
void DestroyChildrenOfTransform(engine::Transform* t) {
  ui::SceneObjectExtension::DestroyChildren(t);
}
std::shared_ptr<ui::UIElement> NewElement() {
  // Created as a shared_ptr so that the script and any C++ holder can share ownership; no name or
  // type is supplied, and both fields can be filled in later.
  return std::make_shared<ui::UIElement>();
}
std::shared_ptr<ui::UIElement> NewNamedElement(const std::string& name, ui::UIElement::ElementType type) {
  return std::make_shared<ui::UIElement>(name, type);
}
engine::Object* ElementReference(ui::UIElement* e) {
  // Gives out the pointer itself and not its holder, so reading the property does not make the
  // script an owner of the referenced object.
  return e->reference.get();
}

}  // namespace

// Registration runs from the general to the specific: event types before widgets, Graphic before
// Image and Text, Selectable before Button and the other controls, EventTrigger before
// UIEventTrigger. Keep a new class below the class it names in Base.
void BindUI(bind::Registrar& reg) {
  using eui::Canvas;
  using eui::Graphic;

  // New picks between three and four channels. The named colours have getters only, and each read
  // goes through Named, so scripts cannot redefine white for others.
  reg.Class<Color>("Color")
      .Static<&NewColor3, &NewColor4>("New")
      .Field<&Color::r>("r")
      .Field<&Color::g>("g")
      .Field<&Color::b>("b")
      .Field<&Color::a>("a")
      .StaticProperty<&Named<1, 1, 1, 1>>("white")
      .StaticProperty<&Named<0, 0, 0, 1>>("black")
      .StaticProperty<&Named<1, 0, 0, 1>>("red")
      .StaticProperty<&Named<0, 1, 0, 1>>("green")
      .StaticProperty<&Named<0, 0, 1, 1>>("blue")
      .StaticProperty<&Named<0, 0, 0, 0>>("clear")
      .Meta<&ColorEq>("__eq")
      .Meta<&ColorToString>("__tostring");
  // The type has no __eq or __tostring here, unlike Color, so scripts that compare rectangles
  // should compare the fields.
  reg.Class<Rect>("Rect")
      .Static<&NewRect>("New")
      .Field<&Rect::x>("x")
      .Field<&Rect::y>("y")
      .Field<&Rect::width>("width")
      .Field<&Rect::height>("height")
      .Method<&Rect::Contains>("Contains");

  // Cameras are bound with the engine's 3D side (BindEngine3D.cpp).

  // Screen and input.
  reg.Enum<eui::ScreenOrientation>("ScreenOrientation",
                                   {{"Portrait", eui::ScreenOrientation::Portrait},
                                    {"PortraitUpsideDown", eui::ScreenOrientation::PortraitUpsideDown},
                                    {"LandscapeLeft", eui::ScreenOrientation::LandscapeLeft},
                                    {"LandscapeRight", eui::ScreenOrientation::LandscapeRight},
                                    {"AutoRotation", eui::ScreenOrientation::AutoRotation}});
  // Not interchangeable with ScreenOrientation, although four names are shared: this one adds
  // Unknown, FaceUp and FaceDown and has no AutoRotation. A device value must be mapped by name
  // before it is assigned to Screen.orientation.
  reg.Enum<eui::DeviceOrientation>("DeviceOrientation",
                                   {{"Unknown", eui::DeviceOrientation::Unknown},
                                    {"Portrait", eui::DeviceOrientation::Portrait},
                                    {"PortraitUpsideDown", eui::DeviceOrientation::PortraitUpsideDown},
                                    {"LandscapeLeft", eui::DeviceOrientation::LandscapeLeft},
                                    {"LandscapeRight", eui::DeviceOrientation::LandscapeRight},
                                    {"FaceUp", eui::DeviceOrientation::FaceUp},
                                    {"FaceDown", eui::DeviceOrientation::FaceDown}});
  // Only orientation has a setter; size, density and safe area are readings. Capture is taken from
  // a different class, ScreenCapture, and placed here under a shorter name.
  reg.Class<eui::Screen>("Screen")
      .StaticProperty<&eui::Screen::width>("width")
      .StaticProperty<&eui::Screen::height>("height")
      .StaticProperty<&eui::Screen::dpi>("dpi")
      .StaticProperty<&eui::Screen::orientation, &eui::Screen::set_orientation>("orientation")
      .StaticProperty<&eui::Screen::safeArea>("safeArea")
      .Static<&eui::ScreenCapture::CaptureScreenshot>("Capture");
  // These are the values found in a Touch's phase field, so scripts should compare against the
  // names and not against literal numbers.
  reg.Enum<eui::TouchPhase>("TouchPhase", {{"Began", eui::TouchPhase::Began},
                                           {"Moved", eui::TouchPhase::Moved},
                                           {"Stationary", eui::TouchPhase::Stationary},
                                           {"Ended", eui::TouchPhase::Ended},
                                           {"Canceled", eui::TouchPhase::Canceled}});
  // fingerId, and not the position in the touch list, is the field to use for following one finger
  // from one reading to the next.
  reg.Class<eui::Touch>("Touch")
      .Field<&eui::Touch::fingerId>("fingerId")
      .Field<&eui::Touch::position>("position")
      .Field<&eui::Touch::rawPosition>("rawPosition")
      .Field<&eui::Touch::deltaPosition>("deltaPosition")
      .Field<&eui::Touch::deltaTime>("deltaTime")
      .Field<&eui::Touch::tapCount>("tapCount")
      .Field<&eui::Touch::phase>("phase");
  // Everything here is static and is a reading of the current input state. The properties have no
  // setters, multiTouchEnabled included, so scripts can query that switch but not change it.
  reg.Class<eui::Input>("Input")
      .StaticProperty<&eui::Input::touchCount>("touchCount")
      .StaticProperty<&eui::Input::touches>("touches")
      .Static<&eui::Input::GetTouch>("GetTouch")
      .StaticProperty<&eui::Input::touchSupported>("touchSupported")
      .StaticProperty<&eui::Input::multiTouchEnabled>("multiTouchEnabled")
      .StaticProperty<&eui::Input::mousePosition>("mousePosition")
      .StaticProperty<&eui::Input::mouseScrollDelta>("mouseScrollDelta")
      .StaticProperty<&eui::Input::deviceOrientation>("deviceOrientation")
      .Static<&eui::Input::GetMouseButton>("GetMouseButton")
      .Static<&eui::Input::GetMouseButtonDown>("GetMouseButtonDown")
      .Static<&eui::Input::GetMouseButtonUp>("GetMouseButtonUp");

  // Events and pointer data.
  BindEvent<eui::UIEvent<>>(reg, "UIEvent");
  // Each payload needs its own registration because UIEvent<bool> and UIEvent<float> are unrelated
  // C++ types, and each needs a distinct script name.
  BindEvent<eui::UIEvent<bool>>(reg, "UIEventBool");
  BindEvent<eui::UIEvent<float>>(reg, "UIEventFloat");
  BindEvent<eui::UIEvent<int32_t>>(reg, "UIEventInt");
  // The argument type is const std::string& on purpose: UIEvent<std::string> would be a different
  // type, and this registration would not cover it.
  BindEvent<eui::UIEvent<const std::string&>>(reg, "UIEventString");
  BindEvent<eui::UIEvent<glm::vec2>>(reg, "UIEventVector2");
  // Coordinates and click details are bound as fields, while the four object references go through
  // the getters defined above and are read-only to scripts.
  reg.Class<eui::PointerEventData>("PointerEventData")
      .Field<&eui::PointerEventData::pointerId>("pointerId")
      .Field<&eui::PointerEventData::position>("position")
      .Field<&eui::PointerEventData::delta>("delta")
      .Field<&eui::PointerEventData::pressPosition>("pressPosition")
      .Field<&eui::PointerEventData::scrollDelta>("scrollDelta")
      .Field<&eui::PointerEventData::clickTime>("clickTime")
      .Field<&eui::PointerEventData::clickCount>("clickCount")
      .Field<&eui::PointerEventData::dragging>("dragging")
      .Field<&eui::PointerEventData::eligibleForClick>("eligibleForClick")
      .Field<&eui::PointerEventData::button>("button")
      .Property<&PointerEnter>("pointerEnter")
      .Property<&PointerPress>("pointerPress")
      .Property<&PointerDrag>("pointerDrag")
      .Property<&PointerCurrentRaycast>("pointerCurrentRaycast")
      .Method<&eui::PointerEventData::Use>("Use");
  // This is the type of the callback inside each EventTrigger entry, the one that
  // TriggerAddListener adds its listener to.
  BindEvent<eui::EventTrigger::TriggerEvent>(reg, "TriggerEvent");
  // These ids are what EventTrigger's AddListener expects as its first argument. Long press and
  // double click have no id here; UIEventTrigger offers them as separate events.
  reg.Enum<eui::EventTriggerType>("EventTriggerType",
                                  {{"PointerEnter", eui::EventTriggerType::PointerEnter},
                                   {"PointerExit", eui::EventTriggerType::PointerExit},
                                   {"PointerDown", eui::EventTriggerType::PointerDown},
                                   {"PointerUp", eui::EventTriggerType::PointerUp},
                                   {"PointerClick", eui::EventTriggerType::PointerClick},
                                   {"Drag", eui::EventTriggerType::Drag},
                                   {"Drop", eui::EventTriggerType::Drop},
                                   {"Scroll", eui::EventTriggerType::Scroll},
                                   {"InitializePotentialDrag", eui::EventTriggerType::InitializePotentialDrag},
                                   {"BeginDrag", eui::EventTriggerType::BeginDrag},
                                   {"EndDrag", eui::EventTriggerType::EndDrag}});
  // Scripts start from the static current and then query that instance. IsPointerOverGameObject
  // accepts either no argument or a pointer id, through OverAny and OverPointer.
  reg.Class<eui::EventSystem>("EventSystem")
      .Base<engine::Behaviour>()
      .StaticProperty<&eui::EventSystem::current>("current")
      .Field<&eui::EventSystem::pixelDragThreshold>("pixelDragThreshold")
      .Method<&OverAny, &OverPointer>("IsPointerOverGameObject")
      .Method<&eui::EventSystem::GetPointerData>("GetPointerData");
  // Registered without members of its own; it exists as a link in the base chain that
  // GraphicRaycaster and then UIRayCaster build on.
  reg.Class<eui::BaseRaycaster>("BaseRaycaster").Base<engine::Behaviour>();
  reg.Class<eui::GraphicRaycaster>("GraphicRaycaster").Base<eui::BaseRaycaster>();
  // The triggers list itself is not exposed, so from this class a script can add handlers but
  // cannot inspect or reorder the existing entries.
  reg.Class<eui::EventTrigger>("EventTrigger").Base<engine::Behaviour>().Method<&TriggerAddListener>("AddListener");

  // Canvases.
  reg.Class<Canvas>("Canvas")
      .Base<engine::Behaviour>()
      .Field<&Canvas::renderMode>("renderMode")
      .Field<&Canvas::sortingOrder>("sortingOrder")
      .Field<&Canvas::overrideSorting>("overrideSorting")
      .Field<&Canvas::pixelPerfect>("pixelPerfect")
      .Field<&Canvas::scaleFactor>("scaleFactor")
      .Field<&Canvas::worldCamera>("worldCamera")
      .Property<&Canvas::isRootCanvas>("isRootCanvas")
      .Property<&Canvas::rootCanvas>("rootCanvas");
  // scaleFactor exists both here and on Canvas as separate fields of separate components, so
  // writing one is not by itself a write to the other.
  reg.Class<eui::CanvasScaler>("CanvasScaler")
      .Base<engine::Behaviour>()
      .Field<&eui::CanvasScaler::uiScaleMode>("uiScaleMode")
      .Field<&eui::CanvasScaler::referenceResolution>("referenceResolution")
      .Field<&eui::CanvasScaler::screenMatchMode>("screenMatchMode")
      .Field<&eui::CanvasScaler::matchWidthOrHeight>("matchWidthOrHeight")
      .Field<&eui::CanvasScaler::scaleFactor>("scaleFactor");
  // Each of these is a plain field, so a script write stores the value and runs no setter.
  reg.Class<eui::CanvasGroup>("CanvasGroup")
      .Base<engine::Behaviour>()
      .Field<&eui::CanvasGroup::alpha>("alpha")
      .Field<&eui::CanvasGroup::interactable>("interactable")
      .Field<&eui::CanvasGroup::blocksRaycasts>("blocksRaycasts")
      .Field<&eui::CanvasGroup::ignoreParentGroups>("ignoreParentGroups");

  // Graphics.
  reg.Class<Graphic>("Graphic")
      .Base<engine::Behaviour>()
      .Field<&Graphic::color>("color")
      .Field<&Graphic::raycastTarget>("raycastTarget")
      .Property<&Graphic::rectTransform>("rectTransform")
      .Property<&Graphic::canvas>("canvas")
      .Method<&Graphic::CrossFadeAlpha>("CrossFadeAlpha");
  // Registered under the top-level name ImageType, although the C++ enum is nested in Image;
  // compare ElementType, which is placed inside UIElement.
  reg.Enum<eui::Image::Type>("ImageType", {{"Simple", eui::Image::Type::Simple},
                                           {"Sliced", eui::Image::Type::Sliced},
                                           {"Tiled", eui::Image::Type::Tiled},
                                           {"Filled", eui::Image::Type::Filled}});
  // sprite goes through GetSprite and SetSprite so that the stored path never outlives a direct
  // assignment. The path itself is not exposed to scripts. fillAmount combines a plain read with
  // the class's setter, whereas the other fill options are raw fields.
  reg.Class<eui::Image>("Image")
      .Base<Graphic>()
      .Property<&GetSprite, &SetSprite>("sprite")
      .Field<&eui::Image::type>("type")
      .Field<&eui::Image::fillMethod>("fillMethod")
      .Field<&eui::Image::fillOrigin>("fillOrigin")
      .Field<&eui::Image::fillClockwise>("fillClockwise")
      .Field<&eui::Image::fillCenter>("fillCenter")
      .Field<&eui::Image::preserveAspect>("preserveAspect")
      .Field<&eui::Image::border>("border")
      .Property<&FillAmount, &eui::Image::set_fillAmount>("fillAmount")
      .Method<&eui::Image::SetNativeSize>("SetNativeSize");
  // texture follows the same rule as Image's sprite: it is read after activeTexture() has run, and
  // writing it clears texturePath.
  reg.Class<eui::RawImage>("RawImage")
      .Base<Graphic>()
      .Property<&GetTexture, &SetTexture>("texture")
      .Field<&eui::RawImage::uvRect>("uvRect");
  // The names combine a vertical part and a horizontal part, in that order: UpperRight is the top
  // row and right column of a three by three grid.
  reg.Enum<eui::TextAnchor>("TextAnchor", {{"UpperLeft", eui::TextAnchor::UpperLeft},
                                           {"UpperCenter", eui::TextAnchor::UpperCenter},
                                           {"UpperRight", eui::TextAnchor::UpperRight},
                                           {"MiddleLeft", eui::TextAnchor::MiddleLeft},
                                           {"MiddleCenter", eui::TextAnchor::MiddleCenter},
                                           {"MiddleRight", eui::TextAnchor::MiddleRight},
                                           {"LowerLeft", eui::TextAnchor::LowerLeft},
                                           {"LowerCenter", eui::TextAnchor::LowerCenter},
                                           {"LowerRight", eui::TextAnchor::LowerRight}});
  // Bold and italic together is a value of its own, BoldAndItalic, so scripts need not combine
  // Bold and Italic by arithmetic.
  reg.Enum<eui::FontStyle>("FontStyle", {{"Normal", eui::FontStyle::Normal},
                                         {"Bold", eui::FontStyle::Bold},
                                         {"Italic", eui::FontStyle::Italic},
                                         {"BoldAndItalic", eui::FontStyle::BoldAndItalic}});
  // Two storage paths meet here: text uses the class's own accessors, while the entries from
  // fontSize to resizeTextMaxSize use the generated functions that write into settings. The
  // setting richText appears to scripts as supportRichText. Preferred width and height are results
  // and have no setter.
  reg.Class<eui::Text>("Text")
      .Base<Graphic>()
      .Property<&eui::Text::text, &eui::Text::set_text>("text")
      .Property<&Text_fontSize, &SetText_fontSize>("fontSize")
      .Property<&Text_fontStyle, &SetText_fontStyle>("fontStyle")
      .Property<&Text_lineSpacing, &SetText_lineSpacing>("lineSpacing")
      .Property<&Text_richText, &SetText_richText>("supportRichText")
      .Property<&Text_alignment, &SetText_alignment>("alignment")
      .Property<&Text_horizontalOverflow, &SetText_horizontalOverflow>("horizontalOverflow")
      .Property<&Text_verticalOverflow, &SetText_verticalOverflow>("verticalOverflow")
      .Property<&Text_resizeTextForBestFit, &SetText_resizeTextForBestFit>("resizeTextForBestFit")
      .Property<&Text_resizeTextMinSize, &SetText_resizeTextMinSize>("resizeTextMinSize")
      .Property<&Text_resizeTextMaxSize, &SetText_resizeTextMaxSize>("resizeTextMaxSize")
      .Property<&eui::Text::preferredWidth>("preferredWidth")
      .Property<&eui::Text::preferredHeight>("preferredHeight");
  reg.Class<eui::Mask>("Mask").Base<engine::Behaviour>().Field<&eui::Mask::showMaskGraphic>("showMaskGraphic");
  // Has no members of its own beyond the behaviour base, so scripts work with it only as a
  // component, through what Behaviour offers.
  reg.Class<eui::RectMask2D>("RectMask2D").Base<engine::Behaviour>();

  // Widgets.
  reg.Class<eui::Selectable>("Selectable")
      .Base<engine::Behaviour>()
      .Property<&eui::Selectable::interactable, &eui::Selectable::set_interactable>("interactable")
      .Field<&eui::Selectable::targetGraphic>("targetGraphic")
      .Method<&eui::Selectable::IsInteractable>("IsInteractable");
  // onClick has a getter only. Scripts obtain the event object and add listeners to it, but cannot
  // swap the event for another and so lose the listeners that are already attached. The other
  // widget events below are bound in the same way.
  reg.Class<eui::Button>("Button")
      .Base<eui::Selectable>()
      .Property<&EventOf<&eui::Button::onClick, eui::Button>>("onClick")
      .Method<&eui::Button::Press>("Press");
  // Placed ahead of Toggle, whose group property takes one of these.
  reg.Class<eui::ToggleGroup>("ToggleGroup")
      .Base<engine::Behaviour>()
      .Field<&eui::ToggleGroup::allowSwitchOff>("allowSwitchOff")
      .Method<&eui::ToggleGroup::AnyTogglesOn>("AnyTogglesOn")
      .Method<&eui::ToggleGroup::SetAllTogglesOff>("SetAllTogglesOff");
  // isOn and group are bound through setters and not as fields, so a write from a script runs the
  // class's own code. SetIsOnWithoutNotify is offered as a second, separate way to write the
  // state.
  reg.Class<eui::Toggle>("Toggle")
      .Base<eui::Selectable>()
      .Property<&eui::Toggle::isOn, &eui::Toggle::set_isOn>("isOn")
      .Property<&eui::Toggle::group, &eui::Toggle::set_group>("group")
      .Method<&eui::Toggle::SetIsOnWithoutNotify>("SetIsOnWithoutNotify")
      .Property<&EventOf<&eui::Toggle::onValueChanged, eui::Toggle>>("onValueChanged");
  // All the numeric settings use accessor pairs, so no script write bypasses the class by touching
  // the stored number. normalizedValue is a second view of the value: with a range of 10 to 20, a
  // value of 15 sits at 0.5.
  reg.Class<eui::Slider>("Slider")
      .Base<eui::Selectable>()
      .Property<&eui::Slider::value, &eui::Slider::set_value>("value")
      .Property<&eui::Slider::minValue, &eui::Slider::set_minValue>("minValue")
      .Property<&eui::Slider::maxValue, &eui::Slider::set_maxValue>("maxValue")
      .Property<&eui::Slider::wholeNumbers, &eui::Slider::set_wholeNumbers>("wholeNumbers")
      .Property<&eui::Slider::normalizedValue, &eui::Slider::set_normalizedValue>("normalizedValue")
      .Method<&eui::Slider::SetValueWithoutNotify>("SetValueWithoutNotify")
      .Property<&EventOf<&eui::Slider::onValueChanged, eui::Slider>>("onValueChanged");
  // Movement settings are raw fields, but the three normalized positions go through setters.
  // dragging is read-only. Since velocity is a field that scripts can write, StopMovement is bound
  // as the class's own way to halt a scroll.
  reg.Class<eui::ScrollRect>("ScrollRect")
      .Base<engine::Behaviour>()
      .Field<&eui::ScrollRect::content>("content")
      .Field<&eui::ScrollRect::viewport>("viewport")
      .Field<&eui::ScrollRect::horizontal>("horizontal")
      .Field<&eui::ScrollRect::vertical>("vertical")
      .Field<&eui::ScrollRect::movementType>("movementType")
      .Field<&eui::ScrollRect::elasticity>("elasticity")
      .Field<&eui::ScrollRect::inertia>("inertia")
      .Field<&eui::ScrollRect::decelerationRate>("decelerationRate")
      .Field<&eui::ScrollRect::velocity>("velocity")
      .Property<&eui::ScrollRect::normalizedPosition, &eui::ScrollRect::set_normalizedPosition>("normalizedPosition")
      .Property<&eui::ScrollRect::horizontalNormalizedPosition, &eui::ScrollRect::set_horizontalNormalizedPosition>(
          "horizontalNormalizedPosition")
      .Property<&eui::ScrollRect::verticalNormalizedPosition, &eui::ScrollRect::set_verticalNormalizedPosition>(
          "verticalNormalizedPosition")
      .Property<&eui::ScrollRect::dragging>("dragging")
      .Method<&eui::ScrollRect::StopMovement>("StopMovement")
      .Property<&EventOf<&eui::ScrollRect::onValueChanged, eui::ScrollRect>>("onValueChanged");
  // text and caretPosition run through setters, while characterLimit and readOnly are stored
  // directly. isFocused cannot be assigned; the activate and deactivate calls are bound for
  // changing the state.
  reg.Class<eui::InputField>("InputField")
      .Base<eui::Selectable>()
      .Property<&eui::InputField::text, &eui::InputField::set_text>("text")
      .Method<&eui::InputField::SetTextWithoutNotify>("SetTextWithoutNotify")
      .Property<&eui::InputField::caretPosition, &eui::InputField::set_caretPosition>("caretPosition")
      .Field<&eui::InputField::characterLimit>("characterLimit")
      .Field<&eui::InputField::readOnly>("readOnly")
      .Property<&eui::InputField::isFocused>("isFocused")
      .Method<&eui::InputField::ActivateInputField>("ActivateInputField")
      .Method<&eui::InputField::DeactivateInputField>("DeactivateInputField")
      .Method<&eui::InputField::ProcessTyped>("ProcessTyped")
      .Property<&EventOf<&eui::InputField::onValueChanged, eui::InputField>>("onValueChanged")
      .Property<&EventOf<&eui::InputField::onEndEdit, eui::InputField>>("onEndEdit");
  // The options vector is not exposed. Scripts read it through optionCount and GetOptionText,
  // looping from 0 to optionCount - 1, and change it through AddOptions and ClearOptions. An index
  // held from before a change may then be out of range and throw.
  reg.Class<eui::Dropdown>("Dropdown")
      .Base<eui::Selectable>()
      .Property<&eui::Dropdown::value, &eui::Dropdown::set_value>("value")
      .Method<&eui::Dropdown::SetValueWithoutNotify>("SetValueWithoutNotify")
      .Method<&eui::Dropdown::AddOptions>("AddOptions")
      .Method<&eui::Dropdown::ClearOptions>("ClearOptions")
      .Method<&eui::Dropdown::RefreshShownValue>("RefreshShownValue")
      .Method<&eui::Dropdown::Show>("Show")
      .Method<&eui::Dropdown::Hide>("Hide")
      .Property<&OptionCount>("optionCount")
      .Method<&OptionText>("GetOptionText")
      .Property<&EventOf<&eui::Dropdown::onValueChanged, eui::Dropdown>>("onValueChanged");

  // Layout.
  reg.Class<eui::LayoutGroup>("LayoutGroup").Base<engine::Behaviour>();
  // Holds the fields common to rows and columns, so the two concrete classes that follow need no
  // bindings beyond their base.
  reg.Class<eui::HorizontalOrVerticalLayoutGroup>("HorizontalOrVerticalLayoutGroup")
      .Base<eui::LayoutGroup>()
      .Field<&eui::HorizontalOrVerticalLayoutGroup::spacing>("spacing")
      .Field<&eui::HorizontalOrVerticalLayoutGroup::childForceExpandWidth>("childForceExpandWidth")
      .Field<&eui::HorizontalOrVerticalLayoutGroup::childForceExpandHeight>("childForceExpandHeight");
  reg.Class<eui::HorizontalLayoutGroup>("HorizontalLayoutGroup").Base<eui::HorizontalOrVerticalLayoutGroup>();
  reg.Class<eui::VerticalLayoutGroup>("VerticalLayoutGroup").Base<eui::HorizontalOrVerticalLayoutGroup>();
  // Derives from LayoutGroup directly, not from the row and column class, which is why spacing is
  // bound again here and the child expansion switches are absent.
  reg.Class<eui::GridLayoutGroup>("GridLayoutGroup")
      .Base<eui::LayoutGroup>()
      .Field<&eui::GridLayoutGroup::cellSize>("cellSize")
      .Field<&eui::GridLayoutGroup::spacing>("spacing")
      .Field<&eui::GridLayoutGroup::constraintCount>("constraintCount");
  // Width and height are fitted independently through two fields, so setting one leaves the other
  // axis as it was.
  reg.Class<eui::ContentSizeFitter>("ContentSizeFitter")
      .Base<engine::Behaviour>()
      .Field<&eui::ContentSizeFitter::horizontalFit>("horizontalFit")
      .Field<&eui::ContentSizeFitter::verticalFit>("verticalFit");
  // The preferred sizes are writable inputs here, in contrast to Text, where the properties of the
  // same name can only be read.
  reg.Class<eui::LayoutElement>("LayoutElement")
      .Base<engine::Behaviour>()
      .Field<&eui::LayoutElement::ignoreLayout>("ignoreLayout")
      .Field<&eui::LayoutElement::preferredWidth>("preferredWidth")
      .Field<&eui::LayoutElement::preferredHeight>("preferredHeight");

  // The screen classes.
  reg.Class<ui::InterfaceRoot>("InterfaceRoot")
      .Base<engine::Behaviour>()
      .StaticProperty<&ui::InterfaceRoot::Instance>("Instance")
      .StaticProperty<&ui::InterfaceRoot::UICamera>("UICamera")
      .StaticProperty<&ui::InterfaceRoot::Canvas>("Canvas")
      .StaticProperty<&ui::InterfaceRoot::CanvasScaler>("CanvasScaler")
      .StaticProperty<&ui::InterfaceRoot::DesignAspectRatio>("DesignAspectRatio")
      .StaticProperty<&ui::InterfaceRoot::ScreenAspectRatio>("ScreenAspectRatio")
      .StaticProperty<&ui::InterfaceRoot::ScaleFactor>("ScaleFactor")
      .StaticProperty<&ui::InterfaceRoot::SafeWidth, &ui::InterfaceRoot::SetSafeWidth>("SafeWidth");
  // Created from scripts with New, either empty or with a name and a type. The reference can be
  // read but not assigned, as only a getter is given. ElementType is registered inside this class,
  // so its names do not mix with top-level enums.
  reg.Class<ui::UIElement>("UIElement")
      .Static<&NewElement, &NewNamedElement>("New")
      .Field<&ui::UIElement::type>("type")
      .Field<&ui::UIElement::name>("name")
      .Field<&ui::UIElement::localizationKey>("localizationKey")
      .Property<&ElementReference>("reference")
      .Enum<ui::UIElement::ElementType>("ElementType",
                                        {{"TEXT", ui::UIElement::ElementType::TEXT},
                                         {"BUTTON", ui::UIElement::ElementType::BUTTON},
                                         {"IMAGE", ui::UIElement::ElementType::IMAGE},
                                         {"RAWIMAGE", ui::UIElement::ElementType::RAWIMAGE},
                                         {"CANVAS", ui::UIElement::ElementType::CANVAS},
                                         {"SLIDER", ui::UIElement::ElementType::SLIDER},
                                         {"DROPDOWN", ui::UIElement::ElementType::DROPDOWN},
                                         {"GRID", ui::UIElement::ElementType::GRID},
                                         {"INPUTFIELD", ui::UIElement::ElementType::INPUTFIELD},
                                         {"TOGGLE", ui::UIElement::ElementType::TOGGLE},
                                         {"TOGGLEGROUP", ui::UIElement::ElementType::TOGGLEGROUP},
                                         {"ANIMATION", ui::UIElement::ElementType::ANIMATION},
                                         {"TRANSFORM", ui::UIElement::ElementType::TRANSFORM},
                                         {"ANIMATOR", ui::UIElement::ElementType::ANIMATOR},
                                         {"CAMERA", ui::UIElement::ElementType::CAMERA},
                                         {"NESTPREFAB", ui::UIElement::ElementType::NESTPREFAB},
                                         {"TEXTMESH", ui::UIElement::ElementType::TEXTMESH},
                                         {"RECTTRANSFORM", ui::UIElement::ElementType::RECTTRANSFORM},
                                         {"PARTICLESYSTEM", ui::UIElement::ElementType::PARTICLESYSTEM}});
  // init is bound as a data field and not as a call, so reading or writing it runs no setup code.
  reg.Class<ui::UIFacade>("UIFacade")
      .Base<engine::Behaviour>()
      .Method<&ui::UIFacade::GetReferenceByName>("GetReferenceByName")
      .Method<&ui::UIFacade::AddElement>("AddElement")
      .Method<&ui::UIFacade::RemoveElement>("RemoveElement")
      .Method<&ui::UIFacade::GetSprite>("GetSprite")
      .Field<&ui::UIFacade::lineTags>("lineTags")
      .Field<&ui::UIFacade::lineAnchors>("lineAnchors")
      .Field<&ui::UIFacade::init>("init");
  // Registered ahead of UICodeGenerator, whose windowLayer field is bound below.
  reg.Enum<ui::UIWindowLayer>("UIWindowLayer", {{"BaseLayer0", ui::UIWindowLayer::BaseLayer0},
                                                {"BaseLayer1", ui::UIWindowLayer::BaseLayer1},
                                                {"CommonLayer", ui::UIWindowLayer::CommonLayer},
                                                {"TopLayer0", ui::UIWindowLayer::TopLayer0},
                                                {"TopLayer1", ui::UIWindowLayer::TopLayer1}});
  using LuaEvent = ui::UICodeGenerator::LuaEventTriggerEventType;
  // The window options are raw fields, while Facade has only a getter. The nested event enum uses
  // Nothing for its empty entry, where UIEventType uses None, so the two cannot be looked up with
  // the same key.
  reg.Class<ui::UICodeGenerator>("UICodeGenerator")
      .Base<engine::Behaviour>()
      .StaticProperty<&ui::UICodeGenerator::LuaUIElements>("LuaUIElements")
      .Field<&ui::UICodeGenerator::moduleName>("moduleName")
      .Field<&ui::UICodeGenerator::uiName>("uiName")
      .Field<&ui::UICodeGenerator::windowLayer>("windowLayer")
      .Field<&ui::UICodeGenerator::exclusion>("exclusion")
      .Field<&ui::UICodeGenerator::isModal>("isModal")
      .Field<&ui::UICodeGenerator::outsideClickEvent>("outsideClickEvent")
      .Field<&ui::UICodeGenerator::blurBackground>("blurBackground")
      .Field<&ui::UICodeGenerator::blurColor>("blurColor")
      .Property<&ui::UICodeGenerator::Facade>("Facade")
      .Enum<LuaEvent>("LuaEventTriggerEventType", {{"Nothing", LuaEvent::Nothing},
                                                   {"PointerDown", LuaEvent::PointerDown},
                                                   {"PointerUp", LuaEvent::PointerUp},
                                                   {"PointerClick", LuaEvent::PointerClick},
                                                   {"PointerDoubleClick", LuaEvent::PointerDoubleClick},
                                                   {"Drag", LuaEvent::Drag},
                                                   {"BeginDrag", LuaEvent::BeginDrag},
                                                   {"EndDrag", LuaEvent::EndDrag},
                                                   {"BeginLongPress", LuaEvent::BeginLongPress},
                                                   {"EndLongPress", LuaEvent::EndLongPress}});
  // Overlaps with the nested enum above but also has Default and InputValueChanged, and lists
  // PointerDoubleClick in a different place. Convert between the enums by name; equal numbers are
  // not guaranteed to mean the same event.
  reg.Enum<ui::UIEventType>("UIEventType", {{"None", ui::UIEventType::None},
                                            {"Default", ui::UIEventType::Default},
                                            {"PointerDown", ui::UIEventType::PointerDown},
                                            {"PointerUp", ui::UIEventType::PointerUp},
                                            {"PointerClick", ui::UIEventType::PointerClick},
                                            {"Drag", ui::UIEventType::Drag},
                                            {"BeginDrag", ui::UIEventType::BeginDrag},
                                            {"EndDrag", ui::UIEventType::EndDrag},
                                            {"BeginLongPress", ui::UIEventType::BeginLongPress},
                                            {"EndLongPress", ui::UIEventType::EndLongPress},
                                            {"InputValueChanged", ui::UIEventType::InputValueChanged},
                                            {"PointerDoubleClick", ui::UIEventType::PointerDoubleClick}});
  // Builds on EventTrigger, so ordinary pointer events use EventTriggerType ids, while long press
  // and double click are reached as event properties of their own. holdTime and Hold are two
  // distinct fields that differ in more than case, so scripts must spell them exactly.
  reg.Class<ui::UIEventTrigger>("UIEventTrigger")
      .Base<eui::EventTrigger>()
      .Field<&ui::UIEventTrigger::holdTime>("holdTime")
      .Field<&ui::UIEventTrigger::Hold>("Hold")
      .Field<&ui::UIEventTrigger::ClickedInterval>("ClickedInterval")
      .Field<&ui::UIEventTrigger::ClickedCount>("ClickedCount")
      .Method<&ui::UIEventTrigger::AddListenerHelper>("AddListenerHelper")
      .Method<&ui::UIEventTrigger::RemoveAllListeners>("RemoveAllListeners")
      .Property<&EventOf<&ui::UIEventTrigger::onBeginLongPress, ui::UIEventTrigger>>("onBeginLongPress")
      .Property<&EventOf<&ui::UIEventTrigger::onEndLongPress, ui::UIEventTrigger>>("onEndLongPress")
      .Property<&EventOf<&ui::UIEventTrigger::onDoubleClick, ui::UIEventTrigger>>("onDoubleClick");
  // The template string is converted from the class's own constant, which keeps scripts and C++ on
  // one spelling of the event id.
  reg.Class<ui::UIBlockPanel>("UIBlockPanel")
      .Base<engine::Behaviour>()
      .Constant("EVENT_ID_TEMPLATE", std::string(ui::UIBlockPanel::EVENT_ID_TEMPLATE))
      .Field<&ui::UIBlockPanel::blockEvent>("blockEvent")
      .Field<&ui::UIBlockPanel::image>("image")
      .Method<&ui::UIBlockPanel::BlockUI>("BlockUI");
  // Adds no members; registering it lets scripts name this type while it keeps GraphicRaycaster as
  // its base.
  reg.Class<ui::UIRayCaster>("UIRayCaster").Base<eui::GraphicRaycaster>();
  reg.Class<ui::InterfaceSizeHelper>("InterfaceSizeHelper")
      .Static<&ui::InterfaceSizeHelper::GetRealSize>("GetRealSize")
      .Static<&ui::InterfaceSizeHelper::GetScreenSpaceSize>("GetScreenSpaceSize")
      .Static<&ui::InterfaceSizeHelper::GetRootRectTransform>("GetRootRectTransform");
  // SetLayer and SetLayerInt stay separate names, while the two DestroyChildren functions share
  // one and are told apart by whether the script passes a GameObject or a Transform.
  reg.Class<ui::SceneObjectExtension>("SceneObjectExtension")
      .Static<&ui::SceneObjectExtension::SetLayer>("SetLayer")
      .Static<&ui::SceneObjectExtension::SetLayerInt>("SetLayerInt")
      .Static<&ui::SceneObjectExtension::SetOrderInLayer>("SetOrderInLayer")
      .Static<&ui::SceneObjectExtension::DumpShaderKeywords>("DumpShaderKeywords")
      .Static<&ui::SceneObjectExtension::SetReceiveShadows>("SetReceiveShadows")
      .Static<&ui::SceneObjectExtension::SetCastShadows>("SetCastShadows")
      .Static<&DestroyChildrenOfObject, &DestroyChildrenOfTransform>("DestroyChildren");
  reg.Class<ui::RectTransformExtension>("RectTransformExtension")
      .Static<&ui::RectTransformExtension::NormalizeRectTransform>("NormalizeRectTransform");
}

}  // namespace vexa::lua
