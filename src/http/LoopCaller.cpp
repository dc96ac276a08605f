/*
 * Forwards frame, focus and quit events to the hooks until WaitDestroy is set, after which the
 * hooks fall silent and the next update destroys the object once.
 */
#include "http/LoopCaller.h"

namespace vexa::http {

void LoopCaller::Awake() {
  if (gameObject()) gameObject()->MarkSurviveSceneChanges();
}

void LoopCaller::Update() {
  if (WaitDestroy.load()) {
    if (!_destroyed) {
      _destroyed = true;
      engine::Destroy(gameObject());
    }
    return;
  }
  if (OnUpdate) OnUpdate();
}

void LoopCaller::OnApplicationFocus(bool hasFocus) {
  if (!WaitDestroy.load() && OnFocus) OnFocus(hasFocus);
}

void LoopCaller::OnApplicationQuit() {
  if (!WaitDestroy.load() && OnQuit) OnQuit();
}

}  // namespace vexa::http
