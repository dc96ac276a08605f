/*
 * Places a panel beside a target under the same parent and lets it swallow pointer events or hand
 * them on. BlockUI stores the mode and the outside-click callback, which the pointer handlers read
 * later. PassOn repeats the raycast and offers the event to the hits behind the panel.
 */
#include "ui/UIBlockPanel.h"

#include <vector>

#include "engine/Log.h"
#include "engine/ui/Layout.h"

namespace vexa::ui {

namespace eui = engine::ui;

void UIBlockPanel::Awake() {
  if (!image) image = engine::ObjPtr<eui::Image>(GetComponent<eui::Image>());
}

void UIBlockPanel::BlockUI(engine::RectTransform* targetTf, bool block, std::function<void()> outside,
                           int32_t sortingOrder) {
  if (!targetTf) return;
  blockEvent = block;
  onClickOutside = std::move(outside);
  if (eui::Image* img = image.get()) img->set_enabled(true);
  engine::Transform* self = transform();
  self->SetParent(targetTf->parent());
  self->SetSiblingIndex(targetTf->GetSiblingIndex());
  auto* canvas = GetComponent<eui::Canvas>();
  if (!canvas) canvas = gameObject()->AddComponent<eui::Canvas>();
  canvas->overrideSorting = true;
  canvas->sortingOrder = sortingOrder;
  // A canvas of its own takes pointer hits through a raycaster on the same object, so one is added
  // unless some raycaster is already there.
  if (!GetComponent<engine::ui::BaseRaycaster>()) gameObject()->AddComponent<UIRayCaster>();
  eui::SetInterfaceDirty();
}

template <class H>
void UIBlockPanel::PassOn(eui::PointerEventData& d, void (H::*method)(eui::PointerEventData&)) {
  eui::EventSystem* es = eui::EventSystem::current();
  if (!es) return;
  std::vector<eui::RaycastResult> hits;
  es->RaycastAll(d, hits);
  // Everything in front of the panel, and the panel itself, has had its chance.
  size_t i = 0;
  for (; i < hits.size(); ++i)
    if (hits[i].gameObject.get() == gameObject()) break;
  // With hits window, panel, button, the search resumes at the button. If the panel is not among
  // the hits, i is already past the end and nothing is passed on.
  for (++i; i < hits.size(); ++i)
    if (eui::ExecuteEvents::ExecuteHierarchy<H>(hits[i].gameObject.get(), d, method)) return;
}

void UIBlockPanel::OnPointerClick(eui::PointerEventData& d) {
  // The callback runs in both modes, and before the click reaches whatever lies beneath.
  if (onClickOutside) engine::Log::Guarded([&] { onClickOutside(); });
  if (!blockEvent) PassOn<eui::IPointerClickHandler>(d, &eui::IPointerClickHandler::OnPointerClick);
}

void UIBlockPanel::OnPointerDown(eui::PointerEventData& d) {
  if (!blockEvent) PassOn<eui::IPointerDownHandler>(d, &eui::IPointerDownHandler::OnPointerDown);
}

void UIBlockPanel::OnPointerUp(eui::PointerEventData& d) {
  if (!blockEvent) PassOn<eui::IPointerUpHandler>(d, &eui::IPointerUpHandler::OnPointerUp);
}

}  // namespace vexa::ui
