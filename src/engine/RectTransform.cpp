/*
 * Derives a rectangle's size and position from its anchors, pivot and sizeDelta within a parent
 * rectangle. rect() climbs through the parents to find the size, ApplyLayout turns the anchors
 * into localPosition, and the two setters solve those formulas backwards. Sizes are computed
 * afresh on each call, but localPosition follows a changed anchor or parent size after the next
 * ApplyLayout.
 */
#include "engine/RectTransform.h"

namespace vexa::engine {

namespace {
const RectTransform* ParentRect(const Transform* t) {
  return dynamic_cast<const RectTransform*>(t->parent());
}
}  // namespace

Rect RectTransform::rect() const {
  glm::vec2 size = sizeDelta;
  if (const RectTransform* p = ParentRect(this)) {
    const Rect pr = p->rect();
    // Anchors that are apart stretch with the parent: 0 to 1 in a parent 200 wide with sizeDelta.x
    // -20 gives 180. Without a RectTransform parent, sizeDelta is the whole size.
    size += (anchorMax - anchorMin) * glm::vec2(pr.width, pr.height);
  }
  return Rect{-pivot.x * size.x, -pivot.y * size.y, size.x, size.y};
}

std::array<glm::vec3, 4> RectTransform::GetLocalCorners() const {
  const Rect r = rect();
  return {glm::vec3(r.xMin(), r.yMin(), 0), glm::vec3(r.xMin(), r.yMax(), 0), glm::vec3(r.xMax(), r.yMax(), 0),
          glm::vec3(r.xMax(), r.yMin(), 0)};
}

std::array<glm::vec3, 4> RectTransform::GetWorldCorners() const {
  auto corners = GetLocalCorners();
  for (auto& c : corners) c = TransformPoint(c);
  return corners;
}

void RectTransform::SetSizeWithCurrentAnchors(int axis, float size) {
  float parentSize = 0.0f;
  if (const RectTransform* p = ParentRect(this)) {
    const Rect pr = p->rect();
    parentSize = axis == 0 ? pr.width : pr.height;
  }
  const int a = axis == 0 ? 0 : 1;
  // Inverse of rect(): for size 150 with anchors 0.25 to 0.75 in a parent of 200, sizeDelta
  // becomes 150 - 100 = 50.
  sizeDelta[a] = size - (anchorMax[a] - anchorMin[a]) * parentSize;
}

void RectTransform::SetLocalPosition(const glm::vec3& position) {
  // With a zero offset, ApplyLayout leaves the bare anchor reference in localPosition, and the
  // next step subtracts it. A reference x of 50 and a wanted x of 70 store an offset of 20.
  anchoredPosition = {0.0f, 0.0f};
  ApplyLayout();
  anchoredPosition = glm::vec2(position) - glm::vec2(localPosition);
  localPosition = position;
}

void RectTransform::ApplyLayout() {
  glm::vec2 anchorRef(0.0f);
  if (const RectTransform* p = ParentRect(this)) {
    const Rect pr = p->rect();
    // The anchor box's pivot point inside the parent's rectangle.
    const glm::vec2 aMin(pr.x + anchorMin.x * pr.width, pr.y + anchorMin.y * pr.height);
    const glm::vec2 aMax(pr.x + anchorMax.x * pr.width, pr.y + anchorMax.y * pr.height);
    anchorRef = aMin + (aMax - aMin) * pivot;
  }
  localPosition = glm::vec3(anchorRef + anchoredPosition, localPosition.z);
}

std::shared_ptr<GameObject> CreateUIObject(std::string name) {
  auto go = GameObject::CreateWithTransform(std::move(name), std::make_shared<RectTransform>());
  go->set_layer(5);  // the interface layer
  return go;
}

}  // namespace vexa::engine
