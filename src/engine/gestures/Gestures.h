// Touch gesture recognisers: tap, long press, pan, pinch-scale and rotate, fed once per frame
// from the input's touches by one host per runtime. Positions and movements are screen pixels
// (bottom-left origin, y up); thresholds are density-independent units (inches of screen), so a
// gesture feels the same on every screen density.
#pragma once

#include <cstdint>
#include <functional>
#include <glm/glm.hpp>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "engine/GameObject.h"
#include "engine/ui/EventSystem.h"
#include "engine/ui/Input.h"
#include "engine/ui/UIEvent.h"

namespace vexa::engine::gestures {

// Possible: waiting for (or watching) touches. Began and Executing: a continuous gesture is
// running. Ended: recognised. EndPending: recognised, waiting for a gesture it requires to fail.
// Failed: cannot be this gesture until its touches lift.
enum class GestureState : int32_t {
  Possible = 0,
  Began = 1,
  Executing = 2,
  Ended = 3,
  EndPending = 4,
  Failed = 5,
};

const char* GestureStateName(GestureState state) noexcept;

// The thresholds every recogniser reads from its host. Distances are density-independent units.
struct GestureSettings {
  float tapMovementUnits = 0.1f;           // a tap whose touch moves further fails
  float tapMaxSeconds = 0.5f;              // a tap held longer fails
  float longPressSeconds = 0.5f;           // hold time before a long press begins
  float longPressMovementUnits = 0.1f;     // a long press whose touch moves further first fails
  float panStartUnits = 0.1f;              // movement before a pan begins
  float scaleStartUnits = 0.1f;            // change of the finger distance before a pinch begins
  float rotateStartDegrees = 5.0f;         // twist before a rotation begins
  bool interfaceCapturesByDefault = true;  // the answer when the capture hook gives none
};

class GestureHost;
class Gesture;
using GesturePtr = std::shared_ptr<Gesture>;

// One recogniser. Its handlers (StateUpdated) run on the main thread on every change of state
// and, for continuous gestures, on every update while executing.
class Gesture : public std::enable_shared_from_this<Gesture> {
 public:
  virtual ~Gesture() = default;
  virtual const char* TypeName() const noexcept = 0;

  GestureState State() const noexcept { return state_; }
  // Centre of the tracked touches, and its movement in this update (pixels).
  float FocusX() const noexcept { return focus_.x; }
  float FocusY() const noexcept { return focus_.y; }
  float DeltaX() const noexcept { return delta_.x; }
  float DeltaY() const noexcept { return delta_.y; }
  int32_t CurrentTrackedTouchCount() const noexcept { return static_cast<int32_t>(tracked_.size()); }
  // Touches that began while this many were already tracked are ignored.
  int32_t MaximumNumberOfTouchesToTrack = 1;

  ui::UIEvent<const GesturePtr&> StateUpdated;

  // Ends a gesture in progress as failed (it returns to Possible once its touches lift).
  void Reset();
  // This gesture ends only after `other` failed; until then it waits as EndPending.
  void RequireGestureToFail(const GesturePtr& other);

 protected:
  struct TrackedTouch {
    int32_t id = 0;
    glm::vec2 start{0.0f}, previous{0.0f}, current{0.0f};
    bool fresh = true;   // began in this update
    bool ended = false;  // lifted in this update
  };
  // One update with the touches that reached this gesture. `now` is unscaled time in seconds.
  virtual void OnUpdate(double now) = 0;
  // Clears what the subclass keeps for one recognition when the gesture starts over.
  virtual void OnRestart() {}

  // Moves to Began unless a running gesture may not execute beside this one (then Failed).
  bool Begin();
  // Reports one executing update.
  void Execute();
  // Ended, or EndPending while a required gesture may still succeed.
  void Finish();
  void Fail();
  void SetState(GestureState state);

  // Mean movement of the touches tracked before this update, in pixels.
  glm::vec2 MeanMovement() const;
  bool AllEnded() const;
  float Units(float pixels) const;
  const GestureSettings& Settings() const;

  std::vector<TrackedTouch> tracked_;
  double trackStart_ = 0;  // when the first tracked touch began
  glm::vec2 delta_{0.0f};

 private:
  friend class GestureHost;
  void Feed(const std::vector<ui::Touch>& touches, double now, GestureHost& host);
  void ResolvePending();
  GestureState state_ = GestureState::Possible;
  glm::vec2 focus_{0.0f};
  GestureHost* host_ = nullptr;
  std::vector<std::weak_ptr<Gesture>> requiredToFail_;
};

// A touch (or several, up to MaximumNumberOfTouchesToTrack) that goes down and up again quickly
// without moving: Possible → Ended, or Failed.
class TapGesture : public Gesture {
 public:
  const char* TypeName() const noexcept override { return "TapGesture"; }

 protected:
  void OnUpdate(double now) override;
};

// A touch held still: Began once held long enough, Executing while it then moves, Ended when it
// lifts. Lifting or moving before that fails it.
class LongPressGesture : public Gesture {
 public:
  const char* TypeName() const noexcept override { return "LongPressGesture"; }

 protected:
  void OnUpdate(double now) override;
};

// One or more moving touches: Began past the start distance, then an Executing update with
// DeltaX/DeltaY (pixels) for each frame that moved, Ended when the last touch lifts.
class PanGesture : public Gesture {
 public:
  PanGesture() { MaximumNumberOfTouchesToTrack = 2; }
  const char* TypeName() const noexcept override { return "PanGesture"; }

 protected:
  void OnUpdate(double now) override;
  void OnRestart() override { travel_ = glm::vec2(0.0f); }

 private:
  glm::vec2 travel_{0.0f};
};

// Two touches moving apart or together. ScaleMultiplier is this update's ratio of the finger
// distance to the previous one; ScaleChange is that ratio less one (positive when spreading).
class ScaleGesture : public Gesture {
 public:
  ScaleGesture() { MaximumNumberOfTouchesToTrack = 2; }
  const char* TypeName() const noexcept override { return "ScaleGesture"; }
  float ScaleMultiplier() const noexcept { return multiplier_; }
  float ScaleChange() const noexcept { return multiplier_ - 1.0f; }

 protected:
  void OnUpdate(double now) override;
  void OnRestart() override { startDistance_.reset(); }

 private:
  float multiplier_ = 1.0f;
  std::optional<float> startDistance_;
  std::pair<int32_t, int32_t> pair_{-1, -1};
};

// Two touches turning about each other. RotationDegreesDelta is this update's change of the
// angle between them in degrees, counter-clockwise positive.
class RotateGesture : public Gesture {
 public:
  RotateGesture() { MaximumNumberOfTouchesToTrack = 2; }
  const char* TypeName() const noexcept override { return "RotateGesture"; }
  float RotationDegreesDelta() const noexcept { return degrees_; }

 protected:
  void OnUpdate(double now) override;
  void OnRestart() override { turned_ = 0.0f; }

 private:
  float degrees_ = 0.0f;
  float turned_ = 0.0f;
  std::pair<int32_t, int32_t> pair_{-1, -1};
};

// The runtime's gesture host: a behaviour on an object that survives scene changes, which feeds
// this frame's touches to every added gesture. A touch that begins over an interface object (the
// front-most hit of the event system's raycasters) is offered to the capture hook: true captures
// it (no gesture sees it), false lets it through, no value leaves it to
// `interfaceCapturesByDefault`.
class GestureHost : public Behaviour {
 public:
  const char* TypeName() const noexcept override { return "GestureHost"; }
  using CaptureHandler = std::function<std::optional<bool>(GameObject*)>;

  // The host of the current runtime, created when missing.
  static GestureHost& Instance();
  static bool Exists();
  // Pixel distances to density-independent units and back (the screen's dots per inch).
  static float PixelsToUnits(float pixels);
  static float UnitsToPixels(float units);

  // Adding twice has no effect. Removing forgets the gesture's simultaneous pairs and what it was
  // recognising (it is Possible again, without a handler call); so does destroying the host.
  void AddGesture(const GesturePtr& gesture);
  void RemoveGesture(const GesturePtr& gesture);
  bool HasGesture(const GesturePtr& gesture) const;
  void AllowSimultaneousExecution(const GesturePtr& a, const GesturePtr& b);
  void DisallowSimultaneousExecution(const GesturePtr& a, const GesturePtr& b);
  bool CanExecuteSimultaneously(const Gesture* a, const Gesture* b) const;

  GestureSettings settings;
  CaptureHandler CaptureGestureHandler;

  // Reads this frame's touches and updates every gesture; runs once per frame from Update.
  void Process();
  void Awake() override;
  void Update() override { Process(); }
  void OnDestroy() override;

 private:
  friend class Gesture;
  bool Captures(const ui::Touch& touch);
  bool MayBegin(const Gesture& gesture) const;
  std::vector<GesturePtr> gestures_;
  std::vector<std::pair<const Gesture*, const Gesture*>> simultaneous_;
  std::vector<int32_t> captured_;
  std::vector<ui::RaycastResult> hits_;
  std::vector<ui::Touch> passed_;
  int64_t processedFrame_ = -1;
};

}  // namespace vexa::engine::gestures
