// Effects and images: a scale adapter for effects placed in the interface, and an image that
// shows what a second camera renders (a hero model beside a menu, say).
#pragma once

#include <cstdint>
#include <glm/glm.hpp>
#include <string>

#include "engine/Camera.h"
#include "engine/Material.h"
#include "engine/RenderPipeline.h"
#include "engine/ui/Graphic.h"

namespace vexa::ui {

// Scales an effect by the interface's scale factor, so it keeps its size against the screen.
class UIEffectAutoModifyScale : public engine::Behaviour {
 public:
  const char* TypeName() const noexcept override { return "UIEffectAutoModifyScale"; }
  glm::vec3 localScaler{1.0f, 1.0f, 1.0f};
  void Start() override;
};

class VexaUISceneImage : public engine::Behaviour {
 public:
  static constexpr const char* kDefaultShader = "UI/Unlit/Transparent";
  const char* TypeName() const noexcept override { return "VexaUISceneImage"; }
  engine::ObjPtr<engine::ui::Graphic> image;
  engine::ObjPtr<engine::Camera> camera;
  engine::RenderTexturePtr theRT;
  engine::MaterialPtr theMT;
  // The shader the image draws the texture with; empty: the unlit transparent interface shader.
  std::string theShd;

  // Gives the camera a texture of the image's size and shows that texture in the image.
  void SetRT();
  // Puts the transform under the camera, on the named layer or on the camera's default layer.
  void AttachChild(engine::Transform* child, const std::string& layer);
  void AttachChild(engine::Transform* child);
  // The lowest layer the camera draws; 0 when it draws none or every layer.
  int32_t DefaultLayer() const;

  void Start() override { SetRT(); }
  void OnDestroy() override;

 private:
  void ReleaseTexture();
};

// Keeps a raw image's aspect ratio in the editor; nothing at run time.
class RawImageAspectRatio : public engine::Behaviour {
 public:
  const char* TypeName() const noexcept override { return "RawImageAspectRatio"; }
};

}  // namespace vexa::ui
