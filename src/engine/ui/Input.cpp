/*
 * Keeps the screen's description and the touch and mouse state of the current Runtime, and can
 * play touches from a text script. Hosts hand in touches or mouse values, which wait as pending
 * until the first input query of a new frame makes them current. That first query runs
 * Input::Update, and later queries in the same frame see the same result. An installed script
 * takes the place of host touches: its steps become fingers that begin, move and end over
 * successive frames. Without host mouse data, the first finger also acts as the left mouse button.
 */
#include "engine/ui/Input.h"

#include <algorithm>
#include <cmath>
#include <sstream>

#include "base/Exceptions.h"
#include "engine/Runtime.h"

namespace vexa::engine::ui {

namespace {

struct ScreenState : RuntimeState {
  int32_t width = Screen::kDefaultWidth, height = Screen::kDefaultHeight;
  float dpi = Screen::kDefaultDpi;
  ScreenOrientation orientation = ScreenOrientation::Portrait;
  Rect safeArea{0, 0, static_cast<float>(Screen::kDefaultWidth), static_cast<float>(Screen::kDefaultHeight)};
};

ScreenState& Scr() {
  return Runtime::Current().State<ScreenState>();
}

// The pending fields are written by the host at any time and become current only in Input::Update.
// The frame starts at -1, which matches no real frame number, so the first query always updates.
struct InputState : RuntimeState {
  std::unique_ptr<TouchScript> script;
  std::vector<Touch> touches;
  std::vector<Touch> pendingTouches;
  bool hasPending = false;
  int64_t frame = -1;
  glm::vec2 mouse{0.0f}, scroll{0.0f};
  bool mouseDown = false, mouseWasDown = false;
  glm::vec2 pendingMouse{0.0f}, pendingScroll{0.0f};
  bool pendingMouseDown = false, hasPendingMouse = false;
  DeviceOrientation device = DeviceOrientation::Portrait;
};

InputState& In() {
  return Runtime::Current().State<InputState>();
}

// Fingers of a pinch start this far from its centre.
constexpr float kPinchHalfSpan = 100.0f;
// Taps this close in time and space count up the tap count.
constexpr double kMultiTapSeconds = 0.3;
constexpr float kMultiTapPixels = 50.0f;

}  // namespace

int32_t Screen::width() {
  return Scr().width;
}
int32_t Screen::height() {
  return Scr().height;
}
float Screen::dpi() {
  return Scr().dpi;
}
ScreenOrientation Screen::orientation() {
  return Scr().orientation;
}
void Screen::set_orientation(ScreenOrientation o) {
  Scr().orientation = o;
}
// Covers the whole screen until SetSafeArea narrows it.
Rect Screen::safeArea() {
  return Scr().safeArea;
}

// Both checks come before any write, so a rejected size leaves the old screen intact. The safe
// area is reset to the full screen, so SetSafeArea must be called after this. A square screen
// counts as portrait.
void Screen::Configure(int32_t width, int32_t height, float dpi) {
  if (width < 1 || width > 16384 || height < 1 || height > 16384) throw ArgumentOutOfRangeException("screen size");
  // Written as a negated comparison so that NaN is rejected as well.
  if (!(dpi > 0) || dpi > 10000) throw ArgumentOutOfRangeException("dpi");
  ScreenState& s = Scr();
  s.width = width;
  s.height = height;
  s.dpi = dpi;
  s.orientation = height >= width ? ScreenOrientation::Portrait : ScreenOrientation::LandscapeLeft;
  s.safeArea = Rect{0, 0, static_cast<float>(width), static_cast<float>(height)};
  In().device = height >= width ? DeviceOrientation::Portrait : DeviceOrientation::LandscapeLeft;
}

void Screen::SetSafeArea(const Rect& area) {
  Scr().safeArea = area;
}

// "1080x1920@320" gives 1080, 1920 and 320; without the "@" part the dpi is kDefaultDpi. The
// outputs are written only after every check has passed, so a throw leaves the caller's values
// unchanged.
void Screen::ParseSize(const std::string& text, int32_t& width, int32_t& height, float& dpi) {
  int w = 0, h = 0;
  float d = kDefaultDpi;
  char x = 0, at = 0, extra = 0;
  std::istringstream in(text);
  in >> w >> x >> h;
  if (!in || (x != 'x' && x != 'X')) throw FormatException("The screen size \"" + text + "\" is not WxH or WxH@DPI.");
  if (in >> at) {
    if (at != '@' || !(in >> d)) throw FormatException("The screen size \"" + text + "\" is not WxH or WxH@DPI.");
    if (in >> extra) throw FormatException("The screen size \"" + text + "\" is not WxH or WxH@DPI.");
  }
  if (w < 1 || w > 16384 || h < 1 || h > 16384 || !(d > 0) || d > 10000)
    throw FormatException("The screen size \"" + text + "\" is out of range.");
  width = w;
  height = h;
  dpi = d;
}

// "0,40,1080,1840" gives x 0, y 40, width 1080 and height 1840. The first three numbers must each
// be followed by a comma, and nothing but white space may follow the fourth. The area is not
// compared with the screen size.
Rect Screen::ParseSafeArea(const std::string& text) {
  float v[4];
  char comma = 0;
  std::istringstream in(text);
  for (int i = 0; i < 4; ++i) {
    if (!(in >> v[i]) || (i < 3 && (!(in >> comma) || comma != ',')))
      throw FormatException("The safe area \"" + text + "\" is not X,Y,W,H.");
  }
  char extra = 0;
  if ((in >> extra) || v[2] < 0 || v[3] < 0) throw FormatException("The safe area \"" + text + "\" is not X,Y,W,H.");
  return Rect{v[0], v[1], v[2], v[3]};
}

// ---- scripted touches ----

TouchScript TouchScript::Parse(const std::string& text) {
  // Each line holds a frame number, a gesture name and that gesture's numbers, for example "10
  // drag 100 200 300 200 0.5". The first malformed line throws, so no partly read script is
  // returned.
  TouchScript script;
  std::istringstream lines(text);
  std::string line;
  int lineNo = 0;
  while (std::getline(lines, line)) {
    // Counted before blank and comment lines are skipped, so an error names the line as it stands
    // in the text.
    ++lineNo;
    const size_t first = line.find_first_not_of(" \t\r");
    if (first == std::string::npos || line[first] == '#') continue;
    std::istringstream in(line);
    Gesture g{};
    std::string kind;
    auto fail = [&]() {
      throw FormatException("Touch step on line " + std::to_string(lineNo) + " is malformed: \"" + line + "\".");
    };
    if (!(in >> g.frame >> kind) || g.frame < 1) fail();
    auto read = [&](float& v) {
      if (!(in >> v) || !std::isfinite(v)) fail();
    };
    if (kind == "tap") {
      g.kind = Gesture::Kind::Tap;
      read(g.a.x), read(g.a.y);
    } else if (kind == "long") {
      g.kind = Gesture::Kind::Long;
      read(g.a.x), read(g.a.y), read(g.seconds);
    } else if (kind == "drag") {
      g.kind = Gesture::Kind::Drag;
      read(g.a.x), read(g.a.y), read(g.b.x), read(g.b.y), read(g.seconds);
    } else if (kind == "pinch") {
      g.kind = Gesture::Kind::Pinch;
      read(g.a.x), read(g.a.y), read(g.scale), read(g.seconds);
      // The scale is the final finger spread relative to the starting one: zero would bring both
      // fingers together and a negative value would make them cross.
      if (g.scale <= 0) fail();
    } else if (kind == "down" || kind == "move" || kind == "up") {
      g.kind = kind == "down" ? Gesture::Kind::Down : kind == "move" ? Gesture::Kind::Move : Gesture::Kind::Up;
      read(g.a.x), read(g.a.y);
      float f = 0;
      if (in >> f) {
        // The finger is read as a float, so the check for a whole number keeps 1.5 from silently
        // becoming finger 1.
        if (f < 0 || f > 31 || f != std::floor(f)) fail();
        g.finger = static_cast<int32_t>(f);
      } else {
        g.finger = 0;
      }
    } else {
      fail();
    }
    if (g.seconds < 0 || g.seconds > 3600) fail();
    std::string rest;
    if (in >> rest) fail();
    script.gestures_.push_back(g);
  }
  // The stable sort keeps steps of the same frame in written order, which matters when, say, a
  // down and a move of one finger share a frame.
  std::stable_sort(script.gestures_.begin(), script.gestures_.end(),
                   [](const Gesture& x, const Gesture& y) { return x.frame < y.frame; });
  return script;
}

// An ended finger stays in active_ until the next Step, so this turns true one Step after the last
// end was reported. A finger put down and never lifted keeps it false.
bool TouchScript::finished() const {
  return active_.empty() && std::all_of(gestures_.begin(), gestures_.end(), [](const Gesture& g) { return g.done; });
}

// Gives the lowest id not in use. A finger that ends during this Step still holds its id until the
// next one, so the id is not reused within the same frame.
int32_t TouchScript::FreeFinger() const {
  for (int32_t id = 0;; ++id)
    if (std::none_of(active_.begin(), active_.end(), [&](const Active& a) { return a.id == id; })) return id;
}

// Builds the touch from the difference to the finger's stored state, then stores the new state.
// The deltas must therefore be taken before a.position and a.lastTime are overwritten.
Touch TouchScript::Report(Active& a, glm::vec2 position, TouchPhase phase, double time) {
  Touch t;
  t.fingerId = a.id;
  t.position = t.rawPosition = position;
  t.deltaPosition = phase == TouchPhase::Began ? glm::vec2(0.0f) : position - a.position;
  t.deltaTime = static_cast<float>(time - a.lastTime);
  // A move that goes nowhere is reported as stationary, so a Long gesture can ask for Moved each
  // frame and still show a resting finger.
  if (phase == TouchPhase::Moved && t.deltaPosition == glm::vec2(0.0f)) phase = TouchPhase::Stationary;
  t.phase = phase;
  t.tapCount = a.tapCount;
  a.position = position;
  a.lastTime = time;
  // Only marks the finger; the next Step removes it, so its end is visible for one frame.
  a.ending = phase == TouchPhase::Ended || phase == TouchPhase::Canceled;
  return t;
}

// Expects to be called once per frame with a time that does not run backwards. Steps that are due
// start or advance, and the remaining held fingers are filled in afterwards, so every active
// finger appears in the result.
std::vector<Touch> TouchScript::Step(int64_t frame, double time) {
  std::vector<Touch> out;
  // Fingers that ended last frame are gone now.
  active_.erase(std::remove_if(active_.begin(), active_.end(), [](const Active& a) { return a.ending; }),
                active_.end());
  auto find = [&](int32_t id) -> Active* {
    for (Active& a : active_)
      if (a.id == id) return &a;
    return nullptr;
  };
  auto begin = [&](int32_t id, glm::vec2 p, int32_t taps) -> Active& {
    // The finger is stored with the current position and time before it is reported, so a Began
    // touch has zero deltas.
    active_.push_back({id, p, time, taps, false});
    out.push_back(Report(active_.back(), p, TouchPhase::Began, time));
    return active_.back();
  };
  std::vector<int32_t> reported;
  for (Gesture& g : gestures_) {
    // Steps whose frame was skipped still start on the next Step, because the test is for frames
    // at or before the current one.
    if (g.done || g.frame > frame) continue;
    // The progress of a timed gesture, from 0 to 1: 0.2 seconds into a 0.5 second drag it is 0.4,
    // so a drag from x 100 to x 300 is at 180. A gesture without a duration is complete at once.
    const float u = g.seconds > 0 ? static_cast<float>(std::clamp((time - g.startTime) / g.seconds, 0.0, 1.0)) : 1.0f;
    switch (g.kind) {
      case Gesture::Kind::Tap: {
        if (!g.started) {
          g.started = true;
          g.startFrame = frame;
          // Taps are compared start to start. One at 1.0 s and another at 1.25 s, 20 pixels away,
          // are within 0.3 s and 50 pixels, so the second has a count of 2. A third is compared
          // with the second, so a series may drift.
          int32_t taps = 1;
          if (time - lastTap_.time <= kMultiTapSeconds && glm::distance(lastTap_.position, g.a) <= kMultiTapPixels)
            taps = lastTap_.count + 1;
          lastTap_ = {g.a, time, taps};
          g.fingers[0] = FreeFinger();
          begin(g.fingers[0], g.a, taps);
        } else if (Active* a = find(g.fingers[0])) {
          // Reached on a later Step than the Began, so a tap spans two frames and code that polls
          // once per frame sees both phases.
          out.push_back(Report(*a, g.a, TouchPhase::Ended, time));
          g.done = true;
        }
        break;
      }
      case Gesture::Kind::Long:
      case Gesture::Kind::Drag: {
        if (!g.started) {
          g.started = true;
          g.startTime = time;
          g.fingers[0] = FreeFinger();
          begin(g.fingers[0], g.a, 1);
        } else if (Active* a = find(g.fingers[0])) {
          const glm::vec2 target = g.kind == Gesture::Kind::Drag ? g.a + (g.b - g.a) * u : g.a;
          // The small tolerance keeps rounding in the summed frame times from delaying the end by
          // a frame.
          const bool end = time - g.startTime >= g.seconds - 1e-9;
          out.push_back(Report(*a, target, end ? TouchPhase::Ended : TouchPhase::Moved, time));
          g.done = end;
        }
        break;
      }
      case Gesture::Kind::Pinch: {
        // With a scale of 2 each finger starts 100 pixels from the centre, is 150 away at half
        // time and ends at 200. Before the start the progress is forced to 0, since startTime is
        // not set yet.
        const float half = kPinchHalfSpan * (1.0f + (g.scale - 1.0f) * (g.started ? u : 0.0f));
        const glm::vec2 p0 = g.a - glm::vec2(half, 0), p1 = g.a + glm::vec2(half, 0);
        if (!g.started) {
          g.started = true;
          g.startTime = time;
          g.fingers[0] = FreeFinger();
          begin(g.fingers[0], p0, 1);
          // Asked for only after the first finger has begun; otherwise both fingers would get the
          // same id.
          g.fingers[1] = FreeFinger();
          begin(g.fingers[1], p1, 1);
        } else {
          const bool end = time - g.startTime >= g.seconds - 1e-9;
          if (Active* a = find(g.fingers[0]))
            out.push_back(Report(*a, p0, end ? TouchPhase::Ended : TouchPhase::Moved, time));
          if (Active* a = find(g.fingers[1]))
            out.push_back(Report(*a, p1, end ? TouchPhase::Ended : TouchPhase::Moved, time));
          g.done = end;
        }
        break;
      }
      case Gesture::Kind::Down:
        // A down for a finger that is already active is ignored. Unlike the timed gestures, this
        // step is done at once and the finger stays held until an up step names it.
        if (!find(g.finger)) begin(g.finger, g.a, 1);
        g.done = true;
        break;
      case Gesture::Kind::Move:
        // A move for a finger that is not down has no effect, but the step still counts as done,
        // so it cannot block finished().
        if (Active* a = find(g.finger)) out.push_back(Report(*a, g.a, TouchPhase::Moved, time));
        g.done = true;
        break;
      case Gesture::Kind::Up:
        if (Active* a = find(g.finger)) out.push_back(Report(*a, g.a, TouchPhase::Ended, time));
        g.done = true;
        break;
    }
  }
  // Fingers held without a step this frame report as stationary.
  for (Active& a : active_) {
    if (std::any_of(out.begin(), out.end(), [&](const Touch& t) { return t.fingerId == a.id; })) continue;
    out.push_back(Report(a, a.position, TouchPhase::Stationary, time));
  }
  // Input::Update takes the mouse from the front of this list, so the order makes the lowest
  // finger id drive it.
  std::sort(out.begin(), out.end(), [](const Touch& x, const Touch& y) { return x.fingerId < y.fingerId; });
  return out;
}

// ---- input ----

void Input::Update() {
  InputState& s = In();
  const Runtime& rt = Runtime::Current();
  const int64_t frame = rt.time().frameCount;
  // Limits the work to once per frame. A second run would advance the script again and lose the
  // press and release edges, because mouseWasDown would already equal mouseDown.
  if (s.frame == frame) return;
  s.frame = frame;
  if (s.script) {
    // Uses unscaled time, so scripted gestures keep their pace when the game's time scale changes.
    s.touches = s.script->Step(frame, rt.time().unscaledTime);
  } else if (s.hasPending) {
    // The host's list replaces the old one whole. The separate hasPending flag lets an empty list
    // count as news, meaning that no finger is touching.
    s.touches = std::move(s.pendingTouches);
    s.pendingTouches.clear();
    s.hasPending = false;
  } else {
    // Held fingers stay stationary; ended ones go.
    std::vector<Touch> kept;
    for (Touch t : s.touches) {
      if (t.phase == TouchPhase::Ended || t.phase == TouchPhase::Canceled) continue;
      t.phase = TouchPhase::Stationary;
      t.deltaPosition = {0, 0};
      kept.push_back(t);
    }
    s.touches = std::move(kept);
  }
  // Saved before mouseDown is changed below; the button-down and button-up queries compare the two
  // values.
  s.mouseWasDown = s.mouseDown;
  // Scrolling lasts for one frame, unlike the position and button, which stay until something
  // changes them.
  s.scroll = {0, 0};
  if (s.hasPendingMouse) {
    s.mouse = s.pendingMouse;
    s.mouseDown = s.pendingMouseDown;
    s.scroll = s.pendingScroll;
    s.hasPendingMouse = false;
  } else if (!s.touches.empty()) {
    // The first finger drives the mouse, as on a phone.
    s.mouse = s.touches.front().position;
    // The button is released in the same frame in which the finger ends, so GetMouseButtonUp and
    // the Ended phase appear together.
    s.mouseDown = s.touches.front().phase != TouchPhase::Ended && s.touches.front().phase != TouchPhase::Canceled;
  } else if (s.script) {
    // With a script installed and no finger active, the button cannot stay held from earlier host
    // input.
    s.mouseDown = false;
  }
}

int32_t Input::touchCount() {
  return static_cast<int32_t>(touches().size());
}

Touch Input::GetTouch(int32_t index) {
  const auto& t = touches();
  if (index < 0 || index >= static_cast<int32_t>(t.size())) throw ArgumentOutOfRangeException("index");
  return t[static_cast<size_t>(index)];
}

const std::vector<Touch>& Input::touches() {
  Update();
  return In().touches;
}

glm::vec3 Input::mousePosition() {
  Update();
  return glm::vec3(In().mouse, 0.0f);
}
// Only button 0 exists here; every other number gives false.
bool Input::GetMouseButton(int32_t button) {
  Update();
  return button == 0 && In().mouseDown;
}
bool Input::GetMouseButtonDown(int32_t button) {
  Update();
  return button == 0 && In().mouseDown && !In().mouseWasDown;
}
bool Input::GetMouseButtonUp(int32_t button) {
  Update();
  return button == 0 && !In().mouseDown && In().mouseWasDown;
}
glm::vec2 Input::mouseScrollDelta() {
  Update();
  return In().scroll;
}
DeviceOrientation Input::deviceOrientation() {
  return In().device;
}
void Input::set_deviceOrientation(DeviceOrientation o) {
  In().device = o;
}

// Replaces any earlier script along with the fingers it was holding.
void Input::SetTouchScript(TouchScript script) {
  In().script = std::make_unique<TouchScript>(std::move(script));
}
bool Input::HasTouchScript() {
  return In().script != nullptr;
}
// Takes effect at the next update, which is in the following frame if input was already queried in
// this one. A second call before then replaces the first.
void Input::SetTouches(std::vector<Touch> touches) {
  InputState& s = In();
  s.pendingTouches = std::move(touches);
  s.hasPending = true;
}
// Once applied, the position and button hold until new mouse data or a touch replaces them, so a
// held button needs no repeated calls. Mouse data given here takes precedence over the first
// finger in that frame.
void Input::SetMouse(glm::vec2 position, bool leftDown, glm::vec2 scroll) {
  InputState& s = In();
  s.pendingMouse = position;
  s.pendingMouseDown = leftDown;
  s.pendingScroll = scroll;
  s.hasPendingMouse = true;
}

}  // namespace vexa::engine::ui
