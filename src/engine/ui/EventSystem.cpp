/*
 * Turns touches and mouse input into pointer events on interface objects, once per frame. Each
 * pointer keeps one PointerEventData across frames; Process updates its position and delta,
 * raycasts the laid-out canvases for the front-most hit, then runs the press, move and drag steps
 * against that hit. The steps share state through that data: a press stores the pressed and
 * dragged objects, a drag can cancel the click, and a release delivers the results and clears
 * them. Their order therefore matters. The current event system is held in per-runtime state.
 */
#include "engine/ui/EventSystem.h"

#include <algorithm>

#include "engine/Runtime.h"
#include "engine/Time.h"
#include "engine/ui/Layout.h"

namespace vexa::engine::ui {

namespace {

struct EventSystemState : RuntimeState {
  ObjPtr<EventSystem> current;
};

GameObject* ParentObject(GameObject* go) {
  Transform* p = go ? go->transform()->parent() : nullptr;
  return p ? p->gameObject() : nullptr;
}

// An object counts as its own ancestor. A null on either side gives false.
bool IsAncestorOrSelf(GameObject* a, GameObject* of) {
  for (GameObject* g = of; g; g = ParentObject(g))
    if (g == a) return true;
  return false;
}

// Climbs from `a` until it meets an object that also contains `b`. For two buttons in one panel
// that is the panel; if `b` is itself a parent of `a`, it is `b`. Null when either is null or they
// share no root.
GameObject* CommonRoot(GameObject* a, GameObject* b) {
  for (GameObject* g = a; g; g = ParentObject(g))
    if (IsAncestorOrSelf(g, b)) return g;
  return nullptr;
}

// Hits of one canvas batch, front to back.
void RaycastBatch(const CanvasBatch& batch, const glm::vec2& p, BaseRaycaster* module,
                  std::vector<RaycastResult>& results) {
  for (auto it = batch.items.rbegin(); it != batch.items.rend(); ++it) {
    const DrawItem& item = *it;
    // The frame's draw list may still name a graphic that has since been destroyed, so IsAlive
    // must come before anything is read through the pointer.
    if (!IsAlive(item.graphic) || !item.graphic->raycastTarget || !item.blocksRaycasts) continue;
    if (!item.rect.Contains(p) || !item.clip.Contains(p)) continue;
    if (!item.graphic->isActiveAndEnabled()) continue;
    RaycastResult r;
    r.gameObject = ObjPtr<GameObject>(item.graphic->gameObject());
    r.module = module;
    r.depth = item.depth;
    r.sortingOrder = batch.sortingOrder;
    r.screenPosition = p;
    // `results` is shared by all canvases of one raycast, so the index runs on across batches
    // instead of restarting at each canvas.
    r.index = static_cast<int32_t>(results.size());
    results.push_back(r);
  }
}

// The first enabled raycaster on the canvas object. A canvas without one yields null, and
// RaycastAll then skips its whole batch.
BaseRaycaster* RaycasterOf(const CanvasBatch& batch) {
  if (!IsAlive(batch.canvas)) return nullptr;
  for (auto* r : batch.canvas->gameObject()->GetComponents<BaseRaycaster>())
    if (r->isActiveAndEnabled()) return r;
  return nullptr;
}

}  // namespace

// Appends the hits of its own canvas and, unlike RaycastAll, does not clear `results` first.
void GraphicRaycaster::Raycast(const PointerEventData& data, std::vector<RaycastResult>& results) {
  const InterfaceFrame& f = UpdateInterface();
  Canvas* own = GetComponent<Canvas>();
  for (auto it = f.canvases.rbegin(); it != f.canvases.rend(); ++it)
    if (it->canvas == own) RaycastBatch(*it, data.position, this, results);
}

EventSystem* EventSystem::current() {
  auto* s = Runtime::Current().TryState<EventSystemState>();
  return s ? s->current.get() : nullptr;
}

EventSystem& EventSystem::Ensure() {
  if (EventSystem* es = current()) return *es;
  auto go = GameObject::Create("EventSystem");
  go->MarkSurviveSceneChanges();
  return *go->AddComponent<EventSystem>();
}

// The first event system to wake takes the slot; later ones leave it alone while that one lives.
void EventSystem::Awake() {
  auto& s = Runtime::Current().State<EventSystemState>();
  if (!s.current) s.current = ObjPtr<EventSystem>(this);
}

void EventSystem::OnDestroy() {
  auto& s = Runtime::Current().State<EventSystemState>();
  // Destroying a spare event system must not unregister the one in use.
  if (s.current.get() == this) s.current.reset();
}

void EventSystem::RaycastAll(const PointerEventData& data, std::vector<RaycastResult>& results) {
  results.clear();
  const InterfaceFrame& f = UpdateInterface();
  for (auto it = f.canvases.rbegin(); it != f.canvases.rend(); ++it)
    if (BaseRaycaster* module = RaycasterOf(*it)) RaycastBatch(*it, data.position, module, results);
}

// A negative id matches every pointer. The mouse is stored as -1, so asking for -1 also reports
// touches.
bool EventSystem::IsPointerOverGameObject(int32_t pointerId) const {
  for (const auto& [id, data] : pointers_)
    if ((pointerId < 0 || id == pointerId) && data->pointerEnter.get()) return true;
  return false;
}

std::shared_ptr<PointerEventData> EventSystem::GetPointerData(int32_t pointerId) const {
  for (const auto& [id, data] : pointers_)
    if (id == pointerId) return data;
  return nullptr;
}

// `created` tells the caller that `position` holds no earlier value to measure a delta from. The
// entry outlives the release, which keeps lastPress and clickTime for counting repeated clicks.
std::shared_ptr<PointerEventData> EventSystem::Data(int32_t id, bool& created) {
  for (auto& [pid, data] : pointers_)
    if (pid == id) {
      created = false;
      return data;
    }
  created = true;
  auto data = std::make_shared<PointerEventData>();
  data->pointerId = id;
  pointers_.emplace_back(id, data);
  return data;
}

RaycastResult EventSystem::FirstHit(PointerEventData& data) {
  RaycastAll(data, hits_);
  return hits_.empty() ? RaycastResult{} : hits_.front();
}

void EventSystem::Process() {
  const int64_t frame = Runtime::Current().time().frameCount;
  // A second call in the same frame stops here, before input is advanced or a press is dispatched
  // twice.
  if (processedFrame_ == frame) return;
  processedFrame_ = frame;
  Input::Update();
  // No layout pass here: the first raycast of a frame lays out, so frames without a pointer cost
  // nothing.
  const std::vector<Touch> touches = Input::touches();  // handlers may feed input
  for (const Touch& t : touches) {
    bool created = false;
    auto data = Data(t.fingerId, created);
    const bool pressed = t.phase == TouchPhase::Began;
    const bool released = t.phase == TouchPhase::Ended || t.phase == TouchPhase::Canceled;
    // A reused finger id still holds the position where its last touch ended, so a new touch
    // starts at zero. Otherwise a move from (100, 200) to (103, 200) gives (3, 0).
    data->delta = pressed || created ? glm::vec2(0.0f) : t.position - data->position;
    data->position = t.position;
    data->button = InputButton::Left;
    data->scrollDelta = {0, 0};
    data->used = false;
    data->pointerCurrentRaycast = FirstHit(*data);
    // The movement of a lifting finger still counts, so a drag ends where the finger left.
    if (released && data->dragging) ProcessDrag(*data);
    ProcessPress(*data, pressed, released);
    if (!released) {
      ProcessMove(*data);
      ProcessDrag(*data);
    } else {
      // A lifted finger hovers over nothing: this sends the exits and empties pointerEnter, so
      // IsPointerOverGameObject stops counting it.
      HandleEnterExit(*data, nullptr);
    }
  }
  // The mouse is read only while there are no touches, and raycast only with a button or scroll
  // active, so plain hovering sends no enter or exit.
  if (touches.empty()) {
    const bool down = Input::GetMouseButtonDown(0), up = Input::GetMouseButtonUp(0);
    const glm::vec2 scroll = Input::mouseScrollDelta();
    if (down || up || Input::GetMouseButton(0) || scroll != glm::vec2(0.0f)) {
      bool created = false;
      auto data = Data(-1, created);
      const glm::vec2 pos(Input::mousePosition());
      data->delta = created ? glm::vec2(0.0f) : pos - data->position;
      data->position = pos;
      data->scrollDelta = scroll;
      data->used = false;
      data->pointerCurrentRaycast = FirstHit(*data);
      // Down and up can fall in one frame; ProcessPress then handles both, and ProcessDrag finds
      // no drag object left.
      ProcessPress(*data, down, up);
      ProcessMove(*data);
      ProcessDrag(*data);
      if (scroll != glm::vec2(0.0f))
        ExecuteEvents::ExecuteHierarchy<IScrollHandler>(data->currentRaycastObject(), *data, &IScrollHandler::OnScroll);
    }
  }
}

void EventSystem::ProcessPress(PointerEventData& data, bool pressed, bool released) {
  GameObject* cur = data.currentRaycastObject();
  if (pressed) {
    data.eligibleForClick = true;
    data.delta = {0, 0};
    data.dragging = false;
    data.useDragThreshold = true;
    data.pressPosition = data.position;
    data.pointerPressRaycast = data.pointerCurrentRaycast;
    HandleEnterExit(data, cur);
    GameObject* pressedObj =
        ExecuteEvents::ExecuteHierarchy<IPointerDownHandler>(cur, data, &IPointerDownHandler::OnPointerDown);
    // With no pointer-down handler, the click handler becomes the pressed object, so the
    // comparison on release can still match it.
    if (!pressedObj) pressedObj = ExecuteEvents::GetEventHandler<IPointerClickHandler>(cur);
    const float now = Time::unscaledTime();
    // Measured from press to press on the same object. If doubleClickSeconds were 0.3, presses at
    // 1.0, 1.2 and 1.4 would count 1, 2 and 3.
    if (pressedObj && pressedObj == data.lastPress.get() && now - data.clickTime < doubleClickSeconds)
      ++data.clickCount;
    else
      data.clickCount = 1;
    data.clickTime = now;
    data.pointerPress = ObjPtr<GameObject>(pressedObj);
    data.rawPointerPress = ObjPtr<GameObject>(cur);
    data.pointerDrag = ObjPtr<GameObject>(ExecuteEvents::GetEventHandler<IDragHandler>(cur));
    if (GameObject* drag = data.pointerDrag.get())
      ExecuteEvents::Execute<IInitializePotentialDragHandler>(
          drag, data, &IInitializePotentialDragHandler::OnInitializePotentialDrag);
  }
  if (released) {
    GameObject* press = data.pointerPress.get();
    // The up event goes to the object that was pressed, wherever the pointer is now; the click
    // below also needs the release to resolve to that same object.
    ExecuteEvents::Execute<IPointerUpHandler>(press, data, &IPointerUpHandler::OnPointerUp);
    GameObject* clickHandler = ExecuteEvents::GetEventHandler<IPointerClickHandler>(cur);
    if (press && press == clickHandler && data.eligibleForClick)
      ExecuteEvents::Execute<IPointerClickHandler>(press, data, &IPointerClickHandler::OnPointerClick);
    GameObject* drag = data.pointerDrag.get();
    // Drop reaches the object under the pointer before the dragged one gets its end. `dragging`
    // and pointerDrag are cleared only after OnEndDrag, so both handlers can still read them.
    if (drag && data.dragging) ExecuteEvents::ExecuteHierarchy<IDropHandler>(cur, data, &IDropHandler::OnDrop);
    data.eligibleForClick = false;
    data.lastPress = data.pointerPress;
    data.pointerPress.reset();
    data.rawPointerPress.reset();
    if (drag && data.dragging) ExecuteEvents::Execute<IEndDragHandler>(drag, data, &IEndDragHandler::OnEndDrag);
    data.dragging = false;
    data.pointerDrag.reset();
  }
}

void EventSystem::ProcessMove(PointerEventData& data) {
  HandleEnterExit(data, data.currentRaycastObject());
}

void EventSystem::ProcessDrag(PointerEventData& data) {
  GameObject* drag = data.pointerDrag.get();
  if (!drag) return;
  // The distance is taken from the press position, not per frame, and reaching the threshold is
  // enough: from (100, 100) to (106, 108) is 10 pixels, which starts a drag at a threshold of 10.
  // A handler of OnInitializePotentialDrag can clear useDragThreshold to start without it.
  if (!data.dragging && (!data.useDragThreshold ||
                         glm::distance(data.pressPosition, data.position) >= static_cast<float>(pixelDragThreshold))) {
    ExecuteEvents::Execute<IBeginDragHandler>(drag, data, &IBeginDragHandler::OnBeginDrag);
    data.dragging = true;
    // A drag is no click, also when the dragged object is the pressed one.
    data.eligibleForClick = false;
  }
  if (!data.dragging) return;
  // A drag takes the pointer from the pressed object: it gets its up now and no click.
  if (GameObject* press = data.pointerPress.get(); press && press != drag) {
    ExecuteEvents::Execute<IPointerUpHandler>(press, data, &IPointerUpHandler::OnPointerUp);
    data.eligibleForClick = false;
    data.pointerPress.reset();
    data.rawPointerPress.reset();
  }
  if (data.IsPointerMoving()) ExecuteEvents::Execute<IDragHandler>(drag, data, &IDragHandler::OnDrag);
}

// Sends exits and enters only for the branches that differ. Moving from button A to button B in
// one panel exits A and enters B, while the panel hears nothing. Moving from A to the panel itself
// only exits A.
void EventSystem::HandleEnterExit(PointerEventData& data, GameObject* target) {
  GameObject* old = data.pointerEnter.get();
  // Without a target, or when the previous one is gone, there is no common parent to keep, so
  // everything still listed as hovered gets its exit.
  if (!target || !old) {
    for (auto it = data.hovered.rbegin(); it != data.hovered.rend(); ++it)
      ExecuteEvents::Execute<IPointerExitHandler>(it->get(), data, &IPointerExitHandler::OnPointerExit);
    data.hovered.clear();
    data.pointerEnter.reset();
    if (!target) return;
    old = nullptr;
  }
  if (old == target) return;
  GameObject* common = CommonRoot(old, target);
  for (GameObject* g = old; g && g != common; g = ParentObject(g)) {
    ExecuteEvents::Execute<IPointerExitHandler>(g, data, &IPointerExitHandler::OnPointerExit);
    // Also drops entries whose object has died in the meantime.
    std::erase_if(data.hovered, [g](const ObjPtr<GameObject>& h) { return h.get() == g || !h; });
  }
  data.pointerEnter = ObjPtr<GameObject>(target);
  for (GameObject* g = target; g && g != common; g = ParentObject(g)) {
    ExecuteEvents::Execute<IPointerEnterHandler>(g, data, &IPointerEnterHandler::OnPointerEnter);
    data.hovered.push_back(ObjPtr<GameObject>(g));
  }
}

void EventTrigger::Raise(EventTriggerType id, PointerEventData& data) {
  std::shared_ptr<PointerEventData> shared = data.weak_from_this().lock();
  // Callbacks take shared ownership. Data not owned by a shared_ptr is copied, so what a callback
  // changes then stays in the copy.
  if (!shared) shared = std::make_shared<PointerEventData>(data);
  // Iterates over a copy, so a callback may add or remove triggers without invalidating the loop.
  const auto entries = triggers;
  for (const Entry& e : entries)
    if (e.eventID == id && e.callback) e.callback->Invoke(shared);
}

}  // namespace vexa::engine::ui
