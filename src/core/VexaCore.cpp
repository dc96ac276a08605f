/*
 * Turns the engine's frame and application hooks into calls on lists of registered callbacks, and
 * runs on the main thread the tasks that were posted to it. Each hook walks its own list in
 * registration order; Update also empties the two task queues once its callbacks are done. The
 * queues, the quit flag and the instance handle live in per-runtime state, so posting needs no
 * instance. Quitting runs its callbacks first and then sets the flag, after which Instance()
 * throws instead of building a new dispatcher.
 */
#include "core/VexaCore.h"

#include <algorithm>
#include <optional>

#include "base/Assert.h"
#include "core/MpscQueue.h"
#include "engine/Log.h"
#include "engine/Runtime.h"

namespace vexa::core {

namespace {

// The process-wide part of the dispatcher, kept per runtime. The queues live here so tasks
// posted before the instance exists are not lost. One total order over all posting threads: a
// task posted after another post returned (on any thread) runs after it.
struct CoreStatics : engine::RuntimeState {
  engine::ObjPtr<VexaCore> s_Instance;
  bool s_IsApplicationQuit = false;
  // Order holds within one queue, not between the two: DrainQueues empties this one before it
  // looks at the other.
  MpscQueue<std::function<void()>> m_MainThreadTaskQueue;
  MpscQueue<VexaCore::Action1Data> _mainThreadAction1Queue;
};

CoreStatics& Statics() {
  return engine::Runtime::Current().State<CoreStatics>();
}

}  // namespace

// The live instance is checked before the quit flag, so quit callbacks can still reach it.
VexaCore& VexaCore::Instance() {
  CoreStatics& s = Statics();
  if (VexaCore* live = s.s_Instance.get()) return *live;
  if (s.s_IsApplicationQuit) throw vexa::Exception("Application Is Quit, Can Not CreateInstance");
  auto go = engine::GameObject::Create("VexaCore");
  go->MarkSurviveSceneChanges();
  VexaCore* core = go->AddComponent<VexaCore>();
  s.s_Instance = engine::ObjPtr<VexaCore>(core);
  return *core;
}

// Uses TryCurrent because Statics() needs a runtime; with none the answer is simply false.
bool VexaCore::IsApplicationQuit() {
  engine::Runtime* rt = engine::Runtime::TryCurrent();
  return rt ? Statics().s_IsApplicationQuit : false;
}

void VexaCore::Log(std::string_view msg) {
  engine::Log::Info("#Vexa# " + std::string(msg));
}

// The scan keeps each list free of equal callbacks. A repeat throws before the list is touched.
template <class D>
void VexaCore::m_RegisterEvent(std::vector<D>& list, const D& dele) {
  for (auto it = list.rbegin(); it != list.rend(); ++it)
    if (*it == dele) throw RepeatedRegisterException();
  list.push_back(dele);
}

// Removing the first match is enough, since registration admits no duplicates. An unknown callback
// is ignored, and the rest keep their order.
template <class D>
void VexaCore::m_UnRegisterEvent(std::vector<D>& list, const D& dele) {
  auto it = std::find(list.begin(), list.end(), dele);
  if (it != list.end()) list.erase(it);
}

// Index walk over the live list: callbacks added during the pass run in it; exceptions
// are not caught and end the pass.
template <class D, class... A>
void VexaCore::Walk(std::vector<D>& list, A... args) {
  for (size_t i = 0; i < list.size(); ++i) {
    D callback = list[i];  // a copy: the callback may change the list
    callback(args...);
  }
}

void VexaCore::RegisterUpdate(const Action& c) {
  m_RegisterEvent(m_ListOnUpdate, c);
}
void VexaCore::UnRegisterUpdate(const Action& c) {
  m_UnRegisterEvent(m_ListOnUpdate, c);
}
void VexaCore::RegisterLateUpdate(const Action& c) {
  m_RegisterEvent(m_ListOnLateUpdate, c);
}
void VexaCore::UnRegisterLateUpdate(const Action& c) {
  m_UnRegisterEvent(m_ListOnLateUpdate, c);
}
void VexaCore::RegisterFixedUpdate(const Action& c) {
  m_RegisterEvent(m_ListOnFixedUpdate, c);
}
void VexaCore::UnRegisterFixedUpdate(const Action& c) {
  m_UnRegisterEvent(m_ListOnFixedUpdate, c);
}
void VexaCore::RegisterOnApplicationQuit(const Action& c) {
  m_RegisterEvent(m_ListOnApplicationQuit, c);
}
void VexaCore::UnRegisterOnApplicationQuit(const Action& c) {
  m_UnRegisterEvent(m_ListOnApplicationQuit, c);
}
void VexaCore::RegisterOnApplicationPause(const ActionBool& c) {
  m_RegisterEvent(m_ListOnApplicationPause, c);
}
void VexaCore::UnRegisterOnApplicationPause(const ActionBool& c) {
  m_UnRegisterEvent(m_ListOnApplicationPause, c);
}
void VexaCore::RegisterOnApplicationFocus(const ActionBool& c) {
  m_RegisterEvent(m_ListOnApplicationFocus, c);
}
void VexaCore::UnRegisterOnApplicationFocus(const ActionBool& c) {
  m_UnRegisterEvent(m_ListOnApplicationFocus, c);
}

// Only pushes to the queue, so it works before Instance() was ever called; the task then waits for
// an Update.
void VexaCore::AddMainThreadTask(std::function<void()> action) {
  Statics().m_MainThreadTaskQueue.Push(std::move(action));
}

void VexaCore::AddMainThreadTask(std::function<void(std::any)> action, std::any param) {
  Statics()._mainThreadAction1Queue.Push(Action1Data{std::move(action), std::move(param)});
}

// While the second queue is drained the first is not looked at again: a plain task posted by a
// task with a parameter waits for the next Update.
void VexaCore::DrainQueues() {
  VEXA_ASSERT(engine::Runtime::Current().IsMainThread(),
              "main-thread tasks are drained by the main thread only; post from workers with AddMainThreadTask");
  CoreStatics& s = Statics();
  // Runs until empty, so tasks posted during the drain run in this frame too.
  while (std::optional<std::function<void()>> task = s.m_MainThreadTaskQueue.TryPop()) {
    // Each task has its own guard, so one that throws is logged and the next still runs. Walk, by
    // contrast, lets the exception out.
    try {
      (*task)();
    } catch (...) {
      engine::Log::Exception(std::current_exception());
    }
  }
  while (std::optional<Action1Data> data = s._mainThreadAction1Queue.TryPop()) {
    try {
      data->Execute();
    } catch (...) {
      engine::Log::Exception(std::current_exception());
    }
  }
}

// Callbacks go first, so what they post runs in the same frame. If one throws, the drain is
// skipped and the tasks stay queued.
void VexaCore::Update() {
  Walk(m_ListOnUpdate);
  DrainQueues();
}

void VexaCore::LateUpdate() {
  Walk(m_ListOnLateUpdate);
}
void VexaCore::FixedUpdate() {
  Walk(m_ListOnFixedUpdate);
}
void VexaCore::OnApplicationPause(bool pause) {
  Walk(m_ListOnApplicationPause, pause);
}
void VexaCore::OnApplicationFocus(bool hasFocus) {
  Walk(m_ListOnApplicationFocus, hasFocus);
}

void VexaCore::OnApplicationQuit() {
  std::exception_ptr failure;
  try {
    Walk(m_ListOnApplicationQuit);
  } catch (...) {
    // The exception is held back so that the flag and the handle below are still updated, then
    // rethrown at the end.
    failure = std::current_exception();
    engine::Log::Exception(failure);
  }
  CoreStatics& s = Statics();
  s.s_IsApplicationQuit = true;
  s.s_Instance.reset();
  if (failure) std::rethrow_exception(failure);
}

}  // namespace vexa::core
