// Pointer events: the event system turns touches (or the mouse) into enter/exit, down/up/click,
// drag and scroll events on the interface objects hit by the graphic raycasters.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "engine/GameObject.h"
#include "engine/ui/Graphic.h"
#include "engine/ui/Input.h"
#include "engine/ui/UIEvent.h"

namespace vexa::engine::ui {

class BaseRaycaster;

struct RaycastResult {
  ObjPtr<GameObject> gameObject;
  BaseRaycaster* module = nullptr;
  float distance = 0;
  int32_t index = 0;         // position in the result list
  int32_t depth = 0;         // drawing order inside the canvas (higher is in front)
  int32_t sortingOrder = 0;  // of the canvas
  glm::vec2 screenPosition{0.0f};
  bool isValid() const { return gameObject.get() != nullptr; }
};

enum class InputButton : int32_t { Left = 0, Right = 1, Middle = 2 };

class PointerEventData : public std::enable_shared_from_this<PointerEventData> {
 public:
  int32_t pointerId = 0;
  glm::vec2 position{0.0f};
  glm::vec2 delta{0.0f};
  glm::vec2 pressPosition{0.0f};
  glm::vec2 scrollDelta{0.0f};
  float clickTime = 0.0f;
  int32_t clickCount = 0;
  bool eligibleForClick = false;
  bool dragging = false;
  bool useDragThreshold = true;
  bool used = false;
  InputButton button = InputButton::Left;
  ObjPtr<GameObject> pointerEnter;
  ObjPtr<GameObject> pointerPress;
  ObjPtr<GameObject> lastPress;
  ObjPtr<GameObject> rawPointerPress;
  ObjPtr<GameObject> pointerDrag;
  RaycastResult pointerCurrentRaycast;
  RaycastResult pointerPressRaycast;
  std::vector<ObjPtr<GameObject>> hovered;

  void Use() { used = true; }
  bool IsPointerMoving() const { return delta.x != 0 || delta.y != 0; }
  GameObject* enterObject() const { return pointerEnter.get(); }
  GameObject* pressObject() const { return pointerPress.get(); }
  GameObject* dragObject() const { return pointerDrag.get(); }
  GameObject* currentRaycastObject() const { return pointerCurrentRaycast.gameObject.get(); }
};

// Handler interfaces; a behaviour implements the ones it reacts to.
struct IEventSystemHandler {
  virtual ~IEventSystemHandler() = default;
};
#define VEXA_UI_HANDLER(Name, Method)                \
  struct Name : virtual IEventSystemHandler {        \
    virtual void Method(PointerEventData& data) = 0; \
  };
VEXA_UI_HANDLER(IPointerEnterHandler, OnPointerEnter)
VEXA_UI_HANDLER(IPointerExitHandler, OnPointerExit)
VEXA_UI_HANDLER(IPointerDownHandler, OnPointerDown)
VEXA_UI_HANDLER(IPointerUpHandler, OnPointerUp)
VEXA_UI_HANDLER(IPointerClickHandler, OnPointerClick)
VEXA_UI_HANDLER(IInitializePotentialDragHandler, OnInitializePotentialDrag)
VEXA_UI_HANDLER(IBeginDragHandler, OnBeginDrag)
VEXA_UI_HANDLER(IDragHandler, OnDrag)
VEXA_UI_HANDLER(IEndDragHandler, OnEndDrag)
VEXA_UI_HANDLER(IDropHandler, OnDrop)
VEXA_UI_HANDLER(IScrollHandler, OnScroll)
#undef VEXA_UI_HANDLER

namespace ExecuteEvents {
// Calls the method on every active, enabled behaviour of the object implementing the handler;
// true when there was one.
template <class H>
bool Execute(GameObject* go, PointerEventData& data, void (H::*method)(PointerEventData&)) {
  if (!IsAlive(go)) return false;
  bool any = false;
  const auto components = go->components();  // handlers may add or remove components
  for (const auto& c : components) {
    auto* b = dynamic_cast<Behaviour*>(c.get());
    auto* h = dynamic_cast<H*>(c.get());
    if (!h || !b || b->IsDestroyed() || !b->isActiveAndEnabled()) continue;
    any = true;
    (h->*method)(data);
  }
  return any;
}
// The object itself or the nearest ancestor with a handler of that kind, or nullptr.
template <class H>
GameObject* GetEventHandler(GameObject* go) {
  for (GameObject* g = go; IsAlive(g); g = g->transform()->parent() ? g->transform()->parent()->gameObject() : nullptr)
    for (const auto& c : g->components()) {
      auto* b = dynamic_cast<Behaviour*>(c.get());
      if (dynamic_cast<H*>(c.get()) && b && !b->IsDestroyed() && b->isActiveAndEnabled()) return g;
    }
  return nullptr;
}
// Executes on the first object up the hierarchy that handles the event; returns it.
template <class H>
GameObject* ExecuteHierarchy(GameObject* go, PointerEventData& data, void (H::*method)(PointerEventData&)) {
  GameObject* target = GetEventHandler<H>(go);
  if (target) Execute<H>(target, data, method);
  return target;
}
}  // namespace ExecuteEvents

class BaseRaycaster : public Behaviour {
 public:
  const char* TypeName() const noexcept override { return "BaseRaycaster"; }
  virtual void Raycast(const PointerEventData& data, std::vector<RaycastResult>& results) = 0;
};

// Hits the graphics of its canvas (and nested canvases that do not sort on their own), front to
// back, honouring raycast targets, canvas groups and masks.
class GraphicRaycaster : public BaseRaycaster {
 public:
  const char* TypeName() const noexcept override { return "GraphicRaycaster"; }
  void Raycast(const PointerEventData& data, std::vector<RaycastResult>& results) override;
};

class EventSystem : public Behaviour {
 public:
  const char* TypeName() const noexcept override { return "EventSystem"; }
  static EventSystem* current();
  // The event system of the current runtime, created (surviving scene changes) when missing.
  static EventSystem& Ensure();
  int32_t pixelDragThreshold = 10;
  float doubleClickSeconds = 0.3f;

  // All hits under the pointer, front to back: canvases by sorting order, then drawing order.
  void RaycastAll(const PointerEventData& data, std::vector<RaycastResult>& results);
  bool IsPointerOverGameObject(int32_t pointerId = -1) const;
  // The pointer data of a touch or the mouse (-1), or nullptr.
  std::shared_ptr<PointerEventData> GetPointerData(int32_t pointerId) const;
  // Reads this frame's input and sends the events; runs once per frame from Update.
  void Process();
  void Awake() override;
  void Update() override { Process(); }
  void OnDestroy() override;

 private:
  std::shared_ptr<PointerEventData> Data(int32_t id, bool& created);
  void ProcessPress(PointerEventData& data, bool pressed, bool released);
  void ProcessMove(PointerEventData& data);
  void ProcessDrag(PointerEventData& data);
  void HandleEnterExit(PointerEventData& data, GameObject* target);
  RaycastResult FirstHit(PointerEventData& data);
  std::vector<std::pair<int32_t, std::shared_ptr<PointerEventData>>> pointers_;
  std::vector<RaycastResult> hits_;
  int64_t processedFrame_ = -1;
};

enum class EventTriggerType : int32_t {
  PointerEnter = 0,
  PointerExit = 1,
  PointerDown = 2,
  PointerUp = 3,
  PointerClick = 4,
  Drag = 5,
  Drop = 6,
  Scroll = 7,
  UpdateSelected = 8,
  Select = 9,
  Deselect = 10,
  Move = 11,
  InitializePotentialDrag = 12,
  BeginDrag = 13,
  EndDrag = 14,
  Submit = 15,
  Cancel = 16,
};

// Entries of event id → listeners; every pointer event of the object reaches the entries of its id.
class EventTrigger : public Behaviour,
                     public IPointerEnterHandler,
                     public IPointerExitHandler,
                     public IPointerDownHandler,
                     public IPointerUpHandler,
                     public IPointerClickHandler,
                     public IInitializePotentialDragHandler,
                     public IBeginDragHandler,
                     public IDragHandler,
                     public IEndDragHandler,
                     public IDropHandler,
                     public IScrollHandler {
 public:
  const char* TypeName() const noexcept override { return "EventTrigger"; }
  using TriggerEvent = UIEvent<const std::shared_ptr<PointerEventData>&>;
  struct Entry {
    EventTriggerType eventID = EventTriggerType::PointerClick;
    std::shared_ptr<TriggerEvent> callback = std::make_shared<TriggerEvent>();
  };
  std::vector<Entry> triggers;

  void OnPointerEnter(PointerEventData& d) override { Raise(EventTriggerType::PointerEnter, d); }
  void OnPointerExit(PointerEventData& d) override { Raise(EventTriggerType::PointerExit, d); }
  void OnPointerDown(PointerEventData& d) override { Raise(EventTriggerType::PointerDown, d); }
  void OnPointerUp(PointerEventData& d) override { Raise(EventTriggerType::PointerUp, d); }
  void OnPointerClick(PointerEventData& d) override { Raise(EventTriggerType::PointerClick, d); }
  void OnInitializePotentialDrag(PointerEventData& d) override { Raise(EventTriggerType::InitializePotentialDrag, d); }
  void OnBeginDrag(PointerEventData& d) override { Raise(EventTriggerType::BeginDrag, d); }
  void OnDrag(PointerEventData& d) override { Raise(EventTriggerType::Drag, d); }
  void OnEndDrag(PointerEventData& d) override { Raise(EventTriggerType::EndDrag, d); }
  void OnDrop(PointerEventData& d) override { Raise(EventTriggerType::Drop, d); }
  void OnScroll(PointerEventData& d) override { Raise(EventTriggerType::Scroll, d); }

 protected:
  void Raise(EventTriggerType id, PointerEventData& data);
};

}  // namespace vexa::engine::ui
