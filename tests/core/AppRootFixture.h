// A fresh runtime whose start scene carries the AppRoot, which ticks AsyncManager and Timers.
#pragma once

#include "core/AppRoot.h"
#include "engine/GameObject.h"
#include "support/RuntimeFixture.h"

namespace vexa::core::test {

class AppRootFixture : public vexa::test::RuntimeFixture {
 protected:
  void SetUp() override {
    RuntimeFixture::SetUp();
    root = engine::GameObject::Create("AppRoot")->AddComponent<AppRoot>();
  }
  AppRoot* root = nullptr;
};

}  // namespace vexa::core::test
