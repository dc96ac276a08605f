// The town's gameplay types for scripts: the player settings and camera stacks, the town camera,
// selection outlines, the construction effect, labels over 3D objects, the notice bar, the
// loading cover and flying particles.
#include "game/CameraStackHelper.h"
#include "game/GameEffects.h"
#include "game/GameInterface.h"
#include "game/GamePlayHelperCS.h"
#include "game/TownCamera.h"
#include "lua/LuaBinder.h"

namespace vexa::lua {

namespace {

using game::GamePlayHelperCS;

// ---- gameplay ----

// Starts the bar's scrolling routine, as the bar does itself when a message arrives.
void StartScrolling(game::NoticeController* n) {
  // Scrolling() produces the routine and StartRoutine takes it over to run it on the controller.
  // What StartRoutine returns is dropped, so the script gets no handle to the routine.
  n->StartRoutine(n->Scrolling());
}
// The binder takes function addresses, which carry neither a choice of overload nor default
// arguments, so each way of calling Play needs a function of its own.
void PlayFollow0(game::ParticlesFollow* p) {
  p->Play();
}
// The target is passed on as a raw pointer; no ownership is taken here.
void PlayFollow1(game::ParticlesFollow* p, engine::RectTransform* target) {
  p->Play(target);
}

}  // namespace

// Scripts find everything below by its quoted name, so a name can change only together with the
// scripts that use it.
void BindGame(bind::Registrar& reg) {
  // Only static functions are bound, so scripts call them on the class without an object. Settings
  // are get and set function pairs, not properties.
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
  // The spelling "RemoveFromeStack" is part of the script interface and matches the C++ member;
  // correcting it in the string alone would break callers.
  reg.Class<game::CameraStackHelper>("CameraStackHelper")
      .Static<&game::CameraStackHelper::AddUICameraInStack>("AddUICameraInStack")
      .Static<&game::CameraStackHelper::AddInStack>("AddInStack")
      .Static<&game::CameraStackHelper::RemoveFromeStack>("RemoveFromeStack");

  // The three gestures have getters only: a script can use the recognisers the camera holds but
  // cannot swap them. The speeds, target and velocity are fields it may write.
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

  // Scripts reach the object through GameSelection.Instance and call the three methods on that.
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
  // The name Scrolling leads to StartScrolling, not to the member of that name, so a script's call
  // starts the routine instead of receiving it.
  reg.Class<game::NoticeController>("NoticeController")
      .Base<engine::Behaviour>()
      .StaticProperty<&game::NoticeController::Instance>("Instance")
      .Method<&game::NoticeController::Init>("Init")
      .Method<&game::NoticeController::AddMessage>("AddMessage")
      .Method<&StartScrolling>("Scrolling");
  // Only the end of the cover is exposed; this binding gives scripts no call to start it.
  reg.Class<game::Loading>("Loading").Base<engine::Behaviour>().Method<&game::Loading::EndLoading>("EndLoading");
  // Play has two forms under one name: p:Play() reaches PlayFollow0 and p:Play(target) reaches
  // PlayFollow1.
  reg.Class<game::ParticlesFollow>("ParticlesFollow")
      .Base<engine::Behaviour>()
      .Method<&PlayFollow0, &PlayFollow1>("Play")
      .Method<&game::ParticlesFollow::SetTarget>("SetTarget");
}

}  // namespace vexa::lua
