/*
 * Implements the interactive widgets: selectables, buttons, toggles and their groups, sliders,
 * scroll views, input fields and dropdowns. Pointer handlers check the button and whether the
 * widget is interactable, then pass the new value to a Set method. Those methods limit the value,
 * store it, update the graphics that show it and then invoke the change event, so listeners see
 * the new state. Scroll views also move on their own in LateUpdate, which springs content back to
 * its edges and carries on a drag's speed.
 */
#include "engine/ui/Widgets.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "engine/Time.h"
#include "engine/ui/Layout.h"

namespace vexa::engine::ui {

namespace {

GameObject* ParentObject(const GameObject* go) {
  Transform* p = go->transform()->parent();
  return p ? p->gameObject() : nullptr;
}

// Pointer position in a rectangle's local space.
glm::vec2 ToLocal(const RectTransform& rt, glm::vec2 screen) {
  return glm::vec2(rt.InverseTransformPoint(glm::vec3(screen, 0.0f)));
}

// Moves current towards target like a critically damped spring, without oscillating. The caller
// keeps velocity between calls, and it is updated here.
float SmoothDamp(float current, float target, float& velocity, float smoothTime, float dt) {
  smoothTime = std::max(0.0001f, smoothTime);
  const float omega = 2.0f / smoothTime;
  const float x = omega * dt;
  // A cheap approximation of exp(-x), the share of the distance left after dt. With dt 0 it is 1,
  // and the value stays where it is.
  const float e = 1.0f / (1.0f + x + 0.48f * x * x + 0.235f * x * x * x);
  const float change = current - target;
  const float temp = (velocity + omega * change) * dt;
  velocity = (velocity - omega * temp) * e;
  float out = target + (change + temp) * e;
  // True when the step reached or passed the target: from 8 towards 10, a result of 10.5 makes
  // both sides true. The value then stops on the target with no speed left.
  if ((target - current > 0.0f) == (out > target)) {
    out = target;
    velocity = dt > 0 ? (out - target) / dt : 0.0f;
  }
  return out;
}

// How far content may appear past its edge for a given pull: 100 in a view of 200 gives about 43.
// The result keeps the pull's sign and approaches the view's size without reaching it.
float RubberDelta(float overStretching, float viewSize) {
  if (viewSize <= 0) return 0;
  return (1.0f - 1.0f / (std::fabs(overStretching) * 0.55f / viewSize + 1.0f)) * viewSize *
         (overStretching < 0 ? -1.0f : 1.0f);
}

}  // namespace

// ---- selectable ----

void Selectable::Awake() {
  // A graphic assigned beforehand is kept; otherwise the object's own is tinted.
  if (!targetGraphic) targetGraphic = ObjPtr<Graphic>(GetComponent<Graphic>());
}

void Selectable::set_interactable(bool v) {
  interactable_ = v;
  ApplyTint();
}

// Besides its own flag, each enabled CanvasGroup from this object up to the root can switch the
// widget off.
bool Selectable::IsInteractable() const {
  if (!interactable_) return false;
  for (const GameObject* g = gameObject(); g; g = ParentObject(g)) {
    if (auto* group = g->GetComponent<CanvasGroup>(); group && group->enabled()) {
      if (!group->interactable) return false;
      // Stops the walk after this group's own flag was checked, so groups further up have no say.
      if (group->ignoreParentGroups) break;
    }
  }
  return true;
}

// The order is the priority: a disabled widget shows as disabled even while pressed or hovered,
// and a press wins over hovering.
Selectable::State Selectable::currentState() const {
  if (!IsInteractable()) return State::Disabled;
  if (pressed_) return State::Pressed;
  if (hovered_) return State::Highlighted;
  return State::Normal;
}

// Writes the graphic's tint and leaves its colour alone; the renderer multiplies the two. Call it
// after a change to anything currentState reads.
void Selectable::ApplyTint() {
  Graphic* g = targetGraphic.get();
  if (!g) return;
  switch (currentState()) {
    case State::Disabled:
      g->tint = colors.disabledColor;
      break;
    case State::Pressed:
      g->tint = colors.pressedColor;
      break;
    case State::Highlighted:
      g->tint = colors.highlightedColor;
      break;
    default:
      g->tint = colors.normalColor;
  }
}

void Selectable::OnPointerDown(PointerEventData& d) {
  if (d.button != InputButton::Left) return;
  // A press on a widget that is not interactable is not recorded, so it does not turn into a
  // pressed look if the widget is enabled while the button is held.
  pressed_ = IsInteractable();
  ApplyTint();
}
void Selectable::OnPointerUp(PointerEventData& d) {
  pressed_ = false;
  ApplyTint();
}
void Selectable::OnPointerEnter(PointerEventData& d) {
  // Recorded even when the widget is disabled, so it can show as highlighted once it is enabled
  // under the pointer.
  hovered_ = true;
  ApplyTint();
}
void Selectable::OnPointerExit(PointerEventData& d) {
  hovered_ = false;
  ApplyTint();
}

// ---- button ----

void Button::OnPointerClick(PointerEventData& d) {
  if (d.button == InputButton::Left) Press();
}

// The checks are made here and not in the click handler, so calls from code obey them too.
void Button::Press() {
  if (!isActiveAndEnabled() || !IsInteractable()) return;
  onClick.Invoke();
}

// ---- toggles ----

void ToggleGroup::RegisterToggle(Toggle* t) {
  // Registering twice has no effect; a duplicate entry would make ActiveToggles count one toggle
  // as two.
  for (const auto& x : toggles_)
    if (x.get() == t) return;
  toggles_.emplace_back(t);
}

void ToggleGroup::UnregisterToggle(Toggle* t) {
  // Also clears out entries whose toggle no longer exists.
  std::erase_if(toggles_, [t](const ObjPtr<Toggle>& x) { return !x || x.get() == t; });
}

// Switches off the other toggles that are on. The given toggle must already be on and registered,
// so that at least two count as on and Set does not refuse to switch off the other.
void ToggleGroup::NotifyToggleOn(Toggle* t, bool sendCallback) {
  // Works on a copy, because a listener called from Set may add toggles to the group or remove
  // them.
  const auto copy = toggles_;
  for (const auto& x : copy)
    if (Toggle* o = x.get(); o && o != t && o->isOn()) o->Set(false, sendCallback);
}

bool ToggleGroup::AnyTogglesOn() const {
  return std::any_of(toggles_.begin(), toggles_.end(), [](const ObjPtr<Toggle>& x) { return x && x->isOn(); });
}

std::vector<Toggle*> ToggleGroup::ActiveToggles() const {
  std::vector<Toggle*> out;
  for (const auto& x : toggles_)
    if (x && x->isOn()) out.push_back(x.get());
  return out;
}

void ToggleGroup::SetAllTogglesOff(bool sendCallback) {
  const bool old = allowSwitchOff;
  // Without this, Set would keep the last toggle on. The group's own setting is put back
  // afterwards.
  allowSwitchOff = true;
  const auto copy = toggles_;
  for (const auto& x : copy)
    if (Toggle* o = x.get()) o->Set(false, sendCallback);
  allowSwitchOff = old;
}

// Leaves the old group before joining the new one; null just leaves. A toggle that is on when it
// joins switches the group's others off, and it has to be registered first to be counted.
void Toggle::set_group(ToggleGroup* g) {
  if (ToggleGroup* old = group_.get()) old->UnregisterToggle(this);
  group_ = ObjPtr<ToggleGroup>(g);
  if (g) {
    g->RegisterToggle(this);
    if (isOn_) g->NotifyToggleOn(this);
  }
}

void Toggle::Set(bool v, bool notify) {
  // The graphic is refreshed even without a change, so it matches the state after graphic has been
  // reassigned.
  if (v == isOn_) {
    UpdateGraphic();
    return;
  }
  ToggleGroup* g = group_.get();
  // The last toggle on in a group without switch-off stays on.
  if (!v && g && !g->allowSwitchOff && isActiveAndEnabled() && g->ActiveToggles().size() <= 1) return;
  // Has to come before the group is told, since the group counts the toggles that are on. The
  // others' change events fire before this toggle's own.
  isOn_ = v;
  if (v && g) g->NotifyToggleOn(this, notify);
  UpdateGraphic();
  if (notify) onValueChanged.Invoke(isOn_);
}

void Toggle::UpdateGraphic() {
  if (Graphic* g = graphic.get()) g->set_enabled(isOn_);
}

void Toggle::OnPointerClick(PointerEventData& d) {
  if (d.button != InputButton::Left || !isActiveAndEnabled() || !IsInteractable()) return;
  set_isOn(!isOn_);
}

// ---- slider ----

void Slider::set_minValue(float v) {
  // Setting the same value again fits it to the new range: raising the minimum to 5 moves a value
  // of 3 to 5 and invokes the event. The other two setters work the same way.
  min_ = v;
  Set(value_, true);
}
void Slider::set_maxValue(float v) {
  max_ = v;
  Set(value_, true);
}
void Slider::set_wholeNumbers(bool v) {
  whole_ = v;
  Set(value_, true);
}

float Slider::normalizedValue() const {
  // An empty range would divide by zero. A minimum above the maximum still works, as both
  // differences change sign.
  if (max_ == min_) return 0.0f;
  return std::clamp((value_ - min_) / (max_ - min_), 0.0f, 1.0f);
}

void Slider::set_normalizedValue(float v) {
  Set(min_ + (max_ - min_) * std::clamp(v, 0.0f, 1.0f), true);
}

// Non-finite input is ignored. The bounds are ordered before clamping because std::clamp needs its
// low bound first, and the setters allow a minimum above the maximum.
void Slider::Set(float v, bool notify) {
  if (!std::isfinite(v)) return;
  float c = std::clamp(v, std::min(min_, max_), std::max(min_, max_));
  if (whole_) c = std::round(c);
  const bool changed = c != value_;
  value_ = c;
  // Runs even when the value is unchanged, because a new range moves the fill and handle for the
  // same value.
  UpdateVisuals();
  if (changed && notify) onValueChanged.Invoke(value_);
}

// Shows the value through anchors, as fractions of the parent, so fill and handle follow when the
// slider is resized.
void Slider::UpdateVisuals() {
  const float n = normalizedValue();
  const bool reverse = direction == Direction::RightToLeft || direction == Direction::TopToBottom;
  const int axis = direction == Direction::BottomToTop || direction == Direction::TopToBottom ? 1 : 0;
  if (RectTransform* fill = fillRect.get()) {
    glm::vec2 mn(0.0f), mx(1.0f);
    // At 0.3 a normal fill spans 0 to 0.3, and a reversed one spans 0.7 to 1. The other axis stays
    // stretched from 0 to 1.
    if (reverse)
      mn[axis] = 1.0f - n;
    else
      mx[axis] = n;
    fill->anchorMin = mn;
    fill->anchorMax = mx;
  }
  if (RectTransform* handle = handleRect.get()) {
    glm::vec2 mn(0.0f), mx(1.0f);
    // Both anchors share one point along the axis, so the handle moves without being stretched
    // that way.
    mn[axis] = mx[axis] = reverse ? 1.0f - n : n;
    handle->anchorMin = mn;
    handle->anchorMax = mx;
  }
}

void Slider::FromPointer(const PointerEventData& d) {
  // The area the fill (or handle) moves in: its parent's rectangle.
  RectTransform* area = nullptr;
  if (RectTransform* f = fillRect.get()) area = dynamic_cast<RectTransform*>(f->parent());
  if (!area)
    if (RectTransform* h = handleRect.get()) area = dynamic_cast<RectTransform*>(h->parent());
  if (!area) area = dynamic_cast<RectTransform*>(transform());
  if (!area) return;
  const int axis = direction == Direction::BottomToTop || direction == Direction::TopToBottom ? 1 : 0;
  // The rectangle is in the area's local space, where its left or bottom edge need not be 0. With
  // x -100, width 200 and a pointer at -50, n is (-50 + 100) / 200 = 0.25, or 0.75 from right to
  // left.
  const Rect r = area->rect();
  const glm::vec2 local = ToLocal(*area, d.position);
  const float size = axis == 0 ? r.width : r.height;
  if (size <= 0) return;
  float n = ((axis == 0 ? local.x - r.x : local.y - r.y)) / size;
  if (direction == Direction::RightToLeft || direction == Direction::TopToBottom) n = 1.0f - n;
  // Clamps, so a pointer dragged past either end holds the slider at that end.
  set_normalizedValue(n);
}

void Slider::OnPointerDown(PointerEventData& d) {
  // The base class records the press and tints first; then the value jumps to the pointer without
  // waiting for a drag.
  Selectable::OnPointerDown(d);
  if (d.button == InputButton::Left && IsInteractable()) FromPointer(d);
}

void Slider::OnDrag(PointerEventData& d) {
  if (d.button == InputButton::Left && IsInteractable()) FromPointer(d);
}

// ---- scroll rect ----

RectTransform* ScrollRect::view() const {
  if (RectTransform* v = viewport.get()) return v;
  return dynamic_cast<RectTransform*>(transform());
}

ScrollRect::Bounds ScrollRect::ViewBounds() const {
  const Rect r = view()->rect();
  return {{r.x, r.y}, {r.xMax(), r.yMax()}};
}

// The content's box in the view's local space, so it can be compared directly with ViewBounds even
// if the content is scaled or rotated.
ScrollRect::Bounds ScrollRect::ContentBounds() const {
  RectTransform* c = content.get();
  RectTransform* v = view();
  if (!c) return {};
  // The corners depend on the layout, which may be behind a position or size that was just set.
  c->ApplyLayout();
  // Starts inside out, so the first corner replaces both limits.
  Bounds b{{std::numeric_limits<float>::max(), std::numeric_limits<float>::max()},
           {std::numeric_limits<float>::lowest(), std::numeric_limits<float>::lowest()}};
  for (const glm::vec3& w : c->GetWorldCorners()) {
    const glm::vec2 p(v->InverseTransformPoint(w));
    b.min = glm::min(b.min, p);
    b.max = glm::max(b.max, p);
  }
  // Content smaller than the view counts as view-sized, grown around its pivot.
  const Bounds vb = ViewBounds();
  for (int a = 0; a < 2; ++a) {
    const float excess = vb.size()[a] - b.size()[a];
    if (excess > 0) {
      // With a view 300 high, content 100 high and pivot y 1, all 200 units of excess go below, so
      // the content rests against the top.
      b.min[a] -= excess * c->pivot[a];
      b.max[a] += excess * (1.0f - c->pivot[a]);
    }
  }
  return b;
}

// The correction that brings content back to the view's edges after it has moved by delta; zero
// when no gap would open. If its left edge would end up 20 inside the view, the result is -20.
// Axes that do not scroll give 0.
glm::vec2 ScrollRect::Offset(glm::vec2 delta) const {
  glm::vec2 off(0.0f);
  if (movementType == MovementType::Unrestricted) return off;
  const Bounds v = ViewBounds(), c = ContentBounds();
  const bool axes[2] = {horizontal, vertical};
  for (int a = 0; a < 2; ++a) {
    if (!axes[a]) continue;
    const float mn = c.min[a] + delta[a], mx = c.max[a] + delta[a];
    if (mn > v.min[a])
      off[a] = v.min[a] - mn;
    else if (mx < v.max[a])
      off[a] = v.max[a] - mx;
  }
  return off;
}

glm::vec2 ScrollRect::LocalPointer(const PointerEventData& d) const {
  return ToLocal(*view(), d.position);
}

// Moves the content and reports it. Axes that do not scroll keep their position, and no event is
// invoked when nothing moves.
void ScrollRect::SetContentPosition(glm::vec2 p) {
  RectTransform* c = content.get();
  if (!c) return;
  if (!horizontal) p.x = c->anchoredPosition.x;
  if (!vertical) p.y = c->anchoredPosition.y;
  if (p == c->anchoredPosition) return;
  c->anchoredPosition = p;
  c->ApplyLayout();
  onValueChanged.Invoke(normalizedPosition());
}

void ScrollRect::OnBeginDrag(PointerEventData& d) {
  if (d.button != InputButton::Left || !content) return;
  // From where the finger went down, so the content follows it exactly past the drag threshold.
  PointerEventData start = d;
  start.position = d.pressPosition;
  pointerStart_ = LocalPointer(start);
  contentStart_ = content->anchoredPosition;
  dragging_ = true;
}

void ScrollRect::OnDrag(PointerEventData& d) {
  if (!dragging_ || d.button != InputButton::Left || !content) return;
  const glm::vec2 pointerDelta = LocalPointer(d) - pointerStart_;
  // Measured from the drag's start and not from the last event, so errors do not add up and the
  // content stays under the finger.
  glm::vec2 pos = contentStart_ + pointerDelta;
  // Past the edges an elastic view follows the finger less and less.
  const glm::vec2 off = Offset(pos - content->anchoredPosition);
  // Puts the content on the edge; the elastic case then gives back part of the overshoot. Pulling
  // 100 too far in a view of 200 has off = -100 and RubberDelta about -43, so the content ends 43
  // past the edge.
  pos += off;
  if (movementType == MovementType::Elastic) {
    const Bounds v = ViewBounds();
    for (int a = 0; a < 2; ++a)
      if (off[a] != 0) pos[a] -= RubberDelta(off[a], v.size()[a]);
  }
  SetContentPosition(pos);
}

void ScrollRect::OnScroll(PointerEventData& d) {
  if (!content) return;
  glm::vec2 delta = d.scrollDelta;
  delta.y *= -1;
  // A view that scrolls one way also takes the wheel's other axis when that is the stronger one,
  // so a sideways wheel can move a vertical list.
  if (vertical && !horizontal && std::fabs(delta.x) > std::fabs(delta.y)) delta.y = delta.x;
  if (horizontal && !vertical && std::fabs(delta.y) > std::fabs(delta.x)) delta.x = delta.y;
  glm::vec2 pos = content->anchoredPosition + delta * scrollSensitivity;
  // A clamped view stops at the edge at once; an elastic one may overshoot and is pulled back in
  // LateUpdate.
  if (movementType == MovementType::Clamped) pos += Offset(pos - content->anchoredPosition);
  SetContentPosition(pos);
}

// While not dragging, lets the content settle: spring back first, else glide, else stop, decided
// for each axis. While dragging, it measures the speed for the glide that follows.
void ScrollRect::LateUpdate() {
  RectTransform* c = content.get();
  if (!c) return;
  // Unscaled time, so scrolling goes on when the game's time is slowed or paused.
  const float dt = Time::unscaledDeltaTime();
  const glm::vec2 off = Offset(glm::vec2(0.0f));
  if (!dragging_ && (off != glm::vec2(0.0f) || velocity != glm::vec2(0.0f))) {
    glm::vec2 pos = c->anchoredPosition;
    for (int a = 0; a < 2; ++a) {
      if (movementType == MovementType::Elastic && off[a] != 0) {
        float speed = velocity[a];
        pos[a] = SmoothDamp(c->anchoredPosition[a], c->anchoredPosition[a] + off[a], speed, elasticity, dt);
        if (std::fabs(speed) < 1) speed = 0;
        velocity[a] = speed;
      } else if (inertia) {
        // The power makes slowing independent of the frame rate: at a rate of 0.135, 13.5% of the
        // speed is left after one second. Below 1 unit per second it stops, as it would otherwise
        // never quite reach 0.
        velocity[a] *= std::pow(decelerationRate, dt);
        if (std::fabs(velocity[a]) < 1) velocity[a] = 0;
        pos[a] += velocity[a] * dt;
      } else {
        velocity[a] = 0;
      }
    }
    if (movementType == MovementType::Clamped) pos += Offset(pos - c->anchoredPosition);
    SetContentPosition(pos);
  }
  if (dragging_ && inertia && dt > 0 && havePrev_) {
    const glm::vec2 v = (c->anchoredPosition - prevPosition_) / dt;
    // Blends towards the latest speed to smooth out jitter: a frame of 0.016 seconds counts for
    // 16%. The limit of 1 keeps a long frame from overshooting.
    velocity = velocity + (v - velocity) * std::min(1.0f, dt * 10.0f);
  }
  // Stored after this frame's movement, so the next difference covers exactly one frame; havePrev_
  // keeps the first frame from measuring against an unset position.
  prevPosition_ = c->anchoredPosition;
  havePrev_ = true;
}

// 0 means the content's left or bottom edges meet the view's, and 1 means the right or top ones
// do. With content of 500 in a view of 300 starting 50 before it, the result is 50 / 200 = 0.25.
glm::vec2 ScrollRect::normalizedPosition() {
  const Bounds v = ViewBounds(), c = ContentBounds();
  glm::vec2 n(0.0f);
  for (int a = 0; a < 2; ++a) {
    const float hidden = c.size()[a] - v.size()[a];
    // Nothing is hidden, so there is no length to divide by, and the answer is one end or the
    // other.
    if (hidden <= 0.001f)
      n[a] = v.min[a] > c.min[a] + 0.001f ? 1.0f : 0.0f;
    else
      n[a] = (v.min[a] - c.min[a]) / hidden;
  }
  return n;
}

void ScrollRect::set_normalizedPosition(glm::vec2 v) {
  // The axes are set one after the other, so a change on both invokes onValueChanged twice.
  SetNormalized(v.x, 0);
  SetNormalized(v.y, 1);
}

void ScrollRect::SetNormalized(float value, int axis) {
  RectTransform* c = content.get();
  if (!c || !std::isfinite(value)) return;
  const Bounds v = ViewBounds(), cb = ContentBounds();
  const float hidden = cb.size()[axis] - v.size()[axis];
  // The inverse of normalizedPosition: with 200 hidden and a value of 0.25, the content's edge
  // belongs 50 before the view's.
  const float targetMin = v.min[axis] - value * hidden;
  const float delta = targetMin - cb.min[axis];
  if (std::fabs(delta) < 0.01f) return;
  glm::vec2 pos = c->anchoredPosition;
  pos[axis] += delta;
  c->anchoredPosition = pos;
  c->ApplyLayout();
  // Otherwise leftover speed from a drag would carry the content away from the position just set.
  velocity[axis] = 0;
  onValueChanged.Invoke(normalizedPosition());
}

// ---- input field ----

void InputField::set_caretPosition(int32_t p) {
  // The caret is a byte offset into the UTF-8 text, and the text's size means after the last
  // character.
  caret_ = std::clamp(p, 0, static_cast<int32_t>(text_.size()));
}

// A limit of 0 or less means no limit. With a limit of 2, "aéb" keeps 3 bytes, as é takes two.
void InputField::Set(std::string v, bool notify) {
  if (characterLimit > 0) {
    // Cut at a code point boundary.
    size_t chars = 0, i = 0;
    while (i < v.size() && chars < static_cast<size_t>(characterLimit)) {
      ++i;
      while (i < v.size() && (static_cast<unsigned char>(v[i]) & 0xC0) == 0x80) ++i;
      ++chars;
    }
    v.resize(i);
  }
  // Compared after cutting, so typing into a full field changes nothing and invokes no event.
  if (v == text_) return;
  text_ = std::move(v);
  caret_ = std::min(caret_, static_cast<int32_t>(text_.size()));
  Refresh();
  if (notify) onValueChanged.Invoke(text_);
}

void InputField::Refresh() {
  if (Text* t = textComponent.get()) t->set_text(text_);
  if (Graphic* p = placeholder.get()) p->set_enabled(text_.empty());
}

void InputField::ActivateInputField() {
  if (!IsInteractable()) return;
  focused_ = true;
  caret_ = static_cast<int32_t>(text_.size());
}

// The flag is cleared before the event, so a listener that deactivates the field again does not
// end the edit twice.
void InputField::DeactivateInputField() {
  if (!focused_) return;
  focused_ = false;
  onEndEdit.Invoke(text_);
}

// Applies the typed characters to a copy of the text at the caret and hands it to Set once, so
// several keys give one change event.
void InputField::ProcessTyped(const std::string& typed) {
  if (!focused_ || readOnly) return;
  std::string v = text_;
  size_t caret = static_cast<size_t>(caret_);
  for (char ch : typed) {
    if (ch == '\b') {
      if (caret == 0) continue;
      // Steps back over UTF-8 continuation bytes to the lead byte, so a backspace removes a whole
      // code point.
      size_t start = caret - 1;
      while (start > 0 && (static_cast<unsigned char>(v[start]) & 0xC0) == 0x80) --start;
      v.erase(start, caret - start);
      caret = start;
    } else {
      // Inserted byte by byte; a multi-byte character comes out whole because its bytes arrive in
      // order and the caret moves past each one.
      v.insert(v.begin() + static_cast<std::ptrdiff_t>(caret), ch);
      ++caret;
    }
  }
  Set(std::move(v), true);
  // Set does not know about the typing and just limits the old caret, so the new one is stored
  // afterwards, limited in case the text was cut.
  caret_ = std::min(static_cast<int32_t>(caret), static_cast<int32_t>(text_.size()));
}

void InputField::OnPointerClick(PointerEventData& d) {
  if (d.button == InputButton::Left) ActivateInputField();
}

// ---- dropdown ----

void Dropdown::AddOptions(const std::vector<std::string>& texts) {
  for (const auto& t : texts) options.push_back({t, nullptr});
  RefreshShownValue();
}

void Dropdown::ClearOptions() {
  options.clear();
  // Goes back to the first index without invoking onValueChanged.
  value_ = 0;
  RefreshShownValue();
}

void Dropdown::RefreshShownValue() {
  const bool valid = value_ >= 0 && value_ < static_cast<int32_t>(options.size());
  // An index with no option, as in an empty list, clears the caption instead of reading out of
  // range.
  if (Text* t = captionText.get()) t->set_text(valid ? options[static_cast<size_t>(value_)].text : std::string());
  if (Image* i = captionImage.get()) i->sprite = valid ? options[static_cast<size_t>(value_)].image : nullptr;
}

void Dropdown::Set(int32_t v, bool notify) {
  const int32_t n = static_cast<int32_t>(options.size());
  // An empty list would give std::clamp an upper bound of -1, below its lower one, so it is
  // handled apart.
  const int32_t c = n == 0 ? 0 : std::clamp(v, 0, n - 1);
  const bool changed = c != value_;
  value_ = c;
  RefreshShownValue();
  if (changed && notify) onValueChanged.Invoke(value_);
}

// Builds the open list as child objects of the dropdown, with one button row per option. Does
// nothing if it is already open or not interactable.
void Dropdown::Show() {
  auto* self = dynamic_cast<RectTransform*>(transform());
  if (expanded() || !self || !IsInteractable()) return;
  auto list = CreateUIObject("Dropdown List");
  list->transform()->SetParent(self);
  auto* lrt = static_cast<RectTransform*>(list->transform());
  const Rect r = self->rect();
  const float itemHeight = std::max(20.0f, r.height);
  // Anchored along the dropdown's bottom edge with the pivot at the top, so the list hangs below
  // at the same width. Three options at a row height of 30 make it 90 high.
  lrt->anchorMin = {0, 0};
  lrt->anchorMax = {1, 0};
  lrt->pivot = {0.5f, 1.0f};
  lrt->sizeDelta = {0, itemHeight * static_cast<float>(options.size())};
  auto* canvas = list->AddComponent<Canvas>();
  // Its own sorting order lifts the list above canvases with lower ones, and the raycaster added
  // below lets its rows take clicks.
  canvas->overrideSorting = true;
  canvas->sortingOrder = 30000;
  list->AddComponent<GraphicRaycaster>();
  list->AddComponent<Image>()->color = {1, 1, 1, 1};
  auto* layout = list->AddComponent<VerticalLayoutGroup>();
  // The rows keep the height given to them below instead of being resized by the group.
  layout->childForceExpandHeight = false;
  layout->childControlHeight = false;
  Font::Default();
  // The row listeners hold this handle rather than a plain pointer, and check it on each click in
  // case the dropdown is gone.
  const ObjPtr<Dropdown> owner(this);
  const int32_t fontSize = captionText ? captionText->settings.fontSize : 14;
  for (size_t i = 0; i < options.size(); ++i) {
    auto item = CreateUIObject("Item " + std::to_string(i) + ": " + options[i].text);
    item->transform()->SetParent(lrt);
    static_cast<RectTransform*>(item->transform())->sizeDelta = {r.width, itemHeight};
    item->AddComponent<Image>()->color = static_cast<int32_t>(i) == value_ ? Color{0.8f, 0.9f, 1, 1} : Color{};
    auto* button = item->AddComponent<Button>();
    const int32_t index = static_cast<int32_t>(i);
    button->onClick.AddListener([owner, index] {
      if (Dropdown* d = owner.get()) {
        d->set_value(index);
        d->Hide();
      }
    });
    auto label = CreateUIObject("Item Label");
    label->transform()->SetParent(item->transform());
    auto* lt = static_cast<RectTransform*>(label->transform());
    lt->anchorMin = {0, 0};
    lt->anchorMax = {1, 1};
    // The anchors stretch the label over the row, so a negative size makes it 20 units narrower
    // than the row.
    lt->sizeDelta = {-20, 0};
    auto* text = label->AddComponent<Text>();
    text->set_text(options[i].text);
    text->settings.fontSize = fontSize;
    text->settings.alignment = TextAnchor::MiddleLeft;
    text->color = {0.2f, 0.2f, 0.2f, 1};
    // Leaves the pointer to the row behind the label, which holds the button.
    text->raycastTarget = false;
  }
  list_ = ObjPtr<GameObject>(list.get());
}

// Can be called when no list is open. The handle is cleared right away, so the dropdown no longer
// refers to the destroyed list.
void Dropdown::Hide() {
  if (GameObject* l = list_.get()) engine::Destroy(l);
  list_.reset();
}

void Dropdown::OnPointerClick(PointerEventData& d) {
  if (d.button != InputButton::Left || !IsInteractable()) return;
  if (expanded())
    Hide();
  else
    Show();
}

}  // namespace vexa::engine::ui
