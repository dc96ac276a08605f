/*
 * Adds overlay cameras to a base camera's stack and removes them, doing nothing when either camera
 * is null.
 */
#include "game/CameraStackHelper.h"

#include "engine/Camera.h"
#include "ui/InterfaceRoot.h"

namespace vexa::game {

void CameraStackHelper::AddUICameraInStack(engine::Camera* baseCamera) {
  auto* uiCamera = ui::InterfaceRoot::UICamera();
  if (!baseCamera || !uiCamera) return;
  // Set before the append, so the base camera receives a camera already marked as an overlay.
  uiCamera->renderType = engine::CameraRenderType::Overlay;
  AddInStack(baseCamera, uiCamera);
}

void CameraStackHelper::AddInStack(engine::Camera* baseCamera, engine::Camera* overlayCamera) {
  if (baseCamera && overlayCamera) baseCamera->AddToStack(overlayCamera);
}

void CameraStackHelper::RemoveFromeStack(engine::Camera* baseCamera, engine::Camera* overlayCamera) {
  if (baseCamera && overlayCamera) baseCamera->RemoveFromStack(overlayCamera);
}

}  // namespace vexa::game
