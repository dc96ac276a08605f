// Utility for scripts, with the renderer, material and interface-rectangle types it works on.
#include <nlohmann/json.hpp>

#include "core/Utility.h"
#include "engine/Assets.h"
#include "engine/Material.h"
#include "engine/RectTransform.h"
#include "lua/LuaBinder.h"
#include "sdk/AdBridge.h"

namespace vexa::lua {

namespace {

using core::Utility;
using engine::Material;
using engine::MaterialPtr;
using engine::Renderer;

// C++ gives no address for a constructor, so each argument count gets a free function that can be
// bound. The three are registered together as Material.New, taking zero, one or two strings.
MaterialPtr NewMaterial0() {
  return std::make_shared<Material>();
}
MaterialPtr NewMaterial1(const std::string& name) {
  return std::make_shared<Material>(name);
}
MaterialPtr NewMaterial2(const std::string& name, const std::string& shader) {
  return std::make_shared<Material>(name, shader);
}
// The vector is returned by value, so adding or removing entries in the result leaves the renderer
// alone until the list is assigned back. The entries still point to the same materials.
std::vector<MaterialPtr> SharedMaterials(Renderer* r) {
  return r->sharedMaterials;
}
// Replaces the whole list, length included; nothing is merged with the old entries. The list
// arrives by value, so it can be moved in without another copy.
void SetSharedMaterials(Renderer* r, std::vector<MaterialPtr> list) {
  r->sharedMaterials = std::move(list);
}
// Unlike sharedMaterials, this pair goes through the renderer's accessor functions, so their own
// handling applies on both read and write.
std::vector<MaterialPtr> Materials(Renderer* r) {
  return r->materials();
}
void SetMaterials(Renderer* r, std::vector<MaterialPtr> list) {
  r->set_materials(std::move(list));
}
bool RendererEnabled(Renderer* r) {
  return r->enabled;
}
void SetRendererEnabled(Renderer* r, bool v) {
  r->enabled = v;
}

// Components scripts may add by type name.
engine::Component* AddComponent(engine::GameObject* go, const std::string& typeName) {
  // These exact, case-sensitive names are tried before the registry, so they win even if the
  // registry also has an entry for them.
  if (typeName == "MeshRenderer") return go->AddComponent<engine::MeshRenderer>();
  if (typeName == "SkinnedMeshRenderer") return go->AddComponent<engine::SkinnedMeshRenderer>();
  if (typeName == "AdBridge") return go->AddComponent<sdk::AdBridge>();
  // Every type a stored template can carry (the interface widgets among them), with default fields.
  if (const auto* factory = engine::ComponentRegistry::Find(typeName)) {
    // The factory's result is not used here, so success is judged by the component count. With 2
    // components before and 3 after, the new one is the last, at index 2; if a factory adds
    // several, the last of them is returned.
    const size_t before = go->components().size();
    (*factory)(*go, nlohmann::json::object());
    // The game object keeps ownership; the caller gets a plain pointer to the component.
    if (go->components().size() > before) return go->components().back().get();
  }
  // Reached for an unregistered name and also when a factory ran but added nothing, so the caller
  // gets an exception and not a null component.
  throw ArgumentException("a '" + typeName + "' cannot be added from scripts", "typeName");
}

glm::vec2 Vec2(float x, float y) {
  return {x, y};
}
glm::vec4 Vec4(float x, float y, float z, float w) {
  return {x, y, z, w};
}

bool IsObjectNull(engine::Object* o) {
  return Utility::IsObjectNull(o);
}
int32_t EnumToNum(int32_t v) {
  return v;
}  // enumerations are integers in Lua already
std::string Object2String(engine::Object* o) {
  return Utility::Object2String(o);
}

}  // namespace

// Order matters: Renderer is bound before the two renderers that name it as their base. Object,
// Component and Transform are not bound here, so the groups that bind them must run earlier.
void BindUtility(bind::Registrar& reg) {
  reg.Class<glm::vec2>("Vector2").Static<&Vec2>("New").Field<&glm::vec2::x>("x").Field<&glm::vec2::y>("y");
  reg.Class<glm::vec4>("Vector4")
      .Static<&Vec4>("New")
      .Field<&glm::vec4::x>("x")
      .Field<&glm::vec4::y>("y")
      .Field<&glm::vec4::z>("z")
      .Field<&glm::vec4::w>("w");

  // In Lua, shader reads and writes the shader's name through the shaderName accessors. New is
  // static and holds the three factories above.
  reg.Class<Material>("Material")
      .Base<engine::Object>()
      .Static<&NewMaterial0, &NewMaterial1, &NewMaterial2>("New")
      .Property<&Material::shaderName, &Material::set_shaderName>("shader")
      .Method<&Material::Instantiate>("Instantiate")
      .Method<&Material::HasProperty>("HasProperty")
      .Method<&Material::SetFloat>("SetFloat")
      .Method<&Material::SetInt>("SetInt")
      .Method<&Material::SetColor>("SetColor")
      .Method<&Material::GetFloat>("GetFloat")
      .Method<&Material::GetInt>("GetInt")
      .Method<&Material::GetColor>("GetColor");

  // sharedMaterial has a getter only; to change materials, scripts assign a list to
  // sharedMaterials or materials.
  reg.Class<Renderer>("Renderer")
      .Base<engine::Component>()
      .Property<&RendererEnabled, &SetRendererEnabled>("enabled")
      .Property<&Renderer::sharedMaterial>("sharedMaterial")
      .Property<&SharedMaterials, &SetSharedMaterials>("sharedMaterials")
      .Property<&Materials, &SetMaterials>("materials");
  // The two concrete renderers add no members of their own; their bindings give Lua the type and
  // the inherited Renderer properties.
  reg.Class<engine::MeshRenderer>("MeshRenderer").Base<Renderer>();
  reg.Class<engine::SkinnedMeshRenderer>("SkinnedMeshRenderer").Base<Renderer>();
  reg.Class<engine::RectTransform>("RectTransform")
      .Base<engine::Transform>()
      .Field<&engine::RectTransform::anchorMin>("anchorMin")
      .Field<&engine::RectTransform::anchorMax>("anchorMax")
      .Field<&engine::RectTransform::pivot>("pivot")
      .Field<&engine::RectTransform::anchoredPosition>("anchoredPosition")
      .Field<&engine::RectTransform::sizeDelta>("sizeDelta")
      .Method<&engine::RectTransform::GetWorldCorners>("GetWorldCorners");

  {
    // GameObject learns AddComponent here, where the component types are bound.
    bind::ClassBuilder<engine::GameObject> go(reg.L(), LUA_GLOBALSINDEX, "GameObject");
    // LUA_GLOBALSINDEX is Lua 5.1's pseudo-index for the globals table, so the builder works on
    // the global GameObject directly. The block ends the builder's life before the next class is
    // registered.
    go.Method<&AddComponent>("AddComponent");
  }

  // The utility functions are bound directly where their own signature serves, and through the
  // small wrappers above for IsObjectNull, EnumToNum and Object2String.
  reg.Class<Utility>("Utility")
      .Constant("UI_LAYER", Utility::UI_LAYER)
      .Constant("UI_SCENE", Utility::UI_SCENE)
      .Constant("EVERYTHING_LAYER", Utility::EVERYTHING_LAYER)
      .Static<&Utility::GetTransformInChildren>("GetTransformInChildren")
      .Static<&Utility::AddMaterialsToEnd>("AddMaterialsToEnd")
      .Static<&Utility::RemoveMaterialsInEnd>("RemoveMaterialsInEnd")
      .Static<&Utility::GetWorldCorners>("GetWorldCorners")
      .Static<&Utility::RemoveMaterial>("RemoveMaterial")
      .Static<&Utility::RemoveMaterials>("RemoveMaterials")
      .Static<&Utility::GetAllLayerExcludeUI>("GetAllLayerExcludeUI")
      .Static<&Utility::IsSceneObjectNull>("IsSceneObjectNull")
      .Static<&Utility::IsTransformNull>("IsTransformNull")
      .Static<&IsObjectNull>("IsObjectNull")
      .Static<&EnumToNum>("EnumToNum")
      .Static<&Object2String>("Object2String")
      .Static<&Utility::SetMaterialUniqueName>("SetMaterialUniqueName")
      .Static<&Utility::GetMaterialByName>("GetMaterialByName")
      .Static<&Utility::Regex_IsMatch>("Regex_IsMatch")
      .Static<&Utility::FileReadAllText>("FileReadAllText")
      .Static<&Utility::FileWriteAllText>("FileWriteAllText")
      .Static<&Utility::ColorHx16ToRGBA>("ColorHx16ToRGBA")
      .Static<&Utility::RGBAToColorHx16>("RGBAToColorHx16");
}

}  // namespace vexa::lua
