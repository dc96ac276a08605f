// The town's gameplay types for scripts: the player settings and camera stacks, the town camera,
// selection outlines, the construction effect, labels over 3D objects, the notice bar, the
// loading cover and flying particles; and the tween package that scripts animate with.
#include "engine/Tween.h"
#include "game/CameraStackHelper.h"
#include "game/GameEffects.h"
#include "game/GameInterface.h"
#include "game/GamePlayHelperCS.h"
#include "game/TownCamera.h"
#include "lua/LuaBinder.h"

namespace vexa::lua {

namespace {

using engine::Ease;
using engine::LoopType;
using engine::Tween;
using engine::TweenPtr;
using engine::Tweens;
using engine::TweenSequence;
using game::GamePlayHelperCS;

// ---- tweens: every setter hands the tween back, so calls chain in scripts ----

TweenPtr SetEase(Tween* t, Ease e) {
  return t->SetEase(e).shared_from_this();
}
TweenPtr SetDelay(Tween* t, float s) {
  return t->SetDelay(s).shared_from_this();
}
TweenPtr SetLoops(Tween* t, int32_t loops, std::optional<LoopType> type) {
  return t->SetLoops(loops, type.value_or(LoopType::Restart)).shared_from_this();
}
TweenPtr SetUnscaledTime(Tween* t, bool unscaled) {
  return t->SetUnscaledTime(unscaled).shared_from_this();
}
TweenPtr SetRelative(Tween* t, std::optional<bool> relative) {
  return t->SetRelative(relative.value_or(true)).shared_from_this();
}
TweenPtr SetTarget(Tween* t, engine::Object* target) {
  return t->SetTarget(engine::ObjPtr<engine::Object>(target)).shared_from_this();
}
template <Tween& (Tween::*Hook)(Tween::Callback)>
TweenPtr On(Tween* t, std::function<void()> fn) {
  return (t->*Hook)(std::move(fn)).shared_from_this();
}
void Kill(Tween* t, std::optional<bool> complete) {
  t->Kill(complete.value_or(false));
}

using SequencePtr = engine::SequencePtr;
SequencePtr Self(TweenSequence* s) {
  return std::static_pointer_cast<TweenSequence>(s->shared_from_this());
}
SequencePtr Append(TweenSequence* s, const TweenPtr& t) {
  return Self(&s->Append(t));
}
SequencePtr Join(TweenSequence* s, const TweenPtr& t) {
  return Self(&s->Join(t));
}
SequencePtr Insert(TweenSequence* s, float at, const TweenPtr& t) {
  return Self(&s->Insert(at, t));
}
SequencePtr AppendInterval(TweenSequence* s, float seconds) {
  return Self(&s->AppendInterval(seconds));
}
SequencePtr AppendCallback(TweenSequence* s, std::function<void()> fn) {
  return Self(&s->AppendCallback(std::move(fn)));
}
SequencePtr InsertCallback(TweenSequence* s, float at, std::function<void()> fn) {
  return Self(&s->InsertCallback(at, std::move(fn)));
}

TweenPtr Value(float from, float to, float duration, std::function<void(float)> onValue) {
  return Tweens::Value(from, to, duration, std::move(onValue));
}
int32_t KillTarget(engine::Object* target, std::optional<bool> complete) {
  return Tweens::Kill(target, complete.value_or(false));
}
int32_t KillAll(std::optional<bool> complete) {
  return Tweens::KillAll(complete.value_or(false));
}

// ---- gameplay ----

// Starts the bar's scrolling routine, as the bar does itself when a message arrives.
void StartScrolling(game::NoticeController* n) {
  n->StartRoutine(n->Scrolling());
}
void PlayFollow0(game::ParticlesFollow* p) {
  p->Play();
}
void PlayFollow1(game::ParticlesFollow* p, engine::RectTransform* target) {
  p->Play(target);
}

}  // namespace

void BindGame(bind::Registrar& reg) {
  reg.Enum<Ease>("Ease", {{"Linear", Ease::Linear},          {"InSine", Ease::InSine},
                          {"OutSine", Ease::OutSine},        {"InOutSine", Ease::InOutSine},
                          {"InQuad", Ease::InQuad},          {"OutQuad", Ease::OutQuad},
                          {"InOutQuad", Ease::InOutQuad},    {"InCubic", Ease::InCubic},
                          {"OutCubic", Ease::OutCubic},      {"InOutCubic", Ease::InOutCubic},
                          {"InQuart", Ease::InQuart},        {"OutQuart", Ease::OutQuart},
                          {"InOutQuart", Ease::InOutQuart},  {"InQuint", Ease::InQuint},
                          {"OutQuint", Ease::OutQuint},      {"InOutQuint", Ease::InOutQuint},
                          {"InExpo", Ease::InExpo},          {"OutExpo", Ease::OutExpo},
                          {"InOutExpo", Ease::InOutExpo},    {"InCirc", Ease::InCirc},
                          {"OutCirc", Ease::OutCirc},        {"InOutCirc", Ease::InOutCirc},
                          {"InBack", Ease::InBack},          {"OutBack", Ease::OutBack},
                          {"InOutBack", Ease::InOutBack},    {"InElastic", Ease::InElastic},
                          {"OutElastic", Ease::OutElastic},  {"InOutElastic", Ease::InOutElastic},
                          {"InBounce", Ease::InBounce},      {"OutBounce", Ease::OutBounce},
                          {"InOutBounce", Ease::InOutBounce}});
  reg.Enum<LoopType>(
      "LoopType", {{"Restart", LoopType::Restart}, {"Yoyo", LoopType::Yoyo}, {"Incremental", LoopType::Incremental}});
  reg.Class<Tween>("Tween")
      .Method<&SetEase>("SetEase")
      .Method<&SetDelay>("SetDelay")
      .Method<&SetLoops>("SetLoops")
      .Method<&SetUnscaledTime>("SetUnscaledTime")
      .Method<&SetRelative>("SetRelative")
      .Method<&SetTarget>("SetTarget")
      .Method<&On<&Tween::OnStart>>("OnStart")
      .Method<&On<&Tween::OnUpdate>>("OnUpdate")
      .Method<&On<&Tween::OnStepComplete>>("OnStepComplete")
      .Method<&On<&Tween::OnComplete>>("OnComplete")
      .Method<&On<&Tween::OnKill>>("OnKill")
      .Method<&Tween::Pause>("Pause")
      .Method<&Tween::Play>("Play")
      .Method<&Tween::Complete>("Complete")
      .Method<&Kill>("Kill")
      .Method<&Tween::IsActive>("IsActive")
      .Method<&Tween::IsPlaying>("IsPlaying")
      .Method<&Tween::IsComplete>("IsComplete")
      .Method<&Tween::CompletedLoops>("CompletedLoops")
      .Property<&Tween::duration>("duration")
      .Property<&Tween::position>("position");
  reg.Class<TweenSequence>("Sequence")
      .Base<Tween>()
      .Method<&Append>("Append")
      .Method<&Join>("Join")
      .Method<&Insert>("Insert")
      .Method<&AppendInterval>("AppendInterval")
      .Method<&AppendCallback>("AppendCallback")
      .Method<&InsertCallback>("InsertCallback");
  reg.Class<Tweens>("Tweens")
      .Static<&Tweens::Move>("Move")
      .Static<&Tweens::MoveLocal>("MoveLocal")
      .Static<&Tweens::MoveLocalAxis>("MoveLocalAxis")
      .Static<&Tweens::Scale>("Scale")
      .Static<&Tweens::Rotate>("Rotate")
      .Static<&Tweens::Fade>("Fade")
      .Static<&Tweens::Colour>("Colour")
      .Static<&Value>("Value")
      .Static<&Tweens::Sequence>("Sequence")
      .Static<&KillTarget>("Kill")
      .Static<&KillAll>("KillAll")
      .StaticProperty<&Tweens::PlayingCount>("PlayingCount");

  reg.Class<GamePlayHelperCS>("GamePlayHelperCS")
      .Static<&GamePlayHelperCS::GetUserName>("GetUserName")
      .Static<&GamePlayHelperCS::GetUUID>("GetUUID")
      .Static<&GamePlayHelperCS::ShowAndroidToastMessage>("ShowAndroidToastMessage")
      .Static<&GamePlayHelperCS::AgreePrivacy>("AgreePrivacy")
      .Static<&GamePlayHelperCS::IsOpenPrivacy>("IsOpenPrivacy")
      .Static<&GamePlayHelperCS::ExitGame>("ExitGame")
      .Static<&GamePlayHelperCS::GetBuildingShadowSetting>("GetBuildingShadowSetting")
      .Static<&GamePlayHelperCS::SetBuildingShadowSetting>("SetBuildingShadowSetting")
      .Static<&GamePlayHelperCS::EnableShadows>("EnableShadows")
      .Static<&GamePlayHelperCS::GetPlayerNameDisplaySetting>("GetPlayerNameDisplaySetting")
      .Static<&GamePlayHelperCS::SetPlayerNameDisplaySetting>("SetPlayerNameDisplaySetting")
      .Static<&GamePlayHelperCS::GetAudioSetting>("GetAudioSetting")
      .Static<&GamePlayHelperCS::SetAudioSetting>("SetAudioSetting");
  reg.Class<game::CameraStackHelper>("CameraStackHelper")
      .Static<&game::CameraStackHelper::AddUICameraInStack>("AddUICameraInStack")
      .Static<&game::CameraStackHelper::AddInStack>("AddInStack")
      .Static<&game::CameraStackHelper::RemoveFromeStack>("RemoveFromeStack");

  reg.Class<game::CameraMove>("CameraMove")
      .Base<engine::Behaviour>()
      .Field<&game::CameraMove::Target>("Target")
      .Field<&game::CameraMove::ZoomSpeed>("ZoomSpeed")
      .Field<&game::CameraMove::RotateSpeed>("RotateSpeed")
      .Field<&game::CameraMove::Dampening>("Dampening")
      .Property<&game::CameraMove::PanGesture>("PanGesture")
      .Property<&game::CameraMove::ScaleGesture>("ScaleGesture")
      .Property<&game::CameraMove::RotateGesture>("RotateGesture")
      .Field<&game::CameraMove::moveVelocity>("moveVelocity")
      .Field<&game::CameraMove::moveAllow>("moveAllow")
      .Field<&game::CameraMove::AndroidFactor>("AndroidFactor")
      .Method<&game::CameraMove::DebugText>("DebugText");
  reg.Class<game::ScrollRectDrag>("ScrollRectDrag")
      .Base<engine::Behaviour>()
      .Field<&game::ScrollRectDrag::onEndDragState>("onEndDragState");

  reg.Class<game::GameSelection>("GameSelection")
      .Base<engine::Behaviour>()
      .StaticProperty<&game::GameSelection::Instance>("Instance")
      .Method<&game::GameSelection::AddSelection>("AddSelection")
      .Method<&game::GameSelection::RemoveSelection>("RemoveSelection")
      .Method<&game::GameSelection::ClearAllSelections>("ClearAllSelections");
  // Content starts and ends the construction effect; scripts that place one do the same.
  reg.Class<game::BuildBuildingFX>("BuildBuildingFX")
      .Base<engine::Behaviour>()
      .Method<&game::BuildBuildingFX::Begin>("Begin")
      .Method<&game::BuildBuildingFX::End>("End")
      .Field<&game::BuildBuildingFX::exiting>("exiting");
  reg.Class<game::MapTips>("MapTips")
      .Base<engine::Behaviour>()
      .Field<&game::MapTips::target>("target")
      .Method<&game::MapTips::WorldToScreenPoint>("WorldToScreenPoint");
  reg.Class<game::NoticeController>("NoticeController")
      .Base<engine::Behaviour>()
      .StaticProperty<&game::NoticeController::Instance>("Instance")
      .Method<&game::NoticeController::Init>("Init")
      .Method<&game::NoticeController::AddMessage>("AddMessage")
      .Method<&StartScrolling>("Scrolling");
  reg.Class<game::Loading>("Loading").Base<engine::Behaviour>().Method<&game::Loading::EndLoading>("EndLoading");
  reg.Class<game::ParticlesFollow>("ParticlesFollow")
      .Base<engine::Behaviour>()
      .Method<&PlayFollow0, &PlayFollow1>("Play")
      .Method<&game::ParticlesFollow::SetTarget>("SetTarget");
}

}  // namespace vexa::lua
