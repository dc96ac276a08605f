/*
 * Touch updates become pan, zoom and turn velocities, and a per-frame step applies them to the
 * camera rig and lets them fade. OnEnable registers recognisers whose listeners feed OnPan,
 * OnPinch and OnRotate; those change velocities, while Step does the moving, so motion coasts
 * after the fingers lift. Zooming and turning take precedence over panning in Step. The other
 * behaviours stand alone: a follower easing towards its target, a trigger that switches mesh
 * renderers, and a flag for finished drags.
 */
#include "game/TownCamera.h"

#include <algorithm>
#include <cmath>
#include <glm/gtc/quaternion.hpp>

#include "engine/Log.h"
#include "engine/Material.h"
#include "engine/Physics.h"
#include "engine/Time.h"

namespace vexa::game {

namespace eg = engine::gestures;

namespace {

constexpr glm::vec3 kUp{0.0f, 1.0f, 0.0f};

float SqrLength(const glm::vec3& v) {
  return glm::dot(v, v);
}

// The turn about the world up axis that the rotation's forward direction shows; pitch and roll
// are dropped.
glm::quat YawOf(const glm::quat& rotation) {
  // A forward of (1, 0, 0) gives atan2(1, 0), a turn of 90 degrees; (0, 0, 1) gives no turn.
  const glm::vec3 forward = rotation * glm::vec3(0.0f, 0.0f, 1.0f);
  return glm::angleAxis(std::atan2(forward.x, forward.z), kUp);
}

}  // namespace

// ---- CameraMove ----

engine::Transform* CameraMove::Rig() const {
  return Target.get();
}

void CameraMove::DebugText(const std::string& text, const std::string& format) {
  std::string line = format.empty() ? std::string("{0}") : format;
  // The search resumes behind the inserted text, so a "{0}" inside the text itself is not expanded
  // again.
  for (size_t at = line.find("{0}"); at != std::string::npos; at = line.find("{0}", at + text.size()))
    line.replace(at, 3, text);
  engine::Log::Info(line);
}

void CameraMove::OnEnable() {
  if (!Target) Target = engine::ObjPtr<engine::Transform>(transform());
  // Fresh recognisers on every enable: nothing half-recognised survives a disable.
  pan_ = std::make_shared<eg::PanGesture>();
  scale_ = std::make_shared<eg::ScaleGesture>();
  rotate_ = std::make_shared<eg::RotateGesture>();
  // The listeners capture this handle and test it on each call, because the recognisers are shared
  // with the gesture host.
  const engine::ObjPtr<CameraMove> self(this);
  pan_->StateUpdated.AddListener([self](const eg::GesturePtr& g) {
    if (CameraMove* m = self.get(); m && g->State() == eg::GestureState::Executing) m->OnPan(g->DeltaX(), g->DeltaY());
  });
  scale_->StateUpdated.AddListener([self](const eg::GesturePtr& g) {
    if (CameraMove* m = self.get(); m && g->State() == eg::GestureState::Executing)
      m->OnPinch(static_cast<eg::ScaleGesture&>(*g).ScaleChange());
  });
  rotate_->StateUpdated.AddListener([self](const eg::GesturePtr& g) {
    if (CameraMove* m = self.get(); m && g->State() == eg::GestureState::Executing)
      m->OnRotate(static_cast<eg::RotateGesture&>(*g).RotationDegreesDelta());
  });
  auto& host = eg::GestureHost::Instance();
  host.AddGesture(pan_);
  host.AddGesture(scale_);
  host.AddGesture(rotate_);
  // Simultaneous execution is granted pair by pair, so all three pairs are needed for pan, pinch
  // and twist to run together.
  host.AllowSimultaneousExecution(pan_, scale_);
  host.AllowSimultaneousExecution(pan_, rotate_);
  host.AllowSimultaneousExecution(scale_, rotate_);
}

void CameraMove::OnDisable() {
  if (!eg::GestureHost::Exists()) return;
  auto& host = eg::GestureHost::Instance();
  for (const eg::GesturePtr& g : {eg::GesturePtr(pan_), eg::GesturePtr(scale_), eg::GesturePtr(rotate_)})
    if (g) host.RemoveGesture(g);
}

void CameraMove::OnPan(float deltaXPixels, float deltaYPixels) {
  engine::Transform* rig = Rig();
  if (!rig) return;
  // Panning scales with height: the factor is about 0.57 at 200 and 1.14 at 400, so the same swipe
  // covers twice the ground from the top of the band.
  const float heightFactor = rig->position().y / 350.0f;
  const glm::vec3 local = glm::vec3(0.0f, 0.0f, 1.0f) * eg::GestureHost::PixelsToUnits(deltaYPixels) +
                          glm::vec3(1.0f, 0.0f, 0.0f) * eg::GestureHost::PixelsToUnits(deltaXPixels);
  // Only the rig's yaw turns the swipe, which keeps the pan horizontal whatever the pitch. Step
  // subtracts the result, moving the rig against the drag.
  const glm::vec3 delta = (YawOf(rig->rotation()) * local) * engine::Time::deltaTime() * 400.0f * heightFactor;
  // A single jump far beyond the current speed is a glitch of the touch, not a swipe.
  const float sqr = SqrLength(delta);
  // Both sides are squared lengths, so 400 stands for 20 units. A jump of 30 (900) is dropped at
  // speed 30, where half the square is 450, but accepted at speed 50, where it is 1250.
  if (sqr > 400.0f && sqr > 0.5f * SqrLength(moveVelocity)) return;
  moveVelocity = (moveVelocity + delta) * AndroidFactor;
}

void CameraMove::OnPinch(float scaleChange) {
  engine::Transform* rig = Rig();
  if (!rig) return;
  // Zoom runs along the full view direction, pitch included, so it changes height as well as
  // ground position; Step checks the height part.
  const glm::vec3 forward = rig->rotation() * glm::vec3(0.0f, 0.0f, 1.0f);
  zoomVelocity += forward * scaleChange * engine::Time::deltaTime() * ZoomSpeed * 100.0f;
}

void CameraMove::OnRotate(float degreesDelta) {
  angularVelocity += degreesDelta * engine::Time::deltaTime() * RotateSpeed * 200.0f;
}

void CameraMove::Step() {
  // Dropping the velocities here, not just skipping the motion, keeps old momentum from resuming
  // once movement is allowed again.
  if (!moveAllow) {
    moveVelocity = zoomVelocity = glm::vec3(0.0f);
    angularVelocity = 0.0f;
    return;
  }
  engine::Transform* rig = Rig();
  if (!rig) return;
  // Height band: this frame's zoom ends exactly on the limit it would cross.
  const float height = rig->position().y;
  const float h = height + zoomVelocity.y;
  if (h < kMinHeight || h > kMaxHeight) {
    // The whole vector is scaled so the path stays on the view line. From height 210 with a
    // vertical zoom of -20, the factor is (200 - 210) / -20 = 0.5, and the rig lands on 200.
    const float limit = h < kMinHeight ? kMinHeight : kMaxHeight;
    if (SqrLength(zoomVelocity) > 0.0001f)
      zoomVelocity *= (limit - height) / zoomVelocity.y;
    else
      zoomVelocity = glm::vec3(0.0f);
  }
  // A twist or a pinch in progress cancels the pan's coasting.
  if (std::abs(angularVelocity) < 0.0001f && SqrLength(zoomVelocity) < 0.00001f)
    rig->set_position(rig->position() - moveVelocity);
  else
    moveVelocity = glm::vec3(0.0f);
  rig->set_position(rig->position() + zoomVelocity);
  if (angularVelocity != 0.0f) {
    const glm::quat rotation = rig->rotation();
    const glm::vec3 forward = glm::normalize(rotation * glm::vec3(0.0f, 0.0f, 1.0f));
    // With the view pitched down 45 degrees, height times the square root of two is the distance
    // to the ground point being looked at: 200 up gives about 283. The rig circles that point, so
    // it stays in view.
    const glm::vec3 pivot = rig->position() + forward * (SQRT2 * rig->position().y);
    const glm::quat turn = glm::angleAxis(glm::radians(angularVelocity), kUp);
    rig->set_position(pivot + turn * (rig->position() - pivot));
    // Normalising keeps rounding errors from building up over many small turns.
    rig->set_rotation(glm::normalize(turn * rotation));
  }
  moveVelocity *= Dampening;
  zoomVelocity *= Dampening;
  angularVelocity *= Dampening * Dampening;  // turning settles faster
  // Damping alone never reaches zero. The cutoffs end the motion, and a zoom or turn that has
  // stopped no longer holds back panning.
  if (SqrLength(moveVelocity) < 0.0001f) moveVelocity = glm::vec3(0.0f);
  if (SqrLength(zoomVelocity) < 0.0001f) zoomVelocity = glm::vec3(0.0f);
  if (std::abs(angularVelocity) < 0.001f) angularVelocity = 0.0f;
}

// ---- CameraFollow ----

void CameraFollow::Start() {
  engine::Transform* t = target.get();
  if (!t) return;
  const glm::vec3 own = transform()->position(), goal = t->position();
  // Without a target at start, the offsets keep the values they already have.
  XOffset = own.x - goal.x;
  ZOffset = own.z - goal.z;
}

void CameraFollow::Update() {
  engine::Transform* t = target.get();
  if (!t) return;
  const glm::vec3 own = transform()->position();
  const glm::vec3 goal(t->position().x + XOffset, own.y, t->position().z + ZOffset);
  // The clamp prevents overshoot: a frame of 0.02 s closes 40 percent of the gap, and one of 0.05
  // s or longer lands on the goal.
  const float k = std::clamp(engine::Time::deltaTime() * 20.0f, 0.0f, 1.0f);
  transform()->set_position(own + (goal - own) * k);
}

// ---- CameraCollider ----

namespace {
void SetMeshDrawn(engine::Collider* other, bool drawn) {
  if (!other || !other->gameObject()) return;
  if (auto* r = other->gameObject()->GetComponent<engine::MeshRenderer>()) r->enabled = drawn;
}
}  // namespace

void CameraCollider::OnTriggerEnter(engine::Collider* other) {
  SetMeshDrawn(other, false);
}

void CameraCollider::OnTriggerExit(engine::Collider* other) {
  SetMeshDrawn(other, true);
}

// ---- ScrollRectDrag ----

void ScrollRectDrag::OnEnable() {
  // Only the first enable clears the flag, so a drag end not yet polled survives a later disable
  // and enable.
  if (enabledOnce_) return;
  enabledOnce_ = true;
  onEndDragState = false;
}

void ScrollRectDrag::OnEndDrag(engine::ui::PointerEventData&) {
  if (!onEndDragState) onEndDragState = true;
}

}  // namespace vexa::game
