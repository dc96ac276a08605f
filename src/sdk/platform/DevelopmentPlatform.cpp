/*
 * Plays the store and advertising platforms from a JSON scenario, without any real service.
 * FromJson turns the description into a configuration, and each request is logged and its answer
 * put on a list with the frame it is due. Step, registered as a per-frame update, takes the due
 * answers off that list and runs them at once or passes them to the platform's own thread, so
 * callers meet the same threading as on a device. Loaded advertisements play their scripted events
 * through the same schedule. scheduleLock_ guards the schedule, the signed-in user and the
 * play-time handlers; threadLock_ guards the thread's queue and stop flag.
 */
#include "sdk/platform/DevelopmentPlatform.h"

#include <fmt/format.h>

#include <algorithm>
#include <fstream>
#include <initializer_list>
#include <sstream>

#include "base/Exceptions.h"
#include "core/VexaCore.h"
#include "engine/Log.h"
#include "engine/Runtime.h"

namespace vexa::sdk {

namespace {

using json = nlohmann::json;
using Config = DevPlatformConfig;

const char* Bool(bool v) {
  return v ? "true" : "false";
}

// Strict reading: the description is a test scenario, so a typo must fail loudly rather than
// quietly play the default.
class Reader {
 public:
  // Keeps references to the JSON value and the file name, so both must outlive the reader;
  // FromJson holds them for its whole run. List elements pass through here too, so a number inside
  // "events" is refused as not being an object.
  Reader(const json& j, std::string where, const std::string& file) : j_(j), where_(std::move(where)), file_(file) {
    if (!j_.is_object()) Fail("an object");
  }
  void Keys(std::initializer_list<std::string_view> allowed) const {
    for (const auto& [key, value] : j_.items())
      if (std::find(allowed.begin(), allowed.end(), key) == allowed.end())
        throw FormatException(fmt::format("{}: unknown key '{}{}'", file_, Prefix(), key));
  }
  // An explicit null counts as an absent key, so the readers below leave the default in place for
  // both.
  const json* Find(std::string_view key) const {
    const auto it = j_.find(key);
    return it == j_.end() || it->is_null() ? nullptr : &*it;
  }
  void Int(std::string_view key, int32_t& out, int32_t minimum = INT32_MIN) const {
    if (const json* v = Find(key)) {
      // The range is checked on the 64-bit value, before narrowing: 2147483648 is refused rather
      // than wrapped, and with a minimum of 0 so is -1.
      if (!v->is_number_integer() || v->get<int64_t>() < minimum || v->get<int64_t>() > INT32_MAX)
        FailKey(key, minimum == 0 ? "a whole number of 0 or more" : "an integer");
      out = v->get<int32_t>();
    }
  }
  void Bool(std::string_view key, bool& out) const {
    if (const json* v = Find(key)) {
      if (!v->is_boolean()) FailKey(key, "true or false");
      out = v->get<bool>();
    }
  }
  void String(std::string_view key, std::string& out) const {
    if (const json* v = Find(key)) {
      if (!v->is_string()) FailKey(key, "a string");
      out = v->get<std::string>();
    }
  }
  // Throws when the key is absent, so callers test with Find first.
  Reader Object(std::string_view key) const { return Reader(j_.at(key), Prefix() + std::string(key), file_); }
  std::vector<Reader> List(std::string_view key) const {
    std::vector<Reader> out;
    const json* v = Find(key);
    if (!v) return out;
    if (!v->is_array()) FailKey(key, "a list");
    // Each element gets its own path for error messages: the second entry of "messages" under
    // "playTime" reads as "playTime.messages[1]".
    for (size_t i = 0; i < v->size(); ++i) out.emplace_back((*v)[i], fmt::format("{}{}[{}]", Prefix(), key, i), file_);
    return out;
  }
  [[noreturn]] void FailKey(std::string_view key, const char* expected) const {
    throw FormatException(fmt::format("{}: '{}{}' must be {}", file_, Prefix(), key, expected));
  }

 private:
  std::string Prefix() const { return where_.empty() ? "" : where_ + "."; }
  [[noreturn]] void Fail(const char* expected) const {
    throw FormatException(
        fmt::format("{}: '{}' must be {}", file_, where_.empty() ? "the description" : where_, expected));
  }
  const json& j_;
  std::string where_;
  const std::string& file_;
};

// Shared by the events, messages and errors of the scenario. A negative wait is refused, so times
// along a script cannot run backwards.
void ReadTimed(const Reader& r, Config::Timed& t) {
  r.Int("afterFrames", t.afterFrames, 0);
}

// These names must agree with the chain in Ad::Deliver and with the error text in ReadAdEvent. A
// name added here alone would be accepted from the file and then fire nothing.
constexpr std::array<std::string_view, 14> kAdEvents = {
    "shown", "clicked", "skipped",        "completed",      "rewardVerified", "rewardArrived",    "closed",
    "error", "idle",    "downloadActive", "downloadPaused", "downloadFailed", "downloadFinished", "installed"};

Config::AdEvent ReadAdEvent(const Reader& r) {
  r.Keys({"event", "afterFrames", "again", "valid", "verified", "amount", "name"});
  Config::AdEvent e;
  ReadTimed(r, e);
  r.String("event", e.event);
  if (std::find(kAdEvents.begin(), kAdEvents.end(), e.event) == kAdEvents.end())
    r.FailKey("event",
              "one of shown, clicked, skipped, completed, rewardVerified, rewardArrived, closed, error, "
              "idle, downloadActive, downloadPaused, downloadFailed, downloadFinished, installed");
  r.Bool("again", e.again);
  r.Bool("valid", e.valid);
  r.Bool("verified", e.verified);
  r.Int("amount", e.amount);
  r.String("name", e.name);
  return e;
}

Config::AdEvent Event(const char* name, int32_t afterFrames) {
  Config::AdEvent e;
  e.event = name;
  e.afterFrames = afterFrames;
  return e;
}

}  // namespace

// The waits add up from one event to the next. A rewarded kind is shown at frame 1 after Show,
// completed, verified and arrived all at frame 16 (1 + 15 + 0 + 0), and closed at 17; the other
// kinds are shown at 1 and closed at 31. The three events of frame 16 keep their listed order
// because Step splits the schedule stably.
std::array<Config::AdScript, kAdKindCount> Config::DefaultAds() {
  std::array<AdScript, kAdKindCount> ads;
  for (int32_t i = 0; i < kAdKindCount; ++i) {
    if (IsRewardKind(static_cast<AdKind>(i)))
      ads[i].events = {Event("shown", 1), Event("completed", 15), Event("rewardVerified", 0), Event("rewardArrived", 0),
                       Event("closed", 1)};
    else
      ads[i].events = {Event("shown", 1), Event("closed", 30)};
  }
  return ads;
}

// Starts from a default configuration and overwrites what the text mentions, so an absent section
// keeps its defaults. Text that does not parse, an unknown key or a value of the wrong type ends
// in a FormatException naming the file.
DevPlatformConfig DevPlatformConfig::FromJson(std::string_view text, const std::string& fileName) {
  json j;
  try {
    j = json::parse(text);
  } catch (const json::exception& e) {
    throw FormatException(fmt::format("{}: not valid JSON: {}", fileName, e.what()));
  }
  // Refuses a root that is not an object, which the direct j.at calls further down rely on.
  const Reader root(j, "", fileName);
  root.Keys({"signedIn", "user", "login", "playTime", "update", "adInit", "ads"});
  Config c;
  root.Bool("signedIn", c.signedIn);
  if (root.Find("user")) {
    const Reader u = root.Object("user");
    u.String("objectId", c.user.objectId);
    // Every other key is the platform's key-value store, of any JSON type.
    for (const auto& [key, value] : j.at("user").items())
      if (key != "objectId") c.user.attributes[key] = value;
  }
  if (root.Find("login")) {
    const Reader l = root.Object("login");
    l.Keys({"result", "code", "message", "delayFrames"});
    std::string result = "success";
    l.String("result", result);
    if (result == "success")
      c.loginResult = LoginResult::Success;
    else if (result == "cancel")
      c.loginResult = LoginResult::Cancel;
    else if (result == "error") {
      // Set before "code" and "message" are read, so that the file can override either one. A
      // result of "error" alone gives 80000 and "login failed"; adding a code of 7 changes the
      // code and keeps the message.
      c.loginResult = LoginResult::Error;
      c.loginErrorCode = 80000;
      c.loginErrorMessage = "login failed";
    } else
      l.FailKey("result", "success, cancel or error");
    l.Int("code", c.loginErrorCode);
    l.String("message", c.loginErrorMessage);
    l.Int("delayFrames", c.loginDelayFrames, 0);
  }
  if (root.Find("playTime")) {
    const Reader p = root.Object("playTime");
    p.Keys({"messages", "errors"});
    if (p.Find("messages")) {
      // A given list replaces the default messages instead of extending them, so an empty list
      // means that the kit stays silent.
      c.playTimeMessages.clear();
      for (const Reader& m : p.List("messages")) {
        m.Keys({"code", "afterFrames"});
        PlayTimeMessage msg;
        ReadTimed(m, msg);
        m.Int("code", msg.code);
        c.playTimeMessages.push_back(msg);
      }
    }
    for (const Reader& e : p.List("errors")) {
      e.Keys({"text", "afterFrames"});
      PlayTimeError err;
      ReadTimed(e, err);
      e.String("text", err.text);
      c.playTimeErrors.push_back(err);
    }
  }
  if (root.Find("update")) {
    const Reader u = root.Object("update");
    u.Keys({"opened", "delayFrames"});
    u.Bool("opened", c.updateOpened);
    u.Int("delayFrames", c.updateDelayFrames, 0);
  }
  if (root.Find("adInit")) {
    const Reader a = root.Object("adInit");
    a.Keys({"success", "message", "delayFrames"});
    a.Bool("success", c.adInitSuccess);
    a.String("message", c.adInitMessage);
    a.Int("delayFrames", c.adInitDelayFrames, 0);
  }
  if (root.Find("ads")) {
    const Reader ads = root.Object("ads");
    for (const auto& [name, value] : j.at("ads").items()) {
      const std::optional<AdKind> kind = AdKindFromName(name);
      if (!kind) throw FormatException(fmt::format("{}: unknown advertisement kind 'ads.{}'", fileName, name));
      AdScript& script = c.ads[static_cast<size_t>(*kind)];
      // Unlike the optional sections, a kind set to null is refused here: the reader finds a value
      // that is not an object.
      const Reader k = ads.Object(name);
      k.Keys({"load", "events"});
      if (k.Find("load")) {
        const Reader load = k.Object("load");
        load.Keys({"delayFrames", "error"});
        load.Int("delayFrames", script.loadDelayFrames, 0);
        if (load.Find("error")) {
          const Reader err = load.Object("error");
          err.Keys({"code", "message"});
          // The code is stored even when the file gives none. What makes the load fail is that
          // loadErrorCode holds a value, so an empty "error" object fails the load with code 0.
          int32_t code = 0;
          err.Int("code", code);
          script.loadErrorCode = code;
          err.String("message", script.loadErrorMessage);
        }
      }
      if (k.Find("events")) {
        // Replaces the kind's script as a whole. With an empty list the advertisement loads and
        // shows but reports nothing.
        script.events.clear();
        for (const Reader& e : k.List("events")) script.events.push_back(ReadAdEvent(e));
      }
    }
  }
  return c;
}

DevPlatformConfig DevPlatformConfig::FromFile(const std::string& path) {
  // Binary mode hands the bytes to the parser without newline translation. The path then serves as
  // the file name in the parser's error messages.
  std::ifstream in(path, std::ios::binary);
  if (!in) throw vexa::FileNotFoundException("Could not find the platform description '" + path + "'.");
  std::ostringstream text;
  text << in.rdbuf();
  return FromJson(text.str(), path);
}

// ---- advertisement objects ----

class DevelopmentPlatform::Ad final : public IAd, public std::enable_shared_from_this<DevelopmentPlatform::Ad> {
 public:
  // The platform is held weakly, so an advertisement the game keeps does not keep a replaced
  // platform alive.
  Ad(std::weak_ptr<DevelopmentPlatform> platform, AdKind kind, bool onMainThread, std::vector<Config::AdEvent> events)
      : platform_(std::move(platform)), kind_(kind), onMainThread_(onMainThread), events_(std::move(events)) {}

  AdKind kind() const noexcept override { return kind_; }
  void SetInteractionListener(AdInteractionListener listener) override {
    // The game may set a listener while Deliver reads it on the platform's thread, so both sides
    // take the lock.
    std::lock_guard lock(lock_);
    interaction_ = std::move(listener);
  }
  void SetAgainInteractionListener(AdInteractionListener listener) override {
    std::lock_guard lock(lock_);
    again_ = std::move(listener);
  }
  void SetDownloadListener(AdDownloadListener listener) override {
    std::lock_guard lock(lock_);
    download_ = std::move(listener);
  }
  void Show() override {
    auto platform = platform_.lock();
    // Once the platform is gone there is no schedule left to play on, so showing does nothing.
    if (!platform) return;
    platform->Call(fmt::format("Ad.Show(kind={})", AdKindName(kind_)));
    // Each event is due a number of frames after the one before it.
    int32_t at = 0;
    // The whole script is scheduled now, and every entry holds the advertisement through
    // shared_from_this, so it lives until its last event even if the game lets go of it. Showing
    // twice schedules the script twice.
    for (const Config::AdEvent& e : events_) {
      at += e.afterFrames;
      platform->Schedule(at, onMainThread_, [self = shared_from_this(), e] { self->Deliver(e); });
    }
  }
  void Dispose() override {
    if (auto platform = platform_.lock()) platform->Call(fmt::format("Ad.Dispose(kind={})", AdKindName(kind_)));
    std::lock_guard lock(lock_);
    // Events already scheduled stay on the platform's list; Deliver sees this flag and drops them.
    // Clearing the listeners releases what they captured, which breaks a cycle if one of them
    // holds the advertisement.
    disposed_ = true;
    interaction_ = {};
    again_ = {};
    download_ = {};
  }

 private:
  // Listeners may leave callbacks empty, and calling an empty std::function would throw.
  template <class F, class... A>
  static void Fire(const F& fn, A&&... args) {
    if (fn) fn(std::forward<A>(args)...);
  }

  void Deliver(const Config::AdEvent& e) {
    AdInteractionListener listener;
    AdDownloadListener download;
    {
      // The listeners are copied under the lock and called after it is released. A callback may
      // dispose the advertisement or set a new listener, and both take this same non-recursive
      // mutex, so calling under the lock would deadlock.
      std::lock_guard lock(lock_);
      if (disposed_) return;
      // "again" chooses between the two interaction listeners; download events go to the one
      // download listener whatever it says.
      listener = e.again ? again_ : interaction_;
      download = download_;
    }
    // ReadAdEvent has already limited the names for scripts read from a file. The progress event
    // always reports 524288 of 1048576 bytes, a download half done.
    const std::string& n = e.event;
    if (n == "shown")
      Fire(listener.onShown);
    else if (n == "clicked")
      Fire(listener.onClicked);
    else if (n == "skipped")
      Fire(listener.onSkipped);
    else if (n == "completed")
      Fire(listener.onCompleted);
    else if (n == "rewardVerified")
      Fire(listener.onRewardVerified, e.verified, e.amount, e.name);
    else if (n == "rewardArrived")
      Fire(listener.onRewardArrived, e.valid);
    else if (n == "closed")
      Fire(listener.onClosed);
    else if (n == "error")
      Fire(listener.onError);
    else if (n == "idle")
      Fire(download.onIdle);
    else if (n == "downloadActive")
      Fire(download.onActive, int64_t{1} << 20, int64_t{1} << 19);
    else if (n == "downloadPaused")
      Fire(download.onPaused);
    else if (n == "downloadFailed")
      Fire(download.onFailed);
    else if (n == "downloadFinished")
      Fire(download.onFinished);
    else if (n == "installed")
      Fire(download.onInstalled);
  }

  std::weak_ptr<DevelopmentPlatform> platform_;
  AdKind kind_;
  // Taken from the load request, so the events arrive on the same kind of thread as the load
  // answer did.
  bool onMainThread_;
  std::vector<Config::AdEvent> events_;
  // Guards disposed_ and the three listeners. The other fields keep their values from construction
  // and are read without it.
  std::mutex lock_;
  bool disposed_ = false;
  AdInteractionListener interaction_;
  AdInteractionListener again_;
  AdDownloadListener download_;
};

// ---- the platform ----

DevelopmentPlatform::DevelopmentPlatform(DevPlatformConfig config) : config_(std::move(config)) {
  if (config_.signedIn) signedInUser_ = config_.user;
  core::VexaCore& core = core::VexaCore::Instance();
  // Step drives all answers: unless it runs each frame, nothing scheduled is ever delivered.
  core.RegisterUpdate(core::Action::Bind(this, &DevelopmentPlatform::Step));
  core.RegisterOnApplicationQuit(core::Action::Bind(this, &DevelopmentPlatform::OnQuit));
  thread_ = std::thread([this] {
    std::unique_lock lock(threadLock_);
    for (;;) {
      threadWake_.wait(lock, [this] { return stopping_ || !threadQueue_.empty(); });
      // Tested before the queue is touched, so a stop drops waiting work instead of finishing it.
      if (stopping_) return;
      std::function<void()> fn = std::move(threadQueue_.front());
      threadQueue_.pop_front();
      // Released while the answer runs, because the answer may lead to RunOnThread or Stop
      // elsewhere, and both need this lock.
      lock.unlock();
      engine::Log::Guarded(fn);
      lock.lock();
    }
  });
}

DevelopmentPlatform::~DevelopmentPlatform() {
  // A platform replaced while the game runs leaves the dispatcher; at quit it has forgotten us.
  if (engine::Runtime::TryCurrent() && !core::VexaCore::IsApplicationQuit())
    engine::Log::Guarded([this] {
      core::VexaCore& core = core::VexaCore::Instance();
      core.UnRegisterUpdate(core::Action::Bind(this, &DevelopmentPlatform::Step));
      core.UnRegisterOnApplicationQuit(core::Action::Bind(this, &DevelopmentPlatform::OnQuit));
    });
  // Repeats harmlessly after a quit, when the thread is already joined. It is still needed for a
  // platform that saw no quit, since destroying a joinable std::thread terminates the program.
  Stop();
}

// One object is installed for all four services, so they share a schedule, a frame count and a
// thread. It must be owned by a shared_ptr, because Step and Load call weak_from_this.
std::shared_ptr<DevelopmentPlatform> DevelopmentPlatform::Install(DevPlatformConfig config) {
  auto platform = std::make_shared<DevelopmentPlatform>(std::move(config));
  Platform::Install({platform, platform, platform, platform});
  return platform;
}

// Stays registered: leaving the quit list during its walk would skip the next quit callback,
// and the dispatcher forgets every registration at quit anyway.
void DevelopmentPlatform::OnQuit() {
  Stop();
}

// What is queued for the platform's thread is dropped: nothing answers after quit.
void DevelopmentPlatform::Stop() {
  {
    std::lock_guard lock(threadLock_);
    // Changed under the lock so that the thread cannot miss it between testing its wait condition
    // and falling asleep.
    stopping_ = true;
    threadQueue_.clear();
  }
  threadWake_.notify_all();
  // Joined with threadLock_ released, because the thread needs that lock to wake up and leave its
  // loop.
  if (thread_.joinable()) thread_.join();
  std::lock_guard lock(scheduleLock_);
  pending_.clear();
}

void DevelopmentPlatform::Call(const std::string& what) const {
  engine::Log::Info("[DevPlatform] " + what);
}

void DevelopmentPlatform::Schedule(int32_t frames, bool onMainThread, std::function<void()> fn) {
  std::lock_guard lock(scheduleLock_);
  // Step advances the frame before comparing, so the earliest answer comes at the next step and
  // never inside the request. At frame 10, delays of 0 and 1 are due at 10 and 11 and both run in
  // the step that reaches 11; a delay of 3 runs at 13.
  pending_.push_back({frame_ + std::max(frames, 0), onMainThread, std::move(fn)});
}

void DevelopmentPlatform::RunOnThread(std::function<void()> fn) {
  {
    std::lock_guard lock(threadLock_);
    // Work that arrives after the stop is dropped, since no thread is left to run it.
    if (stopping_) return;
    threadQueue_.push_back(std::move(fn));
  }
  threadWake_.notify_one();
}

void DevelopmentPlatform::Step() {
  // An answer may install another platform; this one stays alive to the end of its step.
  const auto keepAlive = weak_from_this().lock();
  // Due answers are moved out of pending_ under the lock and run after it is released. An answer
  // may ask for more through Schedule, which takes the same lock and appends to that list; what it
  // adds waits for a later step.
  std::vector<Pending> due;
  {
    std::lock_guard lock(scheduleLock_);
    ++frame_;
    // Stable: answers due in the same frame keep the order they were asked in.
    auto split = std::stable_partition(pending_.begin(), pending_.end(),
                                       [this](const Pending& p) { return p.dueFrame > frame_; });
    due.assign(std::make_move_iterator(split), std::make_move_iterator(pending_.end()));
    pending_.erase(split, pending_.end());
  }
  for (Pending& p : due) {
    // Order holds within each of the two groups. Between them it does not: an answer passed to the
    // thread may run before or after a main-thread one of the same frame.
    if (p.onMainThread)
      engine::Log::Guarded(p.fn);
    else
      RunOnThread(std::move(p.fn));
  }
}

// ---- login ----

void DevelopmentPlatform::Init(const LoginConfig& c) {
  // The token is a credential: its length shows it is set, the text stays out of the log.
  Call(fmt::format("LoginSdk.Init(clientId={}, clientToken=({} characters), serverUrl={}, region={})", c.clientId,
                   c.clientToken.size(), c.serverUrl, static_cast<int32_t>(c.region)));
}

void DevelopmentPlatform::GetCurrentUser(UserCallback done) {
  Call("LoginSdk.GetCurrentUser()");
  // The raw this holds because the schedule and the thread's queue belong to the platform, and
  // Stop empties both and joins the thread before the object goes away.
  Schedule(config_.loginDelayFrames, false, [this, done = std::move(done)] {
    std::optional<StoreUser> user;
    {
      std::lock_guard lock(scheduleLock_);
      // Read when the answer is due, not when it was asked for. Nobody signed in is an empty user
      // without an error, which tells the caller to open the account login. The copy lets the
      // callback run without the lock, which Schedule also needs.
      user = signedInUser_;
    }
    done(std::move(user), nullptr);
  });
}

void DevelopmentPlatform::LoginWithPlatformAccount(UserCallback done) {
  Call("LoginSdk.LoginWithPlatformAccount()");
  Schedule(config_.loginDelayFrames, false, [this, done = std::move(done)] {
    switch (config_.loginResult) {
      case DevPlatformConfig::LoginResult::Success: {
        {
          std::lock_guard lock(scheduleLock_);
          // Remembered so that a later GetCurrentUser finds the user and no second login is asked
          // for.
          signedInUser_ = config_.user;
        }
        return done(config_.user, nullptr);
      }
      case DevPlatformConfig::LoginResult::Cancel:
        // The code is fixed and must equal StoreSDKHelper::kLoginCancelledCode for the cancel
        // callback to run; a "code" in the scenario has no effect on a cancel, while "message"
        // does.
        return done(std::nullopt, std::make_exception_ptr(PlatformException(80002, config_.loginErrorMessage)));
      case DevPlatformConfig::LoginResult::Error:
        return done(std::nullopt,
                    std::make_exception_ptr(PlatformException(config_.loginErrorCode, config_.loginErrorMessage)));
    }
  });
}

void DevelopmentPlatform::Logout(DoneCallback done) {
  Call("LoginSdk.Logout()");
  // The user is forgotten when this answer runs. Login requests share one delay and keep their
  // order, so a GetCurrentUser asked after Logout already finds nobody.
  Schedule(config_.loginDelayFrames, false, [this, done = std::move(done)] {
    {
      std::lock_guard lock(scheduleLock_);
      signedInUser_.reset();
    }
    if (done) done(nullptr);
  });
}

// ---- play-time kit ----

void DevelopmentPlatform::Init(const PlayTimeKitConfig& c, std::function<void(int32_t)> onMessage,
                               std::function<void(std::string)> onError) {
  Call(fmt::format("PlayTimeKit.Init(clientId={}, useTimeLimit={}, usePaymentLimit={}, showSwitchAccount={})",
                   c.clientId, Bool(c.useTimeLimit), Bool(c.usePaymentLimit), Bool(c.showSwitchAccount)));
  std::lock_guard lock(scheduleLock_);
  // Scheduled messages look the handlers up on delivery, so a new Init also redirects those still
  // waiting from an earlier Startup.
  kitOnMessage_ = std::move(onMessage);
  kitOnError_ = std::move(onError);
}

void DevelopmentPlatform::Startup(bool useStoreLogin, const std::string& loginId) {
  Call(fmt::format("PlayTimeKit.Startup(useStoreLogin={}, loginId={})", Bool(useStoreLogin), loginId));
  uint64_t generation;
  {
    std::lock_guard lock(scheduleLock_);
    // Marks the messages of this start. When Startup is called again the counter moves on, say
    // from 4 to 5, and messages still waiting with 4 find a mismatch and are dropped, so two runs
    // never mix.
    generation = ++kitGeneration_;
  }
  // Each wait counts from Startup itself, unlike advertisement events, whose waits add up:
  // messages with waits of 5 and 8 arrive at frames 5 and 8, not 5 and 13.
  for (const auto& m : config_.playTimeMessages)
    Schedule(m.afterFrames, false, [this, generation, code = m.code] {
      std::function<void(int32_t)> handler;
      {
        std::lock_guard lock(scheduleLock_);
        if (generation != kitGeneration_) return;
        handler = kitOnMessage_;
      }
      // Called after the lock is released, because the handler may turn to the platform again, and
      // Startup or Schedule would block on the same lock.
      if (handler) handler(code);
    });
  for (const auto& e : config_.playTimeErrors)
    Schedule(e.afterFrames, false, [this, generation, text = e.text] {
      std::function<void(std::string)> handler;
      {
        std::lock_guard lock(scheduleLock_);
        if (generation != kitGeneration_) return;
        handler = kitOnError_;
      }
      if (handler) handler(text);
    });
}

void DevelopmentPlatform::EnterGame() {
  // Logged and nothing more; the scripted messages carry on as before.
  Call("PlayTimeKit.EnterGame()");
}

// ---- store update ----

void DevelopmentPlatform::UpdateGameAndFailToWeb(const std::string& appId,
                                                 std::function<void(bool, std::exception_ptr)> done) {
  Call(fmt::format("StoreUpdate.UpdateGameAndFailToWeb(appId={})", appId));
  // The outcome is copied into the answer, which therefore needs nothing from the platform object
  // when it runs. The error is always empty here, so a scenario can vary only the flag.
  Schedule(config_.updateDelayFrames, false, [opened = config_.updateOpened, done = std::move(done)] {
    if (done) done(opened, nullptr);
  });
}

// ---- advertising ----

void DevelopmentPlatform::Init(std::function<void(bool, std::string)> done) {
  Call("AdSdk.Init()");
  // As with the update, result and message are copied at the time of the request. The answer comes
  // from the platform's thread, so the receiver has to move to the main thread itself.
  Schedule(config_.adInitDelayFrames, false,
           [ok = config_.adInitSuccess, msg = config_.adInitMessage, done = std::move(done)] {
             if (done) done(ok, msg);
           });
}

void DevelopmentPlatform::Load(AdKind kind, const AdSlot& s, bool callbackOnMainThread, AdLoadListener listener) {
  Call(fmt::format(
      "AdSdk.Load(kind={}, codeId={}, supportDeepLink={}, image={}x{}, userId={}, mediaExtra={}, orientation={}, "
      "expressView={}x{}, callbackOnMainThread={})",
      AdKindName(kind), s.codeId, Bool(s.supportDeepLink), s.imageWidth, s.imageHeight, s.userId, s.mediaExtra,
      s.orientation == AdOrientation::Horizontal ? "horizontal" : "vertical", s.expressViewWidth, s.expressViewHeight,
      Bool(callbackOnMainThread)));
  const DevPlatformConfig::AdScript& script = config_.ads[static_cast<size_t>(kind)];
  // The caller's thread choice applies to the load answer here and, handed on to the
  // advertisement, to its events. The script is copied as well, so the advertisement plays from
  // its own copy.
  Schedule(script.loadDelayFrames, callbackOnMainThread,
           [self = weak_from_this(), kind, callbackOnMainThread, script, listener = std::move(listener)] {
             // Asks whether a code is present, not whether it is nonzero, so code 0 fails the load
             // as well.
             if (script.loadErrorCode) {
               if (listener.onError) listener.onError(*script.loadErrorCode, script.loadErrorMessage);
               return;
             }
             // Must be created through make_shared, because Show calls shared_from_this. The
             // listener receives the only lasting reference: if it does not keep the
             // advertisement, or is empty, the object is destroyed when this answer ends.
             auto ad = std::make_shared<Ad>(self, kind, callbackOnMainThread, script.events);
             if (listener.onLoaded) listener.onLoaded(ad);
           });
}

}  // namespace vexa::sdk
