/*
 * Lets an image be dragged as a floating copy and lets drop targets light up and report when
 * something is dropped on them. Starting a drag creates an icon under the nearest canvas, each
 * move places it by casting a ray through the pointer onto a plane, and the end of the drag
 * destroys it. Source and target do not know each other: the icon is shared through a per-runtime
 * state, which the target reads when the pointer enters it.
 */
#include "ui/DragDropComponents.h"

#include <cmath>

#include "engine/Runtime.h"

namespace vexa::ui {

namespace {

using engine::GameObject;
using engine::ObjPtr;
using engine::RectTransform;
namespace eui = engine::ui;

// Holds one icon for the whole runtime, so with several drags the one started last is the one drop
// targets see.
struct DragState : engine::RuntimeState {
  ObjPtr<GameObject> icon;
};

// Starts at the object itself and climbs to the root, so the nearest match wins. A null object
// gives null.
template <class T>
T* FindInParents(GameObject* go) {
  for (engine::Transform* t = go ? go->transform() : nullptr; t; t = t->parent())
    if (T* c = t->gameObject()->GetComponent<T>()) return c;
  return nullptr;
}

// The camera the press was seen through: a camera canvas's camera; none for an overlay canvas.
const engine::Camera* PressCamera(const eui::PointerEventData& data) {
  const eui::BaseRaycaster* module = data.pointerPressRaycast.module;
  // The raycaster was recorded at press time and may have been destroyed during the drag.
  if (!engine::IsAlive(module)) return nullptr;
  const auto* canvas = FindInParents<eui::Canvas>(module->gameObject());
  if (!canvas || canvas->renderMode == eui::RenderMode::ScreenSpaceOverlay) return nullptr;
  return canvas->worldCamera.get();
}

}  // namespace

// Intersects a ray with the endless plane through the rect, so points outside the rect's edges
// count too. `world` is left untouched when the result is false.
bool ScreenPointToWorldPointInRectangle(const RectTransform& rect, glm::vec2 screenPoint, const engine::Camera* camera,
                                        glm::vec3& world) {
  // Without a camera, screen pixels are taken as world units and the ray runs along +z. For an
  // unrotated rect at z 0 and the point (100, 50), `along` is -1 and the distance is -1 / -1 = 1,
  // which gives (100, 50, 0).
  glm::vec3 origin(screenPoint, -1.0f), direction(0.0f, 0.0f, 1.0f);
  if (camera) {
    const engine::Ray ray = camera->ScreenPointToRay(glm::vec3(screenPoint, 0.0f));
    origin = ray.origin;
    direction = ray.direction;
  }
  const glm::vec3 normal = rect.rotation() * glm::vec3(0.0f, 0.0f, -1.0f);
  const glm::vec3 onPlane = rect.position();
  const float along = glm::dot(direction, normal);
  // The ray runs almost parallel to the plane; dividing by such a value would throw the point far
  // away or yield no number.
  if (std::fabs(along) < 1e-6f) return false;
  const float distance = glm::dot(onPlane - origin, normal) / along;
  world = origin + direction * distance;
  return true;
}

// Uses the Try lookups, so asking before any drag, or without a runtime, gives null and does not
// create the state.
GameObject* DragImage::DragIcon() {
  engine::Runtime* rt = engine::Runtime::TryCurrent();
  DragState* s = rt ? rt->TryState<DragState>() : nullptr;
  return s ? s->icon.get() : nullptr;
}

void DragImage::OnBeginDrag(eui::PointerEventData& data) {
  auto* canvas = FindInParents<eui::Canvas>(gameObject());
  eui::Image* picture = _dragIcon.get();
  // Without a canvas above or a picture to copy, no drag starts: there is no icon and no begin
  // event.
  if (!canvas || !picture) return;
  if (GameObject* previous = m_DraggingIcon.get()) engine::Destroy(previous);  // a second finger's drag
  auto icon = engine::CreateUIObject("icon");
  icon->transform()->SetParent(canvas->transform());
  // The icon is already counted as a child here: with three earlier children the count is 4 and it
  // gets index 3, the last place.
  icon->transform()->SetSiblingIndex(canvas->transform()->childCount() - 1);
  auto* image = icon->AddComponent<eui::Image>();
  image->sprite = picture->sprite;
  image->spritePath = picture->spritePath;
  image->SetNativeSize();
  // The icon must not hide the drop target under the finger from the raycasts.
  icon->AddComponent<eui::CanvasGroup>()->blocksRaycasts = false;
  m_DraggingIcon = ObjPtr<GameObject>(icon);
  // With dragOnSurfaces the plane starts as the icon's own and is replaced by surfaces met on the
  // way; otherwise it is the canvas for the whole drag.
  m_DraggingPlane = ObjPtr<RectTransform>(dynamic_cast<RectTransform*>(
      dragOnSurfaces ? icon->transform() : static_cast<engine::Transform*>(canvas->transform())));
  engine::Runtime::Current().State<DragState>().icon = m_DraggingIcon;
  SetDraggedPosition(data);
  if (BeginDragEvent) engine::Log::Guarded([&] { BeginDragEvent(IndexID); });
}

void DragImage::OnDrag(eui::PointerEventData& data) {
  if (m_DraggingIcon) SetDraggedPosition(data);
}

void DragImage::OnEndDrag(eui::PointerEventData&) {
  if (GameObject* icon = m_DraggingIcon.get()) engine::Destroy(icon);
  m_DraggingIcon.reset();
}

// Covers a source that is destroyed in the middle of a drag, whose icon hangs under the canvas and
// not under the source.
void DragImage::OnDestroy() {
  if (GameObject* icon = m_DraggingIcon.get()) engine::Destroy(icon);
}

void DragImage::SetDraggedPosition(eui::PointerEventData& data) {
  GameObject* icon = m_DraggingIcon.get();
  if (!icon) return;
  // The plane follows whatever lies under the pointer. Over empty space the last surface stays in
  // use, so the icon keeps its depth and tilt.
  if (dragOnSurfaces) {
    GameObject* under = data.pointerEnter.get();
    if (auto* surface = under ? dynamic_cast<RectTransform*>(under->transform()) : nullptr)
      m_DraggingPlane = ObjPtr<RectTransform>(surface);
  }
  RectTransform* plane = m_DraggingPlane.get();
  auto* rt = dynamic_cast<RectTransform*>(icon->transform());
  glm::vec3 world;
  // When no point can be found the icon simply stays where it was.
  if (!plane || !rt || !ScreenPointToWorldPointInRectangle(*plane, data.position, PressCamera(data), world)) return;
  engine::Transform* parent = rt->parent();
  // The hit point is in world space, but the position is set relative to the parent.
  rt->SetLocalPosition(parent ? parent->InverseTransformPoint(world) : world);
  const glm::quat parentRotation = parent ? parent->rotation() : glm::quat(1, 0, 0, 0);
  // Taking out the parent's rotation leaves the icon turned like the plane in world space: with
  // the parent at 30 degrees and the plane at 90 about the same axis, the local rotation is 60.
  rt->localRotation = glm::inverse(parentRotation) * plane->rotation();
}

// Remembers the container's own colour, which both a drop and the pointer's leaving put back.
void DropImage::OnEnable() {
  if (eui::Image* container = containerImage.get()) normalColor = container->color;
}

void DropImage::OnDrop(eui::PointerEventData&) {
  if (eui::Image* container = containerImage.get()) container->color = normalColor;
  // The colour is restored on any drop, but the event needs `receivingImage` to be set as well as
  // a handler.
  if (receivingImage && DropEvent) engine::Log::Guarded([&] { DropEvent(IndexID); });
}

void DropImage::OnPointerEnter(eui::PointerEventData&) {
  eui::Image* container = containerImage.get();
  GameObject* icon = DragImage::DragIcon();
  auto* dragged = icon ? icon->GetComponent<eui::Image>() : nullptr;
  // Lights up only while an icon with an active sprite is being dragged, so a pointer passing over
  // without a drag changes nothing.
  if (!container || !dragged || !dragged->activeSprite()) return;
  container->color = highlightColor;
}

void DropImage::OnPointerExit(eui::PointerEventData&) {
  if (eui::Image* container = containerImage.get()) container->color = normalColor;
}

}  // namespace vexa::ui
