// Interface tests: a runtime with a small screen and helpers that build canvases and widgets.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "engine/RectTransform.h"
#include "engine/ui/EventSystem.h"
#include "engine/ui/Input.h"
#include "engine/ui/Layout.h"
#include "engine/ui/Widgets.h"
#include "support/RuntimeFixture.h"

namespace vexa::engine::ui::test {

class InterfaceFixture : public vexa::test::RuntimeFixture {
 protected:
  void SetUp() override {
    RuntimeFixture::SetUp();
    Screen::Configure(kWidth, kHeight, 160);
  }

  static constexpr int32_t kWidth = 200, kHeight = 100;

  static RectTransform* Rt(GameObject* go) { return static_cast<RectTransform*>(go->transform()); }

  // A root canvas (with a raycaster) covering the screen.
  GameObject* MakeCanvas(const std::string& name = "Canvas", int32_t sortingOrder = 0) {
    auto go = CreateUIObject(name);
    auto* canvas = go->AddComponent<Canvas>();
    canvas->sortingOrder = sortingOrder;
    go->AddComponent<GraphicRaycaster>();
    keep_.push_back(go);
    return go.get();
  }

  // A child rectangle: centre-anchored at a position with a size, or stretched over the parent.
  GameObject* MakeRect(GameObject* parent, const std::string& name, glm::vec2 position, glm::vec2 size) {
    auto go = CreateUIObject(name);
    go->transform()->SetParent(parent->transform());
    Rt(go.get())->anchoredPosition = position;
    Rt(go.get())->sizeDelta = size;
    return go.get();
  }
  GameObject* MakeStretched(GameObject* parent, const std::string& name) {
    GameObject* go = MakeRect(parent, name, {0, 0}, {0, 0});
    Rt(go)->anchorMin = {0, 0};
    Rt(go)->anchorMax = {1, 1};
    return go;
  }
  Image* MakeImage(GameObject* parent, const std::string& name, glm::vec2 position, glm::vec2 size,
                   Color color = {1, 1, 1, 1}) {
    Image* image = MakeRect(parent, name, position, size)->AddComponent<Image>();
    image->color = color;
    return image;
  }

  // Screen points from the bottom-left corner; the canvas centre is (100, 50).
  static Touch At(int32_t finger, glm::vec2 p, TouchPhase phase) {
    Touch t;
    t.fingerId = finger;
    t.position = t.rawPosition = p;
    t.phase = phase;
    return t;
  }
  // One frame with these touches (the event system reads them in its update).
  void Frame(std::vector<Touch> touches, double dt = 1.0 / 60.0) {
    Input::SetTouches(std::move(touches));
    Tick(1, dt);
  }

  std::vector<std::shared_ptr<GameObject>> keep_;
};

}  // namespace vexa::engine::ui::test
