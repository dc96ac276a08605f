/*
 * Measures interface rectangles against their root canvas and applies changes to whole object
 * trees. The tree helpers share Walk, which EachRenderer narrows to renderers, so layer, shadow
 * and sorting changes reach inactive descendants too. The size queries rest on
 * GetRootRectTransform and its search up the parents. Nothing is kept between calls.
 */
#include "ui/InterfaceUtilities.h"

#include <functional>

#include "engine/Log.h"
#include "engine/Material.h"
#include "engine/ParticleSystem.h"
#include "engine/ui/Graphic.h"
#include "engine/ui/Layout.h"

namespace vexa::ui {

namespace {

// The object and every descendant, inactive ones included, parents first.
void Walk(engine::GameObject* obj, const std::function<void(engine::GameObject&)>& fn) {
  if (!engine::IsAlive(obj)) return;
  fn(*obj);
  // Read after fn has run, so children that fn adds to this object are visited as well.
  const auto children = obj->transform()->children();
  for (engine::Transform* c : children) Walk(c->gameObject(), fn);
}

void EachRenderer(engine::GameObject* obj, const std::function<void(engine::Renderer&)>& fn) {
  Walk(obj, [&](engine::GameObject& go) {
    for (auto* r : go.GetComponents<engine::Renderer>()) fn(*r);
  });
}

// The search starts at t itself and passes over disabled canvases; a null t gives null.
engine::ui::Canvas* CanvasAbove(engine::Transform* t) {
  for (; t; t = t->parent())
    if (auto* c = t->gameObject()->GetComponent<engine::ui::Canvas>(); c && c->enabled()) return c;
  return nullptr;
}

}  // namespace

engine::RectTransform* InterfaceSizeHelper::GetRootRectTransform(engine::RectTransform* rect) {
  if (!rect) return nullptr;
  engine::ui::Canvas* c = CanvasAbove(rect->parent());
  if (!c) return nullptr;
  return dynamic_cast<engine::RectTransform*>(c->rootCanvas()->transform());
}

glm::vec2 InterfaceSizeHelper::GetRealSize(engine::RectTransform* rect) {
  if (!rect) return glm::vec2(0.0f);
  glm::vec2 size = rect->sizeDelta;
  const bool stretched[2] = {rect->anchorMin.x != rect->anchorMax.x, rect->anchorMin.y != rect->anchorMax.y};
  if (!stretched[0] && !stretched[1]) return size;
  engine::RectTransform* root = GetRootRectTransform(rect);
  if (!root) return glm::vec2(0.0f);
  // With a root 1920 wide, a stretched axis with a sizeDelta.x of -40 gives 1880; an axis whose
  // anchors coincide keeps its sizeDelta.
  for (int a = 0; a < 2; ++a)
    if (stretched[a]) size[a] += root->sizeDelta[a];
  return size;
}

glm::vec2 InterfaceSizeHelper::GetScreenSpaceSize(engine::RectTransform* rect) {
  if (!rect) return glm::vec2(0.0f);
  engine::RectTransform* root = GetRootRectTransform(rect);
  auto* canvas = root ? root->gameObject()->GetComponent<engine::ui::Canvas>() : nullptr;
  // A sizeDelta of 200 by 50 under a scaleFactor of 1.5 gives 300 by 75; without a root canvas the
  // factor is 1.
  return rect->sizeDelta * (canvas ? canvas->scaleFactor : 1.0f);
}

int32_t SceneObjectExtension::NameToLayer(const std::string& layer) {
  if (layer == "Default") return 0;
  if (layer == "TransparentFX") return 1;
  if (layer == "Ignore Raycast") return 2;
  if (layer == "Water") return 4;
  if (layer == "UI") return 5;
  return -1;
}

void SceneObjectExtension::SetLayer(engine::GameObject* obj, const std::string& layer, bool includeChildren) {
  const int32_t n = NameToLayer(layer);
  // NameToLayer answers -1 for an unknown name; returning here leaves the layers of the whole tree
  // as they were.
  if (n < 0) {
    engine::Log::Warning("No layer is named \"" + layer + "\".");
    return;
  }
  SetLayerInt(obj, n, includeChildren);
}

void SceneObjectExtension::SetLayerInt(engine::GameObject* obj, int32_t layerInt, bool includeChildren) {
  if (!engine::IsAlive(obj)) return;
  if (!includeChildren) {
    obj->set_layer(layerInt);
    return;
  }
  Walk(obj, [layerInt](engine::GameObject& go) { go.set_layer(layerInt); });
}

void SceneObjectExtension::SetOrderInLayer(engine::GameObject* obj, int32_t orderInLayer, bool addOrReduce) {
  Walk(obj, [&](engine::GameObject& go) {
    // Objects without a ParticleSystem keep their order. The value is an offset on the present
    // order, so the opposite call undoes it: 3 + 10 = 13, then 13 - 10 = 3.
    if (!go.GetComponent<engine::ParticleSystem>()) return;
    if (auto* r = go.GetComponent<engine::Renderer>()) r->sortingOrder += addOrReduce ? orderInLayer : -orderInLayer;
  });
}

void SceneObjectExtension::DumpShaderKeywords(engine::GameObject* obj) {
  if (!engine::IsAlive(obj)) return;
  std::string text = obj->name() + " : ";
  EachRenderer(obj, [&](engine::Renderer& r) {
    for (const auto& m : r.sharedMaterials) {
      if (!m) continue;
      text += m->shaderName() + ":";
      for (const auto& k : m->shaderKeywords) text += k;
      text += "\n";
    }
  });
  engine::Log::Info(text);
}

void SceneObjectExtension::SetReceiveShadows(engine::GameObject* obj, bool enable) {
  EachRenderer(obj, [enable](engine::Renderer& r) { r.receiveShadows = enable; });
}

void SceneObjectExtension::SetCastShadows(engine::GameObject* obj, bool enable) {
  EachRenderer(obj, [enable](engine::Renderer& r) { r.castShadows = enable; });
}

void SceneObjectExtension::DestroyChildren(engine::GameObject* obj) {
  if (engine::IsAlive(obj)) DestroyChildren(obj->transform());
}

void SceneObjectExtension::DestroyChildren(engine::Transform* transform) {
  if (!engine::IsAlive(transform)) return;
  const auto children = transform->children();
  // Runs from the last child to the first. The test comes before the decrement, so the unsigned
  // index does not wrap below zero and an empty list makes no pass.
  for (size_t i = children.size(); i-- > 0;) engine::Destroy(children[i]);
}

void RectTransformExtension::NormalizeRectTransform(engine::RectTransform* tf) {
  if (!tf) return;
  tf->anchorMin = {0, 0};
  tf->anchorMax = {1, 1};
  tf->sizeDelta = {0, 0};
  tf->anchoredPosition = {0, 0};
  // Must follow the four assignments, so that the layout is worked out from the complete set of
  // values.
  tf->ApplyLayout();
  engine::ui::SetInterfaceDirty();
}

}  // namespace vexa::ui
