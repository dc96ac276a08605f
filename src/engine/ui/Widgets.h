// Interactive widgets: buttons, toggles and their groups, sliders, scroll views, input fields and
// dropdowns. Each reacts to the pointer events of the event system.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "engine/ui/EventSystem.h"
#include "engine/ui/Graphic.h"
#include "engine/ui/UIEvent.h"

namespace vexa::engine::ui {

// State has five values but there are four colours here: Selected has none of its own. By default
// disabled uses the same grey as pressed at half alpha.
struct ColorBlock {
  Color normalColor{1, 1, 1, 1};
  Color highlightedColor{0.96f, 0.96f, 0.96f, 1};
  Color pressedColor{0.78f, 0.78f, 0.78f, 1};
  Color disabledColor{0.78f, 0.78f, 0.78f, 0.5f};
};

// Base of the interactive widgets: interactable state and a colour tint on the target graphic.
class Selectable : public Behaviour,
                   public IPointerDownHandler,
                   public IPointerUpHandler,
                   public IPointerEnterHandler,
                   public IPointerExitHandler {
 public:
  enum class State : int32_t { Normal = 0, Highlighted = 1, Pressed = 2, Selected = 3, Disabled = 4 };
  const char* TypeName() const noexcept override { return "Selectable"; }
  // A handle rather than an owning pointer; target() gives null while nothing is assigned, so its
  // callers have to check.
  ObjPtr<Graphic> targetGraphic;
  ColorBlock colors;
  // Only this widget's own flag. Code that decides whether to react to input needs
  // IsInteractable(), which also takes the canvas groups above into account.
  bool interactable() const noexcept { return interactable_; }
  void set_interactable(bool v);
  // Interactable here and in every canvas group above.
  bool IsInteractable() const;
  State currentState() const;
  Graphic* target() const { return targetGraphic.get(); }

  void OnPointerDown(PointerEventData& d) override;
  void OnPointerUp(PointerEventData& d) override;
  void OnPointerEnter(PointerEventData& d) override;
  void OnPointerExit(PointerEventData& d) override;
  void Awake() override;
  // The tint is reapplied each frame, so a change of state needs no call of its own. A subclass
  // that overrides LateUpdate has to call ApplyTint() itself, or its colour stops following the
  // state.
  void LateUpdate() override { ApplyTint(); }

 protected:
  void ApplyTint();
  bool interactable_ = true;
  // Held as separate flags beside interactable_; no State is stored, so currentState() has to work
  // one out when asked.
  bool pressed_ = false, hovered_ = false;
};

class Button : public Selectable, public IPointerClickHandler {
 public:
  const char* TypeName() const noexcept override { return "Button"; }
  UIEvent<> onClick;
  void OnPointerClick(PointerEventData& d) override;
  // Clicks the button as a press would (nothing when not interactable).
  void Press();
};

// Declared ahead because the group and the toggle hold handles to each other.
class Toggle;

class ToggleGroup : public Behaviour {
 public:
  const char* TypeName() const noexcept override { return "ToggleGroup"; }
  bool allowSwitchOff = false;
  void RegisterToggle(Toggle* t);
  void UnregisterToggle(Toggle* t);
  // Turns every other toggle of the group off.
  void NotifyToggleOn(Toggle* t, bool sendCallback = true);
  bool AnyTogglesOn() const;
  std::vector<Toggle*> ActiveToggles() const;
  void SetAllTogglesOff(bool sendCallback = true);

 private:
  // Handles, so the group does not own its toggles. ActiveToggles() hands out raw pointers
  // instead, which are meant for use at once and not for keeping.
  std::vector<ObjPtr<Toggle>> toggles_;
};

class Toggle : public Selectable, public IPointerClickHandler {
 public:
  const char* TypeName() const noexcept override { return "Toggle"; }
  // The checkmark, shown while on.
  ObjPtr<Graphic> graphic;
  UIEvent<bool> onValueChanged;
  bool isOn() const noexcept { return isOn_; }
  // Both setters end in Set() and differ only in the notify flag. Code that mirrors outside state
  // into the toggle uses the silent one, so that onValueChanged handlers do not feed the change
  // back.
  void set_isOn(bool v) { Set(v, true); }
  void SetIsOnWithoutNotify(bool v) { Set(v, false); }
  ToggleGroup* group() const { return group_.get(); }
  void set_group(ToggleGroup* g);
  void OnPointerClick(PointerEventData& d) override;
  // Leaves the group through the ordinary setter, so destruction and a change of group share one
  // path.
  void OnDestroy() override { set_group(nullptr); }
  void Set(bool v, bool notify);

 private:
  void UpdateGraphic();
  bool isOn_ = false;
  ObjPtr<ToggleGroup> group_;
};

// Pointer presses and drags arrive as events, while code goes through the setters; set_value() and
// SetValueWithoutNotify() meet in Set(), which takes the value in the slider's own units, not as a
// fraction of the range.
class Slider : public Selectable, public IDragHandler, public IInitializePotentialDragHandler {
 public:
  enum class Direction : int32_t { LeftToRight = 0, RightToLeft = 1, BottomToTop = 2, TopToBottom = 3 };
  const char* TypeName() const noexcept override { return "Slider"; }
  ObjPtr<RectTransform> fillRect;
  ObjPtr<RectTransform> handleRect;
  Direction direction = Direction::LeftToRight;
  float minValue() const noexcept { return min_; }
  float maxValue() const noexcept { return max_; }
  void set_minValue(float v);
  void set_maxValue(float v);
  bool wholeNumbers() const noexcept { return whole_; }
  void set_wholeNumbers(bool v);
  float value() const noexcept { return value_; }
  void set_value(float v) { Set(v, true); }
  void SetValueWithoutNotify(float v) { Set(v, false); }
  float normalizedValue() const;
  void set_normalizedValue(float v);
  UIEvent<float> onValueChanged;

  void OnPointerDown(PointerEventData& d) override;
  void OnDrag(PointerEventData& d) override;
  // Turns the drag threshold off for this pointer, so the slider follows even the smallest
  // movement instead of waiting for the pointer to travel some distance.
  void OnInitializePotentialDrag(PointerEventData& d) override { d.useDragThreshold = false; }
  void Set(float v, bool notify);
  void UpdateVisuals();

 private:
  void FromPointer(const PointerEventData& d);
  // The defaults agree with each other: the range is 0 to 1 and the value starts at its lower end.
  float min_ = 0, max_ = 1, value_ = 0;
  bool whole_ = false;
};

// A drag passes through the handlers in order: the potential drag stops any motion, the begin and
// drag steps follow the pointer, and the end clears dragging_. Motion that is not tied to an event
// belongs to LateUpdate(), which runs each frame.
class ScrollRect : public Behaviour,
                   public IInitializePotentialDragHandler,
                   public IBeginDragHandler,
                   public IDragHandler,
                   public IEndDragHandler,
                   public IScrollHandler {
 public:
  enum class MovementType : int32_t { Unrestricted = 0, Elastic = 1, Clamped = 2 };
  const char* TypeName() const noexcept override { return "ScrollRect"; }
  ObjPtr<RectTransform> content;
  ObjPtr<RectTransform> viewport;  // empty: this object's rectangle
  bool horizontal = true, vertical = true;
  MovementType movementType = MovementType::Elastic;
  float elasticity = 0.1f;
  bool inertia = true;
  float decelerationRate = 0.135f;
  float scrollSensitivity = 1.0f;
  glm::vec2 velocity{0.0f};
  UIEvent<glm::vec2> onValueChanged;

  glm::vec2 normalizedPosition();
  void set_normalizedPosition(glm::vec2 v);
  // Each of these two getters computes both axes and drops one; code that needs both should call
  // normalizedPosition() once.
  float horizontalNormalizedPosition() { return normalizedPosition().x; }
  float verticalNormalizedPosition() { return normalizedPosition().y; }
  // The second argument of SetNormalized() is the axis: 0 for x, 1 for y.
  void set_horizontalNormalizedPosition(float v) { SetNormalized(v, 0); }
  void set_verticalNormalizedPosition(float v) { SetNormalized(v, 1); }
  bool dragging() const noexcept { return dragging_; }
  // Clears the speed only. The content stays where it is and a drag in progress goes on.
  void StopMovement() { velocity = {0, 0}; }

  // Runs on the press, before it is known whether a drag follows, so merely touching moving
  // content halts it.
  void OnInitializePotentialDrag(PointerEventData& d) override { velocity = {0, 0}; }
  void OnBeginDrag(PointerEventData& d) override;
  void OnDrag(PointerEventData& d) override;
  // Leaves velocity untouched, so whatever speed the drag built up is still there for LateUpdate()
  // after the release.
  void OnEndDrag(PointerEventData& d) override { dragging_ = false; }
  void OnScroll(PointerEventData& d) override;
  void LateUpdate() override;

 private:
  // An axis-aligned rectangle kept as two corners. With min (10, 20) and max (110, 70), size() is
  // (100, 50); a default one has size zero.
  struct Bounds {
    glm::vec2 min{0}, max{0};
    glm::vec2 size() const { return max - min; }
  };
  RectTransform* view() const;
  Bounds ViewBounds() const;
  Bounds ContentBounds() const;
  glm::vec2 Offset(glm::vec2 delta) const;
  glm::vec2 LocalPointer(const PointerEventData& d) const;
  void SetContentPosition(glm::vec2 p);
  void SetNormalized(float v, int axis);
  glm::vec2 pointerStart_{0.0f}, contentStart_{0.0f}, prevPosition_{0.0f};
  bool dragging_ = false;
  // Zero is also an ordinary position, so prevPosition_ alone cannot tell whether one has been
  // stored.
  bool havePrev_ = false;
};

class InputField : public Selectable, public IPointerClickHandler {
 public:
  const char* TypeName() const noexcept override { return "InputField"; }
  ObjPtr<Text> textComponent;
  ObjPtr<Graphic> placeholder;
  int32_t characterLimit = 0;  // 0: none
  bool readOnly = false;
  // Handlers receive a reference, so one that needs the text after it returns must copy it.
  UIEvent<const std::string&> onValueChanged;
  UIEvent<const std::string&> onEndEdit;
  const std::string& text() const noexcept { return text_; }
  void set_text(std::string v) { Set(std::move(v), true); }
  void SetTextWithoutNotify(std::string v) { Set(std::move(v), false); }
  int32_t caretPosition() const noexcept { return caret_; }
  void set_caretPosition(int32_t p);
  bool isFocused() const noexcept { return focused_; }
  void ActivateInputField();
  void DeactivateInputField();
  // Typed text at the caret (as a keyboard would send it); a "\b" deletes one character back.
  void ProcessTyped(const std::string& typed);
  void OnPointerClick(PointerEventData& d) override;
  // Refreshes in Start rather than Awake, which leaves time to assign textComponent and
  // placeholder after the component is added.
  void Start() override { Refresh(); }

 private:
  void Set(std::string v, bool notify);
  void Refresh();
  std::string text_;
  int32_t caret_ = 0;
  bool focused_ = false;
};

class Dropdown : public Selectable, public IPointerClickHandler {
 public:
  struct OptionData {
    std::string text;
    SpritePtr image;
  };
  const char* TypeName() const noexcept override { return "Dropdown"; }
  ObjPtr<Text> captionText;
  ObjPtr<Image> captionImage;
  // A public vector: editing it directly runs no code of the dropdown, so follow such edits with
  // RefreshShownValue().
  std::vector<OptionData> options;
  UIEvent<int32_t> onValueChanged;
  int32_t value() const noexcept { return value_; }
  void set_value(int32_t v) { Set(v, true); }
  void SetValueWithoutNotify(int32_t v) { Set(v, false); }
  void AddOptions(const std::vector<std::string>& texts);
  void ClearOptions();
  void RefreshShownValue();
  // Derived from the list handle instead of a separate flag, so the answer cannot disagree with
  // whether the list object exists.
  bool expanded() const { return list_.get() != nullptr; }
  // Opens the list of options below the dropdown, drawn above everything; a click picks one.
  void Show();
  void Hide();
  void OnPointerClick(PointerEventData& d) override;
  // Closes an open list along with its dropdown, so that it is not left on screen without an
  // owner.
  void OnDestroy() override { Hide(); }
  void Set(int32_t v, bool notify);

 private:
  int32_t value_ = 0;
  ObjPtr<GameObject> list_;
};

}  // namespace vexa::engine::ui
