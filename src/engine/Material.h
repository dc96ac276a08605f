// Materials and renderers: what scene objects draw with. Headless, so they hold data only.
#pragma once

#include <glm/glm.hpp>
#include <map>
#include <memory>
#include <string>
#include <variant>
#include <vector>

#include "engine/GameObject.h"
#include "engine/Geometry.h"
#include "engine/Object.h"

namespace vexa::engine {

class Texture2D;

class Material : public Object {
 public:
  using Property = std::variant<float, int32_t, glm::vec4, std::string>;

  explicit Material(std::string name = {}, std::string shaderName = "Standard")
      : Object(std::move(name)), shaderName_(std::move(shaderName)) {}
  // A copy with its own identity: the per-renderer instance that materials() hands out.
  std::shared_ptr<Material> Instantiate() const;

  const char* TypeName() const noexcept override { return "Material"; }
  const std::string& shaderName() const noexcept { return shaderName_; }
  void set_shaderName(std::string s) { shaderName_ = std::move(s); }

  bool HasProperty(const std::string& name) const { return properties_.count(name) != 0; }
  void SetFloat(const std::string& name, float v) { properties_[name] = v; }
  void SetInt(const std::string& name, int32_t v) { properties_[name] = v; }
  void SetColor(const std::string& name, const glm::vec4& v) { properties_[name] = v; }
  void SetTexture(const std::string& name, const std::string& textureName) { properties_[name] = textureName; }
  // A texture object for a property ("_MainTex"), as drawing reads it; none clears it.
  void SetTexture(const std::string& name, std::shared_ptr<Texture2D> texture);
  std::shared_ptr<Texture2D> GetTexture(const std::string& name) const;
  float GetFloat(const std::string& name) const;
  int32_t GetInt(const std::string& name) const;
  glm::vec4 GetColor(const std::string& name) const;
  const std::map<std::string, Property>& properties() const noexcept { return properties_; }
  // The shader variants switched on, in the order they were enabled.
  std::vector<std::string> shaderKeywords;

 private:
  std::string shaderName_;
  std::map<std::string, Property> properties_;
  std::map<std::string, std::shared_ptr<Texture2D>> textures_;
};

using MaterialPtr = std::shared_ptr<Material>;

class Renderer : public Component {
 public:
  const char* TypeName() const noexcept override { return "Renderer"; }
  bool enabled = true;
  int32_t sortingOrder = 0;
  bool castShadows = true;
  bool receiveShadows = true;
  // The shared list; entries may be empty.
  std::vector<MaterialPtr> sharedMaterials;
  // First shared material, or none.
  MaterialPtr sharedMaterial() const { return sharedMaterials.empty() ? nullptr : sharedMaterials.front(); }
  // The per-renderer instances: shared materials are copied on first access, so changing one
  // leaves the shared material and the other renderers as they were.
  std::vector<MaterialPtr>& materials();
  void set_materials(std::vector<MaterialPtr> list) {
    sharedMaterials = std::move(list);
    instanced_ = true;
  }
  // The world-space box around the mesh of the object's mesh filter (a point at the object's
  // position without one), following the transform.
  Bounds bounds() const;

 private:
  bool instanced_ = false;
};

class MeshRenderer : public Renderer {
 public:
  const char* TypeName() const noexcept override { return "MeshRenderer"; }
};

class SkinnedMeshRenderer : public Renderer {
 public:
  const char* TypeName() const noexcept override { return "SkinnedMeshRenderer"; }
};

}  // namespace vexa::engine
