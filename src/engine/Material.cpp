/*
 * Stores and reads material properties, and gives a renderer its own material copies on demand.
 * Texture objects live in a map apart from the property variants, where a texture set by name is
 * kept as a string. The getters look names up without inserting them and return zero or null for
 * an absent one.
 */
#include "engine/Material.h"

namespace vexa::engine {

std::shared_ptr<Material> Material::Instantiate() const {
  auto copy = std::make_shared<Material>(name() + " (Instance)", shaderName_);
  copy->properties_ = properties_;
  // Copies pointers only: both materials share the texture objects, but replacing one in either
  // map leaves the other alone.
  copy->textures_ = textures_;
  copy->shaderKeywords = shaderKeywords;
  return copy;
}

void Material::SetTexture(const std::string& name, std::shared_ptr<Texture2D> texture) {
  if (texture)
    textures_[name] = std::move(texture);
  else
    textures_.erase(name);
}

std::shared_ptr<Texture2D> Material::GetTexture(const std::string& name) const {
  auto it = textures_.find(name);
  return it == textures_.end() ? nullptr : it->second;
}

float Material::GetFloat(const std::string& name) const {
  auto it = properties_.find(name);
  if (it == properties_.end()) return 0.0f;
  if (auto* f = std::get_if<float>(&it->second)) return *f;
  if (auto* i = std::get_if<int32_t>(&it->second)) return static_cast<float>(*i);
  return 0.0f;
}

int32_t Material::GetInt(const std::string& name) const {
  auto it = properties_.find(name);
  if (it == properties_.end()) return 0;
  if (auto* i = std::get_if<int32_t>(&it->second)) return *i;
  // The fraction is dropped, so 2.9 reads as 2.
  if (auto* f = std::get_if<float>(&it->second)) return static_cast<int32_t>(*f);
  return 0;
}

glm::vec4 Material::GetColor(const std::string& name) const {
  auto it = properties_.find(name);
  if (it == properties_.end()) return glm::vec4(0.0f);
  if (auto* c = std::get_if<glm::vec4>(&it->second)) return *c;
  return glm::vec4(0.0f);
}

std::vector<MaterialPtr>& Renderer::materials() {
  if (!instanced_) {
    for (auto& m : sharedMaterials)
      if (m) m = m->Instantiate();
    // Later calls return the same copies, so edits made through the list last.
    instanced_ = true;
  }
  return sharedMaterials;
}

}  // namespace vexa::engine
