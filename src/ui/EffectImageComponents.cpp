/*
 * Two interface helpers that act when they start: one sizes an effect by the interface scale, the
 * other shows a camera's view inside an image. SetRT() borrows a temporary render texture for the
 * camera and shows it through a new material; ReleaseTexture() detaches both before giving it
 * back.
 */
#include "ui/EffectImageComponents.h"

#include "engine/ui/Layout.h"
#include "ui/InterfaceRoot.h"
#include "ui/InterfaceUtilities.h"

namespace vexa::ui {

void UIEffectAutoModifyScale::Start() {
  transform()->localScale = localScaler * InterfaceRoot::ScaleFactor();
}

void VexaUISceneImage::SetRT() {
  engine::ui::Graphic* target = image.get();
  engine::Camera* cam = camera.get();
  if (!target || !cam) return;
  // A repeated call has to return the old texture before theRT is overwritten, or the pool would
  // not get it back.
  ReleaseTexture();
  engine::ui::UpdateInterface();  // the image's laid-out rectangle
  const engine::Rect r = target->rectTransform()->rect();
  theRT = engine::RenderTexture::GetTemporary(static_cast<int32_t>(r.width), static_cast<int32_t>(r.height), 24,
                                              engine::RenderTextureFormat::ARGB32);
  cam->targetTexture = theRT;
  theMT = std::make_shared<engine::Material>("VexaUISceneImage", theShd.empty() ? kDefaultShader : theShd);
  theMT->SetTexture("_MainTex", theRT);
  target->material = theMT;
}

void VexaUISceneImage::AttachChild(engine::Transform* child, const std::string& layer) {
  engine::Camera* cam = camera.get();
  if (!engine::IsAlive(child) || !cam) return;
  child->SetParent(cam->transform());
  SceneObjectExtension::SetLayer(child->gameObject(), layer, false);
}

void VexaUISceneImage::AttachChild(engine::Transform* child) {
  engine::Camera* cam = camera.get();
  if (!engine::IsAlive(child) || !cam) return;
  child->SetParent(cam->transform());
  child->gameObject()->set_layer(DefaultLayer());
}

int32_t VexaUISceneImage::DefaultLayer() const {
  const engine::Camera* cam = camera.get();
  // -1 has all 32 bits set and so singles out no layer; a mask of 96 (bits 5 and 6) gives 5.
  if (!cam || cam->cullingMask == 0 || cam->cullingMask == -1) return 0;
  for (int32_t layer = 0; layer < 32; ++layer)
    if (cam->ShowsLayer(layer)) return layer;
  return 0;
}

void VexaUISceneImage::ReleaseTexture() {
  if (!theRT) return;
  // The camera may have been given another target since; that one is left alone.
  if (engine::Camera* cam = camera.get(); cam && cam->targetTexture == theRT) cam->targetTexture.reset();
  // The pool hands the texture out again: the image must not show someone else's pixels.
  if (theMT) theMT->SetTexture("_MainTex", std::shared_ptr<engine::Texture2D>());
  engine::RenderTexture::ReleaseTemporary(theRT);
  theRT.reset();
}

void VexaUISceneImage::OnDestroy() {
  ReleaseTexture();
}

}  // namespace vexa::ui
