/*
 * Starts the framework once per runtime. Start records the main thread's id, creates the
 * dispatcher, then runs the launchers in list order and merges their error flags. The launchers
 * are built from a process-wide list of factories when a runtime's state is constructed.
 */
#include "core/VexaFramework.h"

#include <atomic>
#include <mutex>

#include "core/VexaCore.h"
#include "engine/Runtime.h"

namespace vexa::core {

namespace {

struct DefaultLaunchers {
  std::mutex mutex;
  // Guarded by mutex. A factory added later does not reach a runtime whose FrameworkStatics is
  // already built.
  std::vector<std::pair<std::string, VexaFramework::LauncherFactory>> factories;
};
// A function-local static is built on first use, so static initialisers elsewhere can register
// launchers.
DefaultLaunchers& Defaults() {
  static DefaultLaunchers d;
  return d;
}

struct FrameworkStatics : engine::RuntimeState {
  bool m_IsStart = false;
  std::vector<std::shared_ptr<ILauncher>> m_ListLauncher;
  std::function<void()> m_OnComplete;
  // The factories run with the lock held, so none may call AddDefaultLauncher: the mutex is not
  // recursive.
  FrameworkStatics() {
    std::lock_guard lock(Defaults().mutex);
    for (auto& [name, make] : Defaults().factories) m_ListLauncher.push_back(make());
  }
};
FrameworkStatics& Statics() {
  return engine::Runtime::Current().State<FrameworkStatics>();
}

struct JniStatics : engine::RuntimeState {
  std::atomic<int32_t> mainThreadId{AndroidJNIUtil::kNotCaptured};
  JniStatics() {
    // The first drain on the main thread records the id again.
    VexaCore::AddMainThreadTask(
        [] { engine::Runtime::Current().State<JniStatics>().mainThreadId.store(CurrentManagedThreadId()); });
  }
};

std::atomic<int32_t> g_nextThreadNumber{1};

}  // namespace

int32_t CurrentManagedThreadId() {
  thread_local int32_t id = g_nextThreadNumber.fetch_add(1);
  return id;
}

// The first factory under a name wins; a later one with the same name is dropped.
void VexaFramework::AddDefaultLauncher(const std::string& name, LauncherFactory factory) {
  std::lock_guard lock(Defaults().mutex);
  for (auto& entry : Defaults().factories)
    if (entry.first == name) return;
  Defaults().factories.emplace_back(name, std::move(factory));
}

std::vector<std::shared_ptr<ILauncher>>& VexaFramework::m_ListLauncher() {
  return Statics().m_ListLauncher;
}
std::function<void()>& VexaFramework::m_OnComplete() {
  return Statics().m_OnComplete;
}
bool VexaFramework::m_IsStart() {
  return Statics().m_IsStart;
}

VexaLaunchErrorFlag VexaFramework::Start() {
  FrameworkStatics& s = Statics();
  if (s.m_IsStart) throw VexaException("VexaFramework already started.");
  // Set before any launcher runs, so a launcher that calls Start again gets the exception.
  s.m_IsStart = true;
  AndroidJNIUtil::InitMainThreadID();
  // The dispatcher exists before any launcher runs: launchers and what they start post to it.
  VexaCore::Instance();
  return ExecuteLauncher();
}

VexaLaunchErrorFlag VexaFramework::ExecuteLauncher() {
  FrameworkStatics& s = Statics();
  VexaLaunchErrorFlag flags = VexaLaunchErrorFlag::None;
  // The length is re-read each step: a launcher may append another.
  for (size_t i = 0; i < s.m_ListLauncher.size(); ++i) {
    std::shared_ptr<ILauncher> launcher = s.m_ListLauncher[i];
    // Errors do not stop the chain: flags 1 and 2 from two launchers come back as 3.
    flags |= launcher->Execute();
  }
  if (s.m_OnComplete) {
    // Moved out and cleared before the call, so it runs once and may itself set a new completion
    // callback.
    auto complete = std::move(s.m_OnComplete);
    s.m_OnComplete = nullptr;
    complete();
  }
  return flags;
}

void AndroidJNIUtil::InitMainThreadID() {
  auto& st = engine::Runtime::Current().State<JniStatics>();
  int32_t expected = kNotCaptured;
  // Writes only while the id is still kNotCaptured; an id already recorded stays.
  st.mainThreadId.compare_exchange_strong(expected, CurrentManagedThreadId());
}

int32_t AndroidJNIUtil::_mainThreadID() {
  return GetMainThreadID();
}

int32_t AndroidJNIUtil::GetMainThreadID() {
  return engine::Runtime::Current().State<JniStatics>().mainThreadId.load();
}

}  // namespace vexa::core
