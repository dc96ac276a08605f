/*
 * Runs the town's small interface behaviours, each mostly independent of the others. The notice
 * bar is a queue drained by one routine, which hides the bar when the queue is empty; adding a
 * message wakes it again. The loading cover goes through a fixed sequence: EndLoading starts a
 * delay, BeginEndLoading puts a PixelFilter on the camera, and Update then drives the filter's
 * size and the cover's fade until both are destroyed. The remaining behaviours place labels, step
 * sprites, shift button contents, recolour a label and count frames, using references and
 * positions gathered when they wake or start.
 */
#include "game/GameInterface.h"

#include <algorithm>
#include <cstdio>

#include "engine/Log.h"
#include "engine/RenderPipeline.h"
#include "engine/Runtime.h"
#include "engine/Time.h"
#include "engine/Tween.h"
#include "engine/ui/Input.h"

namespace vexa::game {

namespace eui = engine::ui;

// ---- MapTips ----

void MapTips::Start() {
  // Null when the object has a plain transform; Update then leaves it alone.
  rectTransform = engine::ObjPtr<engine::RectTransform>(dynamic_cast<engine::RectTransform*>(transform()));
  if (engine::GameObject* canvas = engine::GameObject::Find("Canvas"))
    canvasScaler = engine::ObjPtr<eui::CanvasScaler>(canvas->GetComponent<eui::CanvasScaler>());
}

void MapTips::Update() {
  engine::Transform* t = target.get();
  engine::RectTransform* own = rectTransform.get();
  if (!t || !own) return;
  const engine::Renderer* r = t->gameObject()->GetComponent<engine::Renderer>();
  // The renderer's height serves directly as world y, which is the top of an object standing on y
  // 0. Without a renderer the label sits at ground level.
  const float top = r ? r->bounds().size().y : 0.0f;
  const glm::vec3 p = t->position();
  own->anchoredPosition = WorldToScreenPoint(p.x, top, p.z);
}

glm::vec2 MapTips::WorldToScreenPoint(float x, float y, float z) const {
  engine::Camera* camera = engine::Camera::main();
  if (!camera) return glm::vec2(0.0f);
  const glm::vec2 s(camera->WorldToScreenPoint({x, y, z}));
  const eui::CanvasScaler* scaler = canvasScaler.get();
  if (!scaler) return s;
  const glm::vec2 screen(static_cast<float>(eui::Screen::width()), static_cast<float>(eui::Screen::height()));
  const glm::vec2 R = scaler->referenceResolution;
  // With a 1920 by 1080 reference on a 960 by 720 screen the factors are 2 and 1.5; the larger
  // wins, so screen point (480, 360) becomes (960, 720).
  return s * std::max(R.x / screen.x, R.y / screen.y);
}

// ---- NoticeController ----

namespace {
struct NoticeState : engine::RuntimeState {
  engine::ObjPtr<NoticeController> instance;
};
}  // namespace

NoticeController* NoticeController::Instance() {
  auto* state = engine::Runtime::Current().TryState<NoticeState>();
  return state ? state->instance.get() : nullptr;
}

void NoticeController::Awake() {
  engine::Runtime::Current().State<NoticeState>().instance = engine::ObjPtr<NoticeController>(this);
}

void NoticeController::OnDestroy() {
  // A bar that woke later may have taken the entry, so only the current holder clears it.
  if (auto* state = engine::Runtime::Current().TryState<NoticeState>(); state && state->instance.get() == this)
    state->instance = {};
}

void NoticeController::Start() {
  // A message that arrived before the first frame (and woke the bar) is kept.
  if (!initialised_) Init();
}

void NoticeController::Init() {
  m_MsgQueue.clear();
  initialised_ = true;
}

void NoticeController::AddMessage(const std::string& msg) {
  if (!gameObject()->activeSelf()) {
    // The bar is made active before its queue is reset, and the message is pushed only after Init,
    // which would otherwise erase it.
    gameObject()->SetActive(true);
    Init();
  }
  m_MsgQueue.push_back(msg);
  // A running routine takes new messages from the queue itself; a second one would move the same
  // label at the same time.
  if (!isScrolling) StartRoutine(Scrolling());
}

engine::Routine NoticeController::Scrolling() {
  while (!m_MsgQueue.empty()) {
    const std::string msg = std::move(m_MsgQueue.front());
    m_MsgQueue.pop_front();
    eui::Text* label = m_TxtMsg.get();
    // Without a label there is nothing to scroll, so the loop ends and the bar is hidden below.
    if (!label) break;
    label->set_text(msg);
    const float width = label->preferredWidth();
    // Longer texts get longer passes: a width of 350 gives 350 + 1050 + 400 = 1800, and at 200
    // that is 9 seconds per pass.
    const float distance = width + kBeginX - kLeftX;
    const float duration = distance / kSpeed;
    isScrolling = true;
    for (int32_t left = kPasses; left > 0; --left) {
      engine::Log::Info("[notice] passes left: " + std::to_string(left));
      // The label can be destroyed during the wait between passes, so it is checked again before
      // each one.
      if (!m_TxtMsg) co_return;
      engine::Transform* t = m_TxtMsg->transform();
      // An interface label's local x is its anchored x: the layout pass places it from there.
      if (auto* rt = dynamic_cast<engine::RectTransform*>(t)) {
        rt->anchoredPosition.x = kBeginX;
        // The tween's callbacks hold a handle instead of the raw pointer, because the label may be
        // gone while the tween still runs.
        const engine::ObjPtr<engine::RectTransform> handle(rt);
        engine::Tweens::To<float>([handle] { return handle ? handle->anchoredPosition.x : 0.0f; },
                                  [handle](const float& x) {
                                    if (handle) handle->anchoredPosition.x = x;
                                  },
                                  -distance, duration)
            ->SetEase(engine::Ease::Linear)
            .SetTarget(m_TxtMsg);
      } else {
        t->localPosition.x = kBeginX;
        engine::Tweens::MoveLocalAxis(t, 0, -distance, duration)->SetEase(engine::Ease::Linear).SetTarget(m_TxtMsg);
      }
      // Waits exactly as long as the tween, so the next pass resets x only when this one is due to
      // be over.
      co_await engine::WaitSeconds{duration};
    }
    co_await engine::NextFrame{};
  }
  // Clearing the flag lets the next AddMessage start a new routine once it has woken the bar.
  isScrolling = false;
  gameObject()->SetActive(false);
}

// ---- SpriteAnim, DisplaySingleFrame ----

void SpriteAnim::Awake() {
  mImage = engine::ObjPtr<eui::Image>(GetComponent<eui::Image>());
}

void SpriteAnim::OnEnable() {
  // The first sprite is shown even without autoPlay; autoPlay decides only whether the frames then
  // advance.
  Rewind();
  if (autoPlay) {
    set_enabled(true);
    Play();
  }
}

void SpriteAnim::Rewind() {
  // Ten sprites with a time of 1 give 0.1 seconds each; an empty row keeps the whole time and
  // avoids dividing by zero. Call Rewind after changing the sprites or the time, since Update uses
  // this stored value.
  mfDelta = AllSprites.empty() ? time : time / static_cast<float>(AllSprites.size());
  mtimer = 0.0f;
  // Step increments before it shows, so -1 makes it land on sprite 0.
  mCurSpriteIndex = -1;
  Step();
}

void SpriteAnim::Step() {
  if (AllSprites.empty()) return;
  ++mCurSpriteIndex;
  if (mCurSpriteIndex >= FrameCount()) {
    if (isLoop) {
      mCurSpriteIndex = 0;
    } else {
      // With three sprites and no loop, playing stops on the step after index 2, so the last
      // sprite also gets its full frame time.
      mCurSpriteIndex = FrameCount() - 1;
      mIsPlaying = false;
      return;
    }
  }
  if (eui::Image* img = mImage.get()) img->sprite = AllSprites[static_cast<size_t>(mCurSpriteIndex)];
}

void SpriteAnim::Update() {
  if (!mIsPlaying || AllSprites.empty()) return;
  mtimer += ignoreTimeScale ? engine::Time::unscaledDeltaTime() : engine::Time::deltaTime();
  if (mtimer > mfDelta) {
    // Time beyond the frame's share is dropped, and at most one sprite is advanced per Update.
    mtimer = 0.0f;
    Step();
  }
}

void DisplaySingleFrame::Awake() {
  if (!image) image = engine::ObjPtr<eui::Image>(GetComponent<eui::Image>());
}

void DisplaySingleFrame::SetFrame(int32_t index) {
  if (index < 0 || index >= static_cast<int32_t>(AllSprites.size())) return;
  if (eui::Image* img = image.get()) img->sprite = AllSprites[static_cast<size_t>(index)];
}

// ---- PixelFilter, Loading ----

bool PixelFilter::supported() const {
  return engine::Shader::Find(shader) != nullptr;
}

void PixelFilter::Awake() {
  // The shader name is read here, so a later change to it does not rebuild the material.
  material = std::make_shared<engine::Material>("PixelFilter", shader);
}

void PixelFilter::LateUpdate() {
  // Sent after the Update calls, so a size set by Loading in the same frame is the one used.
  if (material && supported()) material->SetFloat("_PixelSize", size);
}

void Loading::Awake() {
  image = engine::ObjPtr<eui::Image>(GetComponent<eui::Image>());
  // Taken once from exitTime, while Update divides by the current exitTime, so the two match only
  // if it is not changed after this point.
  remainTime = exitTime;
}

void Loading::EndLoading(engine::Camera* camera) {
  cam = engine::ObjPtr<engine::Camera>(camera);
  StartRoutine(DelayedEnd());
}

engine::Routine Loading::DelayedEnd() {
  co_await engine::WaitSeconds{kEndDelay};
  BeginEndLoading();
}

void Loading::BeginEndLoading() {
  ending = true;
  if (transform()->childCount() > 0) transform()->GetChild(0)->gameObject()->SetActive(false);
  if (engine::Camera* c = cam.get()) {
    // The filter sits on the camera's object, not on the cover, so it has to be destroyed
    // separately at the end.
    filter = engine::ObjPtr<PixelFilter>(c->gameObject()->AddComponent<PixelFilter>());
    filter->size = static_cast<float>(std::max(eui::Screen::width(), eui::Screen::height()));
  }
}

void Loading::Update() {
  if (!ending) return;
  remainTime -= engine::Time::deltaTime();
  // An exitTime of 0 gives 0 here, which ends the cover in the first Update after the delay.
  const float r = exitTime > 0.0f ? remainTime / exitTime : 0.0f;
  if (PixelFilter* f = filter.get()) {
    const float t = std::clamp(r, 0.0f, 1.0f);
    // The eased factor is applied to the previous frame's size, so the shrinking builds up: at t =
    // 0.5 the factor is 0.5 and a size of 101 becomes 51. At t = 0 the size is 1.
    f->size = 1.0f + (f->size - 1.0f) * (t * t * (3.0f - 2.0f * t));
  }
  if (eui::Image* img = image.get()) {
    // The fade takes only the first half of the time: r = 0.75 gives alpha 0.5, and from r = 0.5
    // down the cover is transparent and soon stops catching clicks.
    img->color = {0.0f, 0.0f, 0.0f, std::clamp(2.0f * r - 1.0f, 0.0f, 1.0f)};
    if (r < 0.5f) img->raycastTarget = false;
  }
  if (r <= 0.0f) {
    engine::Destroy(filter.get());
    engine::Destroy(gameObject());
  }
}

// ---- TextOffsetButton, SwitchTextColor, ShowFPS ----

void TextOffsetButton::Start() {
  // Records the resting position of each descendant, not just direct children. Positions changed
  // after Start are overwritten by the next Shift.
  rest_.clear();
  std::vector<engine::Transform*> stack(transform()->children().begin(), transform()->children().end());
  while (!stack.empty()) {
    engine::Transform* t = stack.back();
    stack.pop_back();
    if (auto* rt = dynamic_cast<engine::RectTransform*>(t))
      rest_.emplace_back(engine::ObjPtr(rt), rt->anchoredPosition);
    stack.insert(stack.end(), t->children().begin(), t->children().end());
  }
}

void TextOffsetButton::Shift(bool down) {
  // Positions are set from the recorded rest, not added to the current ones, so repeated calls
  // cannot drift: a rest of (0, 5) goes to (0, -9) and back.
  for (auto& [rt, at] : rest_)
    if (engine::RectTransform* r = rt.get()) r->anchoredPosition = down ? at + offset : at;
}

void TextOffsetButton::OnPointerDown(eui::PointerEventData& d) {
  eui::Button::OnPointerDown(d);
  if (IsInteractable()) Shift(true);
}

void TextOffsetButton::OnPointerUp(eui::PointerEventData& d) {
  eui::Button::OnPointerUp(d);
  // No interactable check here, so a button disabled while held still returns to rest.
  Shift(false);
}

void TextOffsetButton::OnPointerEnter(eui::PointerEventData& d) {
  eui::Button::OnPointerEnter(d);
  // Sinks again only when the pointer comes back during a press; plain hovering moves nothing.
  if (pressed_ && IsInteractable()) Shift(true);
}

void TextOffsetButton::OnPointerExit(eui::PointerEventData& d) {
  eui::Button::OnPointerExit(d);
  Shift(false);
}

void SwitchTextColor::Start() {
  eui::Toggle* t = toggle.get();
  if (!t) return;
  // The toggle keeps this listener and may outlive the label, so it holds a handle and does
  // nothing once the label is gone. The colour changes only with the toggle's next change, not
  // here.
  const engine::ObjPtr<SwitchTextColor> self(this);
  t->onValueChanged.AddListener([self](bool on) {
    SwitchTextColor* s = self.get();
    if (!s) return;
    if (auto* label = s->GetComponent<eui::Text>()) label->color = on ? s->active : s->normal;
  });
}

std::string ShowFPS::Label() const {
  char buf[32];
  // Up to six significant digits without trailing zeros: 60 prints as "60" and 59.94 as "59.94".
  std::snprintf(buf, sizeof buf, "%g", fps);
  return buf;
}

void ShowFPS::Start() {
  since_ = engine::Time::realtimeSinceStartup();
  frames_ = 0;
}

void ShowFPS::Update() {
  ++frames_;
  const double now = engine::Time::realtimeSinceStartup();
  if (now - since_ < updateInterval) return;
  // Divides by the time really elapsed, which can exceed the interval: 30 frames in 0.5 seconds
  // give 60, in 0.6 seconds 50.
  fps = static_cast<float>(frames_ / (now - since_));
  frames_ = 0;
  since_ = now;
}

}  // namespace vexa::game
