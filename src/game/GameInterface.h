// Interface behaviours of the town's screens: labels over 3D objects, the scrolling notice bar,
// frame animations, the loading cover's exit with its pixelation filter, and small button,
// toggle and counter behaviours.
#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "engine/Assets.h"
#include "engine/Camera.h"
#include "engine/Material.h"
#include "engine/Routine.h"
#include "engine/ui/Graphic.h"
#include "engine/ui/Widgets.h"

namespace vexa::game {

// A label kept over a 3D object: at the top of the object's renderer, in the interface's
// reference-resolution units.
class MapTips : public engine::Behaviour {
 public:
  const char* TypeName() const noexcept override { return "MapTips"; }
  engine::ObjPtr<engine::Transform> target;
  engine::ObjPtr<engine::RectTransform> rectTransform;
  engine::ObjPtr<engine::ui::CanvasScaler> canvasScaler;

  // The main camera's screen point of the world point, scaled to reference units (the larger of
  // the two axis factors).
  glm::vec2 WorldToScreenPoint(float x, float y, float z) const;
  void Start() override;
  void Update() override;
};

// The notice bar: messages scroll across it one after another, three passes each.
class NoticeController : public engine::Behaviour {
 public:
  static constexpr float kBeginX = 1050.0f;
  static constexpr float kLeftX = -400.0f;
  static constexpr float kSpeed = 200.0f;  // units per second
  static constexpr int32_t kPasses = 3;

  const char* TypeName() const noexcept override { return "NoticeController"; }
  static NoticeController* Instance();

  engine::ObjPtr<engine::ui::Text> m_TxtMsg;
  std::deque<std::string> m_MsgQueue;
  bool isScrolling = false;

  void Init();
  void AddMessage(const std::string& msg);
  engine::Routine Scrolling();

  void Awake() override;
  void Start() override;
  void OnDestroy() override;

 private:
  bool initialised_ = false;
};

// Plays a row of sprites on the image of its object, `time` seconds per whole cycle.
class SpriteAnim : public engine::Behaviour {
 public:
  const char* TypeName() const noexcept override { return "SpriteAnim"; }
  std::vector<engine::SpritePtr> AllSprites;
  bool isLoop = true;
  float time = 1.0f;
  bool ignoreTimeScale = false;
  bool autoPlay = true;
  engine::ObjPtr<engine::ui::Image> mImage;
  int32_t mCurSpriteIndex = -1;
  float mfDelta = 0.0f;  // seconds per frame
  float mtimer = 0.0f;
  bool mIsPlaying = false;

  int32_t FrameCount() const { return static_cast<int32_t>(AllSprites.size()); }
  engine::ui::Image* Image() const { return mImage.get(); }
  void Play() { mIsPlaying = true; }
  void Pause() { mIsPlaying = false; }
  // Back to the first sprite, shown at once.
  void Rewind();
  // The next sprite; past the last one it starts over or, without a loop, stops on the last.
  void Step();

  void Awake() override;
  void OnEnable() override;
  void Update() override;
};

class DisplaySingleFrame : public engine::Behaviour {
 public:
  const char* TypeName() const noexcept override { return "DisplaySingleFrame"; }
  std::vector<engine::SpritePtr> AllSprites;
  engine::ObjPtr<engine::ui::Image> image;
  // Shows that sprite; an index outside the array changes nothing.
  void SetFrame(int32_t index);
  void Awake() override;
};

// Pixelates what a camera shows; `size` is the number of pixel blocks across the picture.
class PixelFilter : public engine::Behaviour {
 public:
  static constexpr const char* kDefaultShader = "Hidden/PixelFilter";
  const char* TypeName() const noexcept override { return "PixelFilter"; }
  float size = 1000.0f;
  std::string shader = kDefaultShader;
  engine::MaterialPtr material;
  // Whether the pixelation shader exists on this device.
  bool supported() const;
  void Awake() override;
  void LateUpdate() override;
};

// The loading cover: once told the game is ready it waits two seconds, then fades out over
// `exitTime` seconds while the picture goes from pixelated to sharp, and removes itself.
class Loading : public engine::Behaviour {
 public:
  static constexpr float kEndDelay = 2.0f;
  const char* TypeName() const noexcept override { return "Loading"; }
  engine::ObjPtr<PixelFilter> filter;
  engine::ObjPtr<engine::ui::Image> image;
  engine::ObjPtr<engine::Camera> cam;
  float exitTime = 3.0f;
  float remainTime = 0.0f;
  bool ending = false;

  void EndLoading(engine::Camera* camera);
  void BeginEndLoading();

  void Awake() override;
  void Update() override;

 private:
  engine::Routine DelayedEnd();
};

// A button whose children (its label, its icon) sink by `offset` while it is held down.
class TextOffsetButton : public engine::ui::Button {
 public:
  const char* TypeName() const noexcept override { return "TextOffsetButton"; }
  glm::vec2 offset{0.0f, -14.0f};

  void Start() override;
  void OnPointerDown(engine::ui::PointerEventData& d) override;
  void OnPointerUp(engine::ui::PointerEventData& d) override;
  void OnPointerEnter(engine::ui::PointerEventData& d) override;
  void OnPointerExit(engine::ui::PointerEventData& d) override;

 private:
  void Shift(bool down);
  std::vector<std::pair<engine::ObjPtr<engine::RectTransform>, glm::vec2>> rest_;
};

// The label beside a toggle takes `active` when the toggle is on and `normal` when off.
class SwitchTextColor : public engine::Behaviour {
 public:
  const char* TypeName() const noexcept override { return "SwitchTextColor"; }
  engine::ObjPtr<engine::ui::Toggle> toggle;
  engine::ui::Color active{1, 1, 1, 1};
  engine::ui::Color normal{1, 1, 1, 1};
  void Start() override;
};

// Frames per second over `updateInterval` seconds of real time.
class ShowFPS : public engine::Behaviour {
 public:
  const char* TypeName() const noexcept override { return "ShowFPS"; }
  float updateInterval = 0.5f;
  float fps = 0.0f;
  // The figure as the overlay shows it.
  std::string Label() const;
  void Start() override;
  void Update() override;

 private:
  int32_t frames_ = 0;
  double since_ = 0.0;
};

}  // namespace vexa::game
