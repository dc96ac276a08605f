// Components that keep loaded assets referenced for as long as the scene object they sit on
// lives, and give the references back when it is destroyed (or, for a component never
// destroyed, when it is freed, possibly on another thread). SceneObjectHelper keeps scene
// objects made from template assets together with the reference each holds.
#pragma once

#include <cstdint>
#include <list>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>

#include "asset/BundleRefs.h"
#include "engine/Assets.h"
#include "engine/FrameCapture.h"
#include "engine/GameObject.h"

namespace vexa::asset {

class AssetBehaviour : public engine::Behaviour {
 public:
  ~AssetBehaviour() override;
  const char* TypeName() const noexcept override { return "AssetBehaviour"; }

  // Retains the reference and keeps it (once per call).
  void AddRef(const AssetRefPtr& assetRef);
  // Gives back one count of a reference this component holds; nothing for one it does not.
  void RemoveFirstRef(const AssetRefPtr& assetRef);
  void Clear();
  // Shows the texture at `assetPath` on the raw image (loaded asynchronously) and gives back the
  // reference of the texture it showed before; an empty path only clears the image.
  void SetRawImageTexture(engine::Object* image, const std::string& assetPath);

  size_t HeldCount() const noexcept { return _assetList.size(); }

 protected:
  void OnDestroy() override;

 private:
  std::list<AssetRefPtr> _assetList;
  std::optional<std::unordered_map<const engine::Texture2D*, AssetRefPtr>> _texture2AssetRef;
  bool finalised_ = false;  // destroyed: nothing left for the destructor to give back
};

class AloneAssetBehaviour : public engine::Behaviour {
 public:
  ~AloneAssetBehaviour() override;
  const char* TypeName() const noexcept override { return "AloneAssetBehaviour"; }

  const AssetRefPtr& AssetRef() const noexcept { return m_AssetRef; }
  void SetAssetRef(const AssetRefPtr& assetRef);
  void SetRef(const AssetRefPtr& assetRef) { SetAssetRef(assetRef); }
  void Clear() { SetAssetRef(nullptr); }

 protected:
  void OnDestroy() override;

 private:
  AssetRefPtr m_AssetRef;
  bool finalised_ = false;
};

class SceneObjectHelper {
 public:
  // Builds the template of `templateRef` (retained for the new object) and pools the object.
  static std::shared_ptr<engine::GameObject> Instantiate(const AssetRefPtr& templateRef,
                                                         engine::Transform* parent = nullptr);
  // Destroys a pooled object and gives back its reference.
  static void m_Destroy(engine::GameObject* obj);
  // Gives back the references of pooled objects destroyed by other means.
  static void ClearAllInvalidCache();
  static size_t PooledCount();
};

}  // namespace vexa::asset
