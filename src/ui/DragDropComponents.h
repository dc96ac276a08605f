// Dragging icons onto drop targets: the dragged icon is a copy of the icon's picture that follows
// the finger on the icon's canvas; a target lights up while something is dragged over it and
// reports a drop.
#pragma once

#include <cstdint>
#include <functional>

#include "engine/ui/EventSystem.h"
#include "engine/ui/Graphic.h"

namespace vexa::ui {

class DragImage : public engine::Behaviour,
                  public engine::ui::IBeginDragHandler,
                  public engine::ui::IDragHandler,
                  public engine::ui::IEndDragHandler {
 public:
  const char* TypeName() const noexcept override { return "DragImage"; }
  int32_t IndexID = 0;
  std::function<void(int32_t)> BeginDragEvent;
  // The picture that is dragged.
  engine::ObjPtr<engine::ui::Image> _dragIcon;
  // Whether the icon lies on the surface under the finger (its plane and rotation) rather than
  // on the canvas.
  bool dragOnSurfaces = true;
  engine::ObjPtr<engine::GameObject> m_DraggingIcon;
  engine::ObjPtr<engine::RectTransform> m_DraggingPlane;

  // The icon being dragged in the current runtime, or none.
  static engine::GameObject* DragIcon();

  void OnBeginDrag(engine::ui::PointerEventData& data) override;
  void OnDrag(engine::ui::PointerEventData& data) override;
  void OnEndDrag(engine::ui::PointerEventData& data) override;
  void OnDestroy() override;

 private:
  void SetDraggedPosition(engine::ui::PointerEventData& data);
};

class DropImage : public engine::Behaviour,
                  public engine::ui::IDropHandler,
                  public engine::ui::IPointerEnterHandler,
                  public engine::ui::IPointerExitHandler {
 public:
  const char* TypeName() const noexcept override { return "DropImage"; }
  int32_t IndexID = 0;
  // Tinted while something is dragged over the target.
  engine::ObjPtr<engine::ui::Image> containerImage;
  // Without it the target takes no drops.
  engine::ObjPtr<engine::ui::Image> receivingImage;
  engine::ui::Color normalColor{1, 1, 1, 1};
  engine::ui::Color highlightColor{1.0f, 0.92156863f, 0.015686275f, 1.0f};
  std::function<void(int32_t)> DropEvent;

  void OnEnable() override;
  void OnDrop(engine::ui::PointerEventData& data) override;
  void OnPointerEnter(engine::ui::PointerEventData& data) override;
  void OnPointerExit(engine::ui::PointerEventData& data) override;
};

// The world point on a rectangle's plane that shows at a screen point, seen through `camera`
// (none: an overlay canvas, whose world units are screen pixels). False when the ray misses it.
bool ScreenPointToWorldPointInRectangle(const engine::RectTransform& rect, glm::vec2 screenPoint,
                                        const engine::Camera* camera, glm::vec3& world);

}  // namespace vexa::ui
