/*
 * Publishes the AppRoot through per-runtime state when it awakes, and on each Update raises the
 * frame number before ticking the async manager and then the timers, so both already see the new
 * number.
 */
#include "core/AppRoot.h"

#include "core/AsyncManager.h"
#include "core/Timers.h"
#include "engine/Runtime.h"

namespace vexa::core {

namespace {
struct AppRootStatics : engine::RuntimeState {
  engine::ObjPtr<AppRoot> instance;
};
}  // namespace

AppRoot* AppRoot::Instance() {
  // With no current runtime, or no stored state, the answer is nullptr rather than an error.
  engine::Runtime* rt = engine::Runtime::TryCurrent();
  if (!rt) return nullptr;
  auto* s = rt->TryState<AppRootStatics>();
  return s ? s->instance.get() : nullptr;
}

void AppRoot::Awake() {
  engine::Runtime::Current().State<AppRootStatics>().instance = engine::ObjPtr<AppRoot>(this);
  gameObject()->MarkSurviveSceneChanges();
  m_FrameNumber = 0;
}

void AppRoot::Update() {
  ++m_FrameNumber;
  AsyncManager::Instance().Update();
  Timers::Instance().Update();
}

}  // namespace vexa::core
