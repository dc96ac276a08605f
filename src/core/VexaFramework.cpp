#include "core/VexaFramework.h"

#include <atomic>
#include <mutex>

#include "core/VexaCore.h"
#include "engine/Runtime.h"

namespace vexa::core {

namespace {

struct DefaultLaunchers {
  std::mutex mutex;
  std::vector<std::pair<std::string, VexaFramework::LauncherFactory>> factories;
};
DefaultLaunchers& Defaults() {
  static DefaultLaunchers d;
  return d;
}

struct FrameworkStatics : engine::RuntimeState {
  bool _IsStart = false;
  std::vector<std::shared_ptr<ILauncher>> _ListLauncher;
  std::function<void()> _OnComplete;
  FrameworkStatics() {
    std::lock_guard lock(Defaults().mutex);
    for (auto& [name, make] : Defaults().factories) _ListLauncher.push_back(make());
  }
};
FrameworkStatics& Statics() { return engine::Runtime::Current().State<FrameworkStatics>(); }

struct JniStatics : engine::RuntimeState {
  std::atomic<int32_t> mainThreadId{AndroidJNIUtil::kNotCaptured};
  JniStatics() {
    // The first drain on the main thread records the id again.
    VexaCore::AddMainThreadTask([] {
      engine::Runtime::Current().State<JniStatics>().mainThreadId.store(CurrentManagedThreadId());
    });
  }
};

std::atomic<int32_t> g_nextThreadNumber{1};

}  // namespace

int32_t CurrentManagedThreadId() {
  thread_local int32_t id = g_nextThreadNumber.fetch_add(1);
  return id;
}

void VexaFramework::AddDefaultLauncher(const std::string& name, LauncherFactory factory) {
  std::lock_guard lock(Defaults().mutex);
  for (auto& entry : Defaults().factories)
    if (entry.first == name) return;
  Defaults().factories.emplace_back(name, std::move(factory));
}

std::vector<std::shared_ptr<ILauncher>>& VexaFramework::_ListLauncher() { return Statics()._ListLauncher; }
std::function<void()>& VexaFramework::_OnComplete() { return Statics()._OnComplete; }
bool VexaFramework::_IsStart() { return Statics()._IsStart; }

VexaLaunchErrorFlag VexaFramework::Start() {
  FrameworkStatics& s = Statics();
  if (s._IsStart) throw VexaException("VexaFramework already started.");
  s._IsStart = true;
  AndroidJNIUtil::InitMainThreadID();
  return ExecuteLauncher();
}

VexaLaunchErrorFlag VexaFramework::ExecuteLauncher() {
  FrameworkStatics& s = Statics();
  VexaLaunchErrorFlag flags = VexaLaunchErrorFlag::None;
  // The length is re-read each step: a launcher may append another.
  for (size_t i = 0; i < s._ListLauncher.size(); ++i) {
    std::shared_ptr<ILauncher> launcher = s._ListLauncher[i];
    flags |= launcher->Execute();
  }
  if (s._OnComplete) {
    auto complete = std::move(s._OnComplete);
    s._OnComplete = nullptr;
    complete();
  }
  return flags;
}

void AndroidJNIUtil::InitMainThreadID() {
  auto& st = engine::Runtime::Current().State<JniStatics>();
  int32_t expected = kNotCaptured;
  st.mainThreadId.compare_exchange_strong(expected, CurrentManagedThreadId());
}

int32_t AndroidJNIUtil::_mainThreadID() { return GetMainThreadID(); }

int32_t AndroidJNIUtil::GetMainThreadID() {
  return engine::Runtime::Current().State<JniStatics>().mainThreadId.load();
}

}  // namespace vexa::core
