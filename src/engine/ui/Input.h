// The screen and the pointer input of the current runtime: touches (fed by a scripted source in
// headless runs) and the mouse. Screen positions are pixels from the bottom-left corner, y up.
#pragma once

#include <cstdint>
#include <glm/glm.hpp>
#include <memory>
#include <string>
#include <vector>

#include "engine/RectTransform.h"

namespace vexa::engine::ui {

enum class ScreenOrientation : int32_t {
  Portrait = 1,
  PortraitUpsideDown = 2,
  LandscapeLeft = 3,
  LandscapeRight = 4,
  AutoRotation = 5,
};
enum class DeviceOrientation : int32_t {
  Unknown = 0,
  Portrait = 1,
  PortraitUpsideDown = 2,
  LandscapeLeft = 3,
  LandscapeRight = 4,
  FaceUp = 5,
  FaceDown = 6,
};

class Screen {
 public:
  static constexpr int32_t kDefaultWidth = 1080, kDefaultHeight = 1920;
  static constexpr float kDefaultDpi = 440.0f;
  static int32_t width();
  static int32_t height();
  static float dpi();
  static ScreenOrientation orientation();
  static void set_orientation(ScreenOrientation o);
  static Rect safeArea();
  // Sets the size and density; the orientation follows the aspect and the safe area resets to
  // the whole screen. Throws ArgumentOutOfRangeException for sizes outside 1..16384.
  static void Configure(int32_t width, int32_t height, float dpi);
  static void SetSafeArea(const Rect& area);
  // "WxH" or "WxH@DPI"; throws FormatException on anything else.
  static void ParseSize(const std::string& text, int32_t& width, int32_t& height, float& dpi);
  // "X,Y,W,H" in pixels.
  static Rect ParseSafeArea(const std::string& text);
};

enum class TouchPhase : int32_t { Began = 0, Moved = 1, Stationary = 2, Ended = 3, Canceled = 4 };

struct Touch {
  int32_t fingerId = 0;
  glm::vec2 position{0.0f};
  glm::vec2 rawPosition{0.0f};
  glm::vec2 deltaPosition{0.0f};
  float deltaTime = 0.0f;
  int32_t tapCount = 1;
  TouchPhase phase = TouchPhase::Began;
};

// Touch gestures read from text, one step a line: "FRAME GESTURE ARGS...", where frames count
// from 1 and gestures are
//   tap X Y | long X Y SECONDS | drag X0 Y0 X1 Y1 SECONDS | pinch CX CY SCALE SECONDS |
//   down X Y [FINGER] | move X Y [FINGER] | up X Y [FINGER]
// Lines that are empty or start with '#' are skipped.
class TouchScript {
 public:
  // Throws FormatException naming the line of the first malformed step.
  static TouchScript Parse(const std::string& text);
  // The touches of this frame; time is the unscaled game time in seconds.
  std::vector<Touch> Step(int64_t frame, double time);
  bool finished() const;
  size_t stepCount() const noexcept { return gestures_.size(); }

  struct Gesture {
    enum class Kind { Tap, Long, Drag, Pinch, Down, Move, Up } kind;
    int64_t frame = 0;
    glm::vec2 a{0.0f}, b{0.0f};
    float scale = 1.0f, seconds = 0.0f;
    int32_t finger = -1;
    // Progress.
    bool started = false, done = false;
    double startTime = 0;
    int32_t fingers[2] = {-1, -1};
    int64_t startFrame = 0;
  };

 private:
  struct Active {
    int32_t id;
    glm::vec2 position;
    double lastTime;
    int32_t tapCount;
    bool ending;  // Ended reported this frame: removed on the next one
  };
  int32_t FreeFinger() const;
  Touch Report(Active& a, glm::vec2 position, TouchPhase phase, double time);
  std::vector<Gesture> gestures_;
  std::vector<Active> active_;
  struct LastTap {
    glm::vec2 position{0.0f};
    double time = -1e9;
    int32_t count = 0;
  } lastTap_;
};

class Input {
 public:
  static int32_t touchCount();
  static Touch GetTouch(int32_t index);  // throws ArgumentOutOfRangeException
  static const std::vector<Touch>& touches();
  static bool touchSupported() { return true; }
  static bool multiTouchEnabled() { return true; }
  static glm::vec3 mousePosition();
  static bool GetMouseButton(int32_t button);
  static bool GetMouseButtonDown(int32_t button);
  static bool GetMouseButtonUp(int32_t button);
  static glm::vec2 mouseScrollDelta();
  static DeviceOrientation deviceOrientation();
  static void set_deviceOrientation(DeviceOrientation o);

  // Feeding. A scripted source replaces the touches every frame from its steps.
  static void SetTouchScript(TouchScript script);
  static bool HasTouchScript();
  // Touches for the next frame read when no script feeds them (tests, tools).
  static void SetTouches(std::vector<Touch> touches);
  static void SetMouse(glm::vec2 position, bool leftDown, glm::vec2 scroll = {0, 0});
  // Brings the input to the current frame once; every reader calls it first.
  static void Update();
};

}  // namespace vexa::engine::ui
