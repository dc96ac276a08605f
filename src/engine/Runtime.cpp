/*
 * Keeps the one live runtime of the process and drives its frames. The constructor fills in
 * defaults and claims the global pointer, through which the static facades reach time, config and
 * device facts. Tick advances time once, then passes over the registered behaviours stage by
 * stage, and clears out destroyed objects when the passes are over. The destructor runs the quit
 * hooks, releases scene objects and subsystem state while the pointer still stands, and clears it
 * last.
 */
#include "engine/Runtime.h"

#include <signal.h>
#include <sys/sysinfo.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>

#include "base/Assert.h"
#include "base/Exceptions.h"
#include "engine/GameObject.h"
#include "engine/Physics.h"
#include "engine/RenderPipeline.h"
#include "engine/Scene.h"
#include "engine/Tween.h"

namespace vexa::engine {

std::atomic<Runtime*> Runtime::s_current{nullptr};

namespace {
std::atomic<size_t> g_nextSlot{0};
}  // namespace

// SlotOf stores the number in a function static, so a type keeps its slot across runtimes.
size_t Runtime::NextSlot() {
  return g_nextSlot.fetch_add(1);
}

Runtime::Runtime(RuntimeConfig config) : config_(std::move(config)), mainThread_(std::this_thread::get_id()) {
  if (!config_.clock) config_.clock = std::make_shared<RealClock>();
  if (config_.logSinks.empty()) config_.logSinks.push_back(std::make_shared<StderrSink>());
  sinks_ = config_.logSinks;
  if (config_.streamingAssetsPath.empty() && !config_.dataPath.empty())
    config_.streamingAssetsPath = config_.dataPath + "!/assets";
  reachability_.store(config_.reachability);
  buildGUID_ = config_.buildGUID;
  // Broken connections must surface as errors, never as a process-ending signal.
  ::signal(SIGPIPE, SIG_IGN);

  Runtime* expected = nullptr;
  if (!s_current.compare_exchange_strong(expected, this))
    throw InvalidOperationException("Another runtime is alive; destroy it first.");
  if (!config_.persistentDataPath.empty()) {
    std::error_code ec;
    std::filesystem::create_directories(config_.persistentDataPath, ec);
  }
  prefs_ = std::make_unique<Prefs::Store>(
      config_.persistentDataPath.empty()
          ? std::string()
          : (std::filesystem::path(config_.persistentDataPath) / Prefs::kFileName).string());
  time_.startRealtime = config_.clock->Now();
}

Runtime::~Runtime() {
  RaiseQuit();
  // Scene objects first: their behaviours may still talk to subsystem state.
  for (auto it = objects_.rbegin(); it != objects_.rend(); ++it)
    if (*it && !(*it)->IsDestroyed() && !(*it)->transform()->parent()) Log::Guarded([&] { Destroy(it->get()); });
  objects_.clear();
  behaviours_.clear();
  pendingStart_.clear();
  // Subsystem state in reverse order of creation; each joins its own threads.
  {
    std::unique_lock lock(stateMutex_);
    while (!states_.empty()) {
      // The entry leaves the list and the fast slot before its state is destroyed, so no later
      // lookup returns a dying object. State created meanwhile is released by this loop too.
      StateEntry entry = std::move(states_.back());
      states_.pop_back();
      if (entry.slot < kFastSlots) fast_[entry.slot].store(nullptr);
      // Destructors join their threads, and those may need this mutex to reach other state;
      // holding it here could deadlock.
      lock.unlock();
      Log::Guarded([&] { entry.state.reset(); });
      lock.lock();
    }
  }
  if (!config_.persistentDataPath.empty()) prefs_->Save();
  s_current.store(nullptr);
}

Runtime& Runtime::Current() {
  Runtime* rt = s_current.load(std::memory_order_acquire);
  if (!rt) throw InvalidOperationException("No engine runtime is alive.");
  return *rt;
}

void* Runtime::CreateState(size_t slot, std::unique_ptr<RuntimeState> (*make)(), void* (*cast)(RuntimeState*)) {
  std::lock_guard lock(stateMutex_);
  // Another thread may have created it between the caller's fast check and this lock.
  if (void* existing = FindState(slot)) return existing;
  // Constructors may create other states (the mutex is recursive); they land first in order.
  std::unique_ptr<RuntimeState> state = make();
  void* typed = cast(state.get());
  // The entry is added only after make returns, so a constructor that asks for its own type would
  // recurse without end.
  states_.push_back({slot, std::move(state), typed});
  // Published last with release order, so a reader without the lock sees a fully built object.
  if (slot < kFastSlots) fast_[slot].store(typed, std::memory_order_release);
  return typed;
}

void* Runtime::FindState(size_t slot) {
  std::lock_guard lock(stateMutex_);
  for (auto& e : states_)
    if (e.slot == slot) return e.typed;
  return nullptr;
}

void Runtime::WriteLog(LogLevel level, std::string_view line) {
  // One lock over all sinks keeps lines from different threads apart. It is not recursive, so a
  // sink must not log from Write.
  std::lock_guard lock(logMutex_);
  for (auto& s : sinks_) s->Write(level, line);
}

void Runtime::AddLogSink(std::shared_ptr<LogSink> sink) {
  std::lock_guard lock(logMutex_);
  sinks_.push_back(std::move(sink));
}

void Runtime::RegisterObject(std::shared_ptr<GameObject> obj) {
  objects_.push_back(std::move(obj));
}

void Runtime::RegisterBehaviour(Behaviour* behaviour) {
  // Needs a shared owner already in place, so it cannot be called from a constructor. Both lists
  // hold weak references and do not keep a behaviour alive.
  auto sp = std::static_pointer_cast<Behaviour>(behaviour->shared_from_this());
  behaviours_.push_back(sp);
  pendingStart_.push_back(sp);
}

template <class Fn>
void Runtime::ForEachBehaviour(Fn&& fn) {
  // Behaviours added during the pass join it; destroyed ones are skipped.
  for (size_t i = 0; i < behaviours_.size(); ++i) {
    // An index survives growth of the vector where an iterator would not, and the locked pointer
    // keeps the behaviour alive even if fn destroys it.
    std::shared_ptr<Behaviour> b = behaviours_[i].lock();
    if (!b || b->IsDestroyed()) continue;
    fn(*b);
  }
}

void Runtime::RunStarts() {
  // Start runs once, before the first per-frame hook, for behaviours that are active.
  std::vector<std::weak_ptr<Behaviour>> pending;
  // Behaviours registered by a Start land in the emptied member list and wait for the next frame;
  // inactive ones are put back there to be tried again.
  pending.swap(pendingStart_);
  for (auto& w : pending) {
    auto b = w.lock();
    if (!b || b->IsDestroyed() || b->started_) continue;
    if (!b->isActiveAndEnabled()) {
      pendingStart_.push_back(w);
      continue;
    }
    // Set first, so a Start that throws is not repeated.
    b->started_ = true;
    Log::Guarded([&] { b->Start(); });
  }
}

void Runtime::CollectDestroyed() {
  std::erase_if(objects_, [](const std::shared_ptr<GameObject>& o) { return !o || o->IsDestroyed(); });
  for (auto& o : objects_)
    std::erase_if(o->components_, [](const std::shared_ptr<Component>& c) { return c->IsDestroyed(); });
  std::erase_if(behaviours_, [](const std::weak_ptr<Behaviour>& w) {
    auto b = w.lock();
    return !b || b->IsDestroyed();
  });
}

namespace {
// The most game time one frame hands to physics steps (a third of a second); the rest of a
// longer frame is dropped.
constexpr double kMaxPhysicsTimePerFrame = 0.3333;
// Slack for the accumulated frame times: a frame of exactly one step runs that step although
// the sum of its delta times lands a rounding error below it.
constexpr double kFixedStepTolerance = 1e-9;
}  // namespace

void Runtime::Tick(double dt) {
  VEXA_ASSERT(IsMainThread(), "call Runtime::Tick on the thread that created the runtime");
  VEXA_ASSERT(!ticking_,
              "Runtime::Tick was called from inside a frame; a hook or routine that needs the next frame waits for it");
  if (dt < 0) dt = 0;
  ticking_ = true;
  if (config_.clock->IsVirtual()) config_.clock->Advance(dt);
  time_.frameCount += 1;
  time_.unscaledDeltaTime = dt;
  // With a scale of 0 scaled time stands still: no physics time is added, and WaitSeconds routines
  // hold unless they use real time.
  time_.deltaTime = dt * time_.timeScale;
  time_.unscaledTime += dt;
  time_.time += time_.deltaTime;

  RunStarts();

  // Physics steps at a fixed rate; a long frame runs several, but never more than
  // kMaxPhysicsTimePerFrame worth, so a stall cannot make the next frames ever longer.
  fixedAccumulator_ += time_.deltaTime;
  // The cap includes time left from earlier frames. A 0.05 s frame on an empty accumulator runs
  // two 0.02 s steps and leaves 0.01; a 1 s frame is cut to 0.3333, runs 16 steps and leaves about
  // 0.0133.
  fixedAccumulator_ = std::min(fixedAccumulator_, kMaxPhysicsTimePerFrame);
  while (fixedAccumulator_ + kFixedStepTolerance >= Time::kFixedDeltaTime) {
    fixedAccumulator_ -= Time::kFixedDeltaTime;
    ForEachBehaviour([](Behaviour& b) {
      if (b.isActiveAndEnabled()) Log::Guarded([&] { b.FixedUpdate(); });
    });
    Log::Guarded([] { Physics::Simulate(Time::kFixedDeltaTime); });
  }

  // Behaviours added since RunStarts have not started yet and wait until the next frame.
  ForEachBehaviour([](Behaviour& b) {
    if (b.started_ && b.isActiveAndEnabled()) Log::Guarded([&] { b.Update(); });
  });
  Log::Guarded([] { Tweens::Step(); });
  // Time was advanced before this pass, so at normal scale WaitSeconds{0.05} ends on the third
  // 0.02 s frame after the one it began in.
  ForEachBehaviour([](Behaviour& b) {
    if (b.isActiveAndEnabled()) b.StepRoutines();
  });
  Log::Guarded([] { SceneManager::Update(); });
  ForEachBehaviour([](Behaviour& b) {
    if (b.started_ && b.isActiveAndEnabled()) Log::Guarded([&] { b.LateUpdate(); });
  });
  // The frame is rendered once everything that moves in it has moved.
  Log::Guarded([] { RenderPipeline::RenderFrame(); });
  CollectDestroyed();
  ticking_ = false;
}

void Runtime::RaisePause(bool pause) {
  paused_.store(pause);
  ForEachBehaviour([pause](Behaviour& b) { Log::Guarded([&] { b.OnApplicationPause(pause); }); });
}

void Runtime::RaiseFocus(bool hasFocus) {
  focus_.store(hasFocus);
  ForEachBehaviour([hasFocus](Behaviour& b) { Log::Guarded([&] { b.OnApplicationFocus(hasFocus); }); });
}

void Runtime::RaiseQuit() {
  // The exchange lets the hooks run once, even when one of them calls this again; ~Runtime calls
  // it as well. isPlaying stays true until the hooks are done.
  if (quitDone_.exchange(true)) return;
  ForEachBehaviour([](Behaviour& b) { Log::Guarded([&] { b.OnApplicationQuit(); }); });
  playing_.store(false);
}

void Runtime::ChangeScene() {
  // Roots are collected first, so the walk over objects_ has ended before the first Destroy, and
  // the copies keep them alive. Only a root's own survivesSceneChanges flag is asked.
  std::vector<std::shared_ptr<GameObject>> roots;
  for (auto& o : objects_)
    if (o && !o->IsDestroyed() && !o->transform()->parent() && !o->survivesSceneChanges()) roots.push_back(o);
  for (auto& o : roots) Destroy(o.get());
  // Inside a frame a pass may be indexing behaviours_, and erasing would shift it, so the clean-up
  // is left to the end of Tick.
  if (!ticking_) CollectDestroyed();
}

// ---- Application and SystemInfo ----

const std::string& Application::dataPath() {
  return Runtime::Current().config().dataPath;
}
const std::string& Application::streamingAssetsPath() {
  return Runtime::Current().config().streamingAssetsPath;
}
const std::string& Application::persistentDataPath() {
  return Runtime::Current().config().persistentDataPath;
}
const std::string& Application::buildGUID() {
  return Runtime::Current().buildGUID();
}
const std::string& Application::platform() {
  return Runtime::Current().config().platform;
}
bool Application::isPlaying() {
  Runtime* rt = Runtime::TryCurrent();
  return rt && rt->isPlaying();
}
void Application::Quit() {
  Runtime::Current().RequestQuit();
}
NetworkReachability Application::internetReachability() {
  return Runtime::Current().reachability();
}
int32_t Application::targetFrameRate() {
  return Runtime::Current().targetFrameRate;
}
void Application::set_targetFrameRate(int32_t fps) {
  Runtime::Current().targetFrameRate = fps;
}

namespace {
const DeviceInfo& Device() {
  return Runtime::Current().config().device;
}

int32_t ReadCpuMhz() {
  std::ifstream in("/proc/cpuinfo");
  std::string line;
  while (std::getline(in, line)) {
    // Takes the first core listed and cuts the fraction: "cpu MHz : 2399.998" gives 2399. With no
    // such line the result is 0.
    if (line.rfind("cpu MHz", 0) == 0) {
      auto colon = line.find(':');
      if (colon != std::string::npos) return static_cast<int32_t>(std::stod(line.substr(colon + 1)));
    }
  }
  return 0;
}
}  // namespace

std::string SystemInfo::graphicsDeviceType() {
  return Device().graphicsDeviceType;
}
int32_t SystemInfo::processorCount() {
  const int32_t n = Device().processorCount;
  return n > 0 ? n : static_cast<int32_t>(std::max(1u, std::thread::hardware_concurrency()));
}
int32_t SystemInfo::processorFrequency() {
  const int32_t f = Device().processorFrequency;
  // Unlike the processor count, 0 is a valid configured value here; only negatives ask the
  // machine.
  return f >= 0 ? f : ReadCpuMhz();
}
int32_t SystemInfo::systemMemorySize() {
  const int32_t m = Device().systemMemorySize;
  if (m >= 0) return m;
  struct sysinfo si {};
  if (::sysinfo(&si) != 0) return 0;
  // Widened to 64 bits before multiplying, as the byte count can exceed 32 bits: 2,000,000 units
  // of 4096 bytes give 7812 MB.
  return static_cast<int32_t>(static_cast<uint64_t>(si.totalram) * si.mem_unit / (1024 * 1024));
}
int32_t SystemInfo::graphicsShaderLevel() {
  return Device().graphicsShaderLevel;
}
bool SystemInfo::supportsInstancing() {
  return Device().supportsInstancing;
}
bool SystemInfo::supportsShadows() {
  return Device().supportsShadows;
}
std::string SystemInfo::deviceModel() {
  return Device().deviceModel;
}

// ---- Time ----

namespace {
const Time::State& T() {
  return Runtime::Current().time();
}
}  // namespace

float Time::deltaTime() {
  return static_cast<float>(T().deltaTime);
}
float Time::unscaledDeltaTime() {
  return static_cast<float>(T().unscaledDeltaTime);
}
float Time::time() {
  return static_cast<float>(T().time);
}
float Time::unscaledTime() {
  return static_cast<float>(T().unscaledTime);
}
float Time::realtimeSinceStartup() {
  Runtime& rt = Runtime::Current();
  // Reads the clock on each call, so with a real clock it moves on within a frame, while time()
  // and unscaledTime() hold what Tick set.
  return static_cast<float>(rt.clock().Now() - rt.time().startRealtime);
}
float Time::timeScale() {
  return static_cast<float>(T().timeScale);
}
void Time::set_timeScale(float scale) {
  // Negative scales become 0. Tick works out deltaTime at its start, so a change made during a
  // frame shows from the next one.
  Runtime::Current().mutableTime().timeScale = std::max(0.0f, scale);
}
int64_t Time::frameCount() {
  return T().frameCount;
}

}  // namespace vexa::engine
