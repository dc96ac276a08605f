#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <thread>

#include "HttpTestSupport.h"
#include "http/HttpDownloadManager.h"
#include "support/Ports.h"

namespace vexa::test {
namespace {

namespace fs = std::filesystem;
using http::DownloadCallback;
using http::ErrorType;
using http::HttpDownloader;
using http::HttpDownloadManager;
using State = http::HttpDownloadManager::State;
using Reason = http::HttpDownloadManager::PauseStateReason;

// An urgent request starts within 100 ms; sanitizer builds run several times slower.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr auto kUrgentStartLimit = std::chrono::milliseconds(400);
#else
constexpr auto kUrgentStartLimit = std::chrono::milliseconds(100);
#endif

struct Reports {
  std::mutex mutex;
  std::vector<std::pair<std::string, ErrorType>> list;
  void Add(const std::string& p, ErrorType e) {
    std::lock_guard lock(mutex);
    list.emplace_back(fs::path(p).filename().string(), e);
  }
  size_t Count() {
    std::lock_guard lock(mutex);
    return list.size();
  }
  std::vector<std::pair<std::string, ErrorType>> Get() {
    std::lock_guard lock(mutex);
    return list;
  }
};

class DownloadManagerTest : public ServerFixture {
 protected:
  static DownloadCallback Party(Reports& r, bool result) {
    return DownloadCallback::Unique([&r, result](const std::string& p, ErrorType e) {
      r.Add(p, e);
      return result;
    });
  }
  template <class Pred>
  static bool WaitFor(Pred pred, int ms = 8000) {
    return WaitUntil(pred, std::chrono::milliseconds(ms));
  }
  static bool Contains(const std::vector<std::string>& paths, const std::string& p) {
    return std::find(paths.begin(), paths.end(), p) != paths.end();
  }
};

TEST_F(DownloadManagerTest, UrgentRequestPreemptsNormalWorkAndStartsAtOnce) {
  const int64_t big = 1024 * 1024;
  Put("a.bin", RandomBytes(big, 1));
  Put("b.bin", RandomBytes(big, 2));
  Put("c.bin", RandomBytes(100000, 3));
  server_->SetRate(4 * 1024 * 1024);
  Reports r;
  HttpDownloadManager m("", "");
  m.SetThreadLimit(20);
  EXPECT_EQ(m.ThreadLimit(), 12);
  m.SetThreadLimit(1);
  m.Download({Url("a.bin")}, big, std::nullopt, Dest("a.bin"), Party(r, true));
  m.Download({Url("b.bin")}, big, std::nullopt, Dest("b.bin"), Party(r, true));
  m.Start();
  EXPECT_EQ(m.CurState(), State::Running);
  ASSERT_TRUE(WaitFor([&] { return Contains(m.DownloadingPaths(), Dest("a.bin")); }));
  ASSERT_TRUE(WaitFor([&] { return server_->BytesServed() > 50000; }));
  const auto t0 = std::chrono::steady_clock::now();
  m.DownloadUrgent({Url("c.bin")}, 100000, std::nullopt, Dest("c.bin"), Party(r, true));
  EXPECT_TRUE(Contains(m.QueuedPaths(), Dest("a.bin")));  // aborted and queued again
  ASSERT_TRUE(WaitFor([&] { return Contains(m.DownloadingPaths(), Dest("c.bin")) || r.Count() > 0; }));
  EXPECT_LT(std::chrono::steady_clock::now() - t0, kUrgentStartLimit);
  ASSERT_TRUE(WaitFor([&] { return m.IsDone(); }));
  EXPECT_EQ(r.Get(), (std::vector<std::pair<std::string, ErrorType>>{
                         {"c.bin", ErrorType::None}, {"a.bin", ErrorType::None}, {"b.bin", ErrorType::None}}));
  EXPECT_EQ(m.CompleteSize(), 2 * big);  // urgent work is not part of the progress
  EXPECT_EQ(m.CurState(), State::None);
  EXPECT_TRUE(log().Contains(engine::LogLevel::Info, "[KeepAlive] TurnOn: "));
  EXPECT_TRUE(log().Contains(engine::LogLevel::Info, "[KeepAlive] TurnOff"));
}

// Bytes a stopped transfer still writes after the abort request belong to nobody's count unless
// the manager settles them when that transfer really ends. The write seam holds the normal
// download inside a write while it is preempted by an urgent request, or by Abort.
TEST_F(DownloadManagerTest, ProgressCountsBytesWrittenAfterAnAbortRequest) {
  const int64_t size = 512 * 1024;
  Put("c.bin", RandomBytes(50000, 13));
  http::CurlDownloader::Tuning().bufferBytes = 64 * 1024;
  for (const bool urgent : {true, false}) {
    SCOPED_TRACE(urgent ? "urgent request" : "Abort");
    const std::string tag = urgent ? "u" : "s";
    const std::string a = Put(tag + "a.bin", RandomBytes(size, urgent ? 11 : 21));
    const std::string b = Put(tag + "b.bin", RandomBytes(size, urgent ? 12 : 22));
    struct Gate {
      std::mutex mutex;
      std::condition_variable cv;
      bool armed = true, held = false, open = false;
    };
    auto gate = std::make_shared<Gate>();
    http::CurlDownloader::Tuning().pwrite = [gate](int fd, const void* p, size_t n, off_t off) {
      {
        std::unique_lock lock(gate->mutex);
        if (gate->armed) {
          gate->armed = false;
          gate->held = true;
          gate->cv.notify_all();
          gate->cv.wait(lock, [&] { return gate->open; });
        }
      }
      return ::pwrite(fd, p, n, off);
    };
    auto release = [gate] {
      std::lock_guard lock(gate->mutex);
      gate->open = true;
      gate->cv.notify_all();
    };
    Reports r;
    HttpDownloadManager m("", "");
    m.SetThreadLimit(1);
    m.Download({Url(tag + "a.bin")}, size, std::nullopt, Dest(tag + "a.bin"), Party(r, true));
    m.Download({Url(tag + "b.bin")}, size, std::nullopt, Dest(tag + "b.bin"), Party(r, true));
    m.Start();
    {
      std::unique_lock lock(gate->mutex);
      const bool held = gate->cv.wait_for(lock, std::chrono::seconds(8), [&] { return gate->held; });
      lock.unlock();
      if (!held) {
        release();
        FAIL() << "the first transfer never wrote";
      }
    }
    if (urgent) {
      m.DownloadUrgent({Url("c.bin")}, 50000, std::nullopt, Dest("c.bin"), Party(r, true));
      EXPECT_TRUE(Contains(m.QueuedPaths(), Dest(tag + "a.bin")));
    } else {
      m.Abort();
      EXPECT_EQ(m.RetryPaths(), std::vector<std::string>{Dest(tag + "a.bin")});
    }
    release();  // the held chunk lands after the abort was requested
    if (!urgent) m.Start();
    ASSERT_TRUE(WaitFor([&] { return m.IsDone() && r.Count() == (urgent ? 3u : 2u); }));
    auto expected = std::vector<std::pair<std::string, ErrorType>>{{tag + "a.bin", ErrorType::None},
                                                                   {tag + "b.bin", ErrorType::None}};
    if (urgent) expected.insert(expected.begin(), {"c.bin", ErrorType::None});
    EXPECT_EQ(r.Get(), expected);
    EXPECT_EQ(ReadFile(Dest(tag + "a.bin")), a);
    EXPECT_EQ(ReadFile(Dest(tag + "b.bin")), b);
    EXPECT_EQ(m.CompleteSize(), 2 * size);
  }
}

// Bytes fetched a second time count once: a kept part that the server no longer vouches for
// (found on disk when the file was queued, then fetched whole), and a run whose data failed its
// check before a good one. Progress ends exactly at the work and never passes it on the way.
TEST_F(DownloadManagerTest, ProgressCountsBytesFetchedAgainOnce) {
  const int64_t size = 300000;
  for (const bool stalePart : {true, false}) {
    SCOPED_TRACE(stalePart ? "kept part of an older version" : "a run that failed its check");
    const std::string name = stalePart ? "stale.bin" : "checked.bin";
    const std::string good = RandomBytes(size, stalePart ? 31 : 32);
    Put(name, RandomBytes(size, stalePart ? 33 : 34));
    if (stalePart) {
      // An earlier, interrupted download of the older version leaves 100000 bytes and its plan.
      server_->SetDropAfter(100000);
      HttpDownloader d(Arg({Url(name)}, Dest(name), size));
      d.SetOverrideRetryCountLimit(0);
      EXPECT_FALSE(Run(d));
      server_->SetDropAfter(-1);
      ASSERT_EQ(HttpDownloader::GetAlreadyDownloadSize(Dest(name), size), 100000);
    }
    Reports r;
    HttpDownloadManager m("", "");
    std::atomic<int64_t> most{0};
    auto party = DownloadCallback::Unique([&](const std::string& p, ErrorType e) {
      most = std::max(most.load(), m.CompleteSize());
      r.Add(p, e);
      return e == ErrorType::None;
    });
    if (stalePart) {
      const auto before = fs::last_write_time(served_ / name);
      Put(name, good);
      fs::last_write_time(served_ / name, before + std::chrono::seconds(1));  // a new ETag
      m.Download({Url(name)}, size, std::nullopt, Dest(name), party);
    } else {
      m.Download({Url(name)}, size, Crc(good), Dest(name), party);
    }
    m.Start();
    if (!stalePart) {
      ASSERT_TRUE(WaitFor([&] { return m.IsDone() && r.Count() == 1; }));
      EXPECT_EQ(r.Get()[0].second, ErrorType::CheckFail);
      Put(name, good);
      m.Start();
    }
    ASSERT_TRUE(WaitFor([&] { return m.IsDone() && r.Get().back().second == ErrorType::None; }));
    EXPECT_EQ(ReadFile(Dest(name)), good);
    EXPECT_EQ(m.CompleteSize(), size);
    EXPECT_LE(most.load(), size);
  }
}

TEST_F(DownloadManagerTest, OneTaskPerDestination) {
  const std::string data = Put("x.bin", RandomBytes(300000, 4));
  server_->SetRate(2 * 1024 * 1024);
  Reports r;
  HttpDownloadManager m("", "");
  m.Download({Url("x.bin")}, 300000, std::nullopt, Dest("x.bin"), Party(r, true));
  m.Download({Url("x.bin")}, 300000, std::nullopt, Dest("x.bin"), Party(r, true));
  m.Start();
  ASSERT_TRUE(WaitFor([&] { return !m.DownloadingPaths().empty(); }));
  m.Download({Url("x.bin")}, 300000, std::nullopt, Dest("x.bin"), Party(r, true));
  ASSERT_TRUE(WaitFor([&] { return m.IsDone(); }));
  EXPECT_EQ(r.Count(), 3u);
  EXPECT_EQ(server_->RequestCount(), 1);
  EXPECT_EQ(ReadFile(Dest("x.bin")), data);
}

TEST_F(DownloadManagerTest, QueueRefillsNeverRunMoreThanTheLimitAndKeepItsOrder) {
  // Each answer is held a little, so files overlap and a slot freed by one is refilled while the
  // others still run; the server sees how many are under way at once and in which order.
  std::mutex mutex;
  std::vector<std::string> order;
  int now = 0, most = 0;
  RawServer raw([&](int fd, const std::string& head, const std::atomic<bool>&) {
    {
      std::lock_guard lock(mutex);
      order.push_back(head.substr(4, head.find(' ', 4) - 4));
      most = std::max(most, ++now);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(15));
    {
      std::lock_guard lock(mutex);
      --now;
    }
    RawServer::Send(fd, "HTTP/1.1 200 OK\r\nContent-Length: 3\r\nConnection: close\r\n\r\nabc");
  });
  Reports r;
  HttpDownloadManager m("", "");
  m.SetThreadLimit(3);
  std::vector<std::string> asked;
  for (int i = 0; i < 12; ++i) {
    asked.push_back("/q" + std::to_string(i));
    m.Download({raw.Url(asked.back().substr(1))}, -1, std::nullopt, Dest(asked.back().substr(1)), Party(r, true));
  }
  m.Start();
  ASSERT_TRUE(WaitFor([&] { return r.Count() == asked.size(); }));
  for (const auto& [name, error] : r.Get()) EXPECT_EQ(error, ErrorType::None) << name;
  std::lock_guard lock(mutex);
  EXPECT_LE(most, 3);
  EXPECT_GE(most, 2);
  // Starts follow the queue; three under way at once may reach the server in any order.
  ASSERT_EQ(order.size(), asked.size());
  for (size_t i = 0; i < order.size(); ++i) {
    const auto at = static_cast<size_t>(std::find(asked.begin(), asked.end(), order[i]) - asked.begin());
    EXPECT_LT(at, i + 3) << order[i];
  }
}

TEST_F(DownloadManagerTest, PartiesReturningFalseHearAgainAndSpentTasksAreDropped) {
  Put("flaky/f.bin", RandomBytes(50000, 5));
  server_->SetStatus("/flaky/", 500);
  Reports again, once;
  HttpDownloadManager m("", "");
  const std::string flaky = server_->BaseUrl() + "/flaky/f.bin";
  m.Download({flaky}, 50000, std::nullopt, Dest("f.bin"), Party(again, false));
  m.Download({flaky}, 50000, std::nullopt, Dest("f.bin"), Party(once, true));
  m.Start();
  ASSERT_TRUE(WaitFor([&] { return m.IsDone(); }));
  EXPECT_EQ(again.Get(), (std::vector<std::pair<std::string, ErrorType>>{{"f.bin", ErrorType::NetError}}));
  EXPECT_EQ(once.Count(), 1u);
  EXPECT_EQ(m.RetryPaths(), std::vector<std::string>{Dest("f.bin")});
  server_->ClearStatus();
  m.Start();
  ASSERT_TRUE(WaitFor([&] { return again.Count() == 2 && m.IsDone(); }));
  EXPECT_EQ(again.Get().back().second, ErrorType::None);
  EXPECT_EQ(once.Count(), 1u);

  // A task nobody waits for any more is dropped when the retry list is queued again.
  Reports spent;
  m.Download({Url("g.bin")}, 100, std::nullopt, Dest("g.bin"), Party(spent, true));
  m.Start();
  ASSERT_TRUE(WaitFor([&] { return m.IsDone() && spent.Count() == 1; }));
  EXPECT_EQ(spent.Get()[0].second, ErrorType::MissingFile);
  EXPECT_TRUE(log().Contains(engine::LogLevel::Error,
                             "[HttpDwonloader] Download :" + Dest("g.bin") + " fail. Error: MissingFile"));
  server_->ResetCounters();
  m.Start();
  ASSERT_TRUE(WaitFor([&] { return m.IsDone(); }));
  EXPECT_TRUE(m.RetryPaths().empty());
  EXPECT_EQ(server_->RequestCount(), 0);
  const std::string g = Put("g.bin", RandomBytes(100, 6));
  Reports fresh;
  m.Download({Url("g.bin")}, 100, std::nullopt, Dest("g.bin"), Party(fresh, true));
  m.Start();
  ASSERT_TRUE(WaitFor([&] { return fresh.Count() == 1; }));
  EXPECT_EQ(fresh.Get()[0].second, ErrorType::None);
  EXPECT_EQ(spent.Count(), 1u);
}

TEST_F(DownloadManagerTest, FocusAndCarrierPolicyPausesAndResumes) {
  Put("p.bin", RandomBytes(600000, 7));
  server_->SetRate(400 * 1024);
  Reports r;
  HttpDownloadManager m("ok", "fail");
  m.SetAllowDownloadInBackground(false);
  m.Download({Url("p.bin")}, 600000, std::nullopt, Dest("p.bin"), Party(r, true));
  m.Start();
  Tick();
  rt().RaiseFocus(false);
  ASSERT_TRUE(WaitFor([&] { return m.CurState() == State::Pause; }, 1000));
  EXPECT_EQ(m.PauseReason(), Reason::NotAllowBackGround);
  rt().RaiseFocus(true);
  const auto t0 = std::chrono::steady_clock::now();
  ASSERT_TRUE(WaitFor([&] { return m.CurState() == State::Running; }, 1000));
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(500));
  EXPECT_EQ(m.PauseReason(), Reason::None);
  // Both forbidden: the reason names both even when only one condition holds.
  m.SetAllowCarrierDataNetworkDownload(false);
  rt().SetReachability(engine::NetworkReachability::ReachableViaCarrierDataNetwork);
  ASSERT_TRUE(WaitFor([&] { return m.CurState() == State::Pause; }, 1000));
  EXPECT_EQ(static_cast<int>(m.PauseReason()), 3);
  rt().SetReachability(engine::NetworkReachability::ReachableViaLocalAreaNetwork);
  ASSERT_TRUE(WaitFor([&] { return m.CurState() == State::Running; }, 1000));
  ASSERT_TRUE(WaitFor([&] { return m.IsDone(); }));
  EXPECT_EQ(r.Count(), 1u);
}

TEST_F(DownloadManagerTest, AbortStopsNormalWorkOnlyAndClearForgetsIt) {
  Put("n1.bin", RandomBytes(800000, 8));
  Put("n2.bin", RandomBytes(800000, 9));
  Put("u.bin", RandomBytes(200000, 10));
  server_->SetRate(2 * 1024 * 1024);
  Reports r;
  HttpDownloadManager m("", "");
  m.Download({Url("n1.bin")}, 800000, std::nullopt, Dest("n1.bin"), Party(r, true));
  m.Download({Url("n2.bin")}, 800000, std::nullopt, Dest("n2.bin"), Party(r, true));
  m.Start();
  ASSERT_TRUE(WaitFor([&] { return m.CompleteSize() > 100000; }));
  m.Abort();
  EXPECT_EQ(m.CurState(), State::Abort);
  EXPECT_EQ(m.RetryPaths(), std::vector<std::string>{Dest("n1.bin")});
  m.DownloadUrgent({Url("u.bin")}, 200000, std::nullopt, Dest("u.bin"), Party(r, true));
  ASSERT_TRUE(WaitFor([&] { return r.Count() == 1; }));
  EXPECT_EQ(r.Get()[0].first, "u.bin");
  m.Start();
  ASSERT_TRUE(WaitFor([&] { return m.IsDone() && r.Count() == 3; }));
  EXPECT_EQ(ReadFile(Dest("n1.bin")), ReadFile(served_ / "n1.bin"));
  EXPECT_EQ(m.CompleteSize(), 1600000);

  // Clearing keeps urgent work only.
  Put("n3.bin", RandomBytes(800000, 11));
  m.Download({Url("n3.bin")}, 800000, std::nullopt, Dest("n3.bin"), Party(r, true));
  m.Download({Url("n2.bin")}, 800000, std::nullopt, Dest("n2-again.bin"), Party(r, true));
  m.Start();
  ASSERT_TRUE(WaitFor([&] { return !m.DownloadingPaths().empty(); }));
  m.DownloadUrgent({Url("u.bin")}, 200000, std::nullopt, Dest("u2.bin"), Party(r, true));
  m.ClearAllTasks();
  EXPECT_EQ(m.CompleteSize(), 0);
  EXPECT_TRUE(m.RetryPaths().empty());
  for (const auto& p : m.QueuedPaths()) EXPECT_EQ(p, Dest("u2.bin"));
  ASSERT_TRUE(WaitFor([&] { return r.Count() == 4; }));
  EXPECT_EQ(r.Get().back().first, "u2.bin");
  EXPECT_FALSE(fs::exists(Dest("n3.bin")));
}

TEST_F(DownloadManagerTest, BackgroundDrainShowsTheNotification) {
  Reports r;
  HttpDownloadManager m("all done", "some failed");
  Tick();
  rt().RaiseFocus(false);
  m.Download({Url("late.bin")}, 1000, std::nullopt, Dest("late.bin"), Party(r, false));
  m.Start();
  ASSERT_TRUE(WaitFor([&] { return m.IsDone(); }));
  EXPECT_TRUE(log().Contains(engine::LogLevel::Info, "[Notification] some failed"));
  Put("late.bin", RandomBytes(1000, 12));
  m.Start();
  ASSERT_TRUE(WaitFor([&] { return m.IsDone() && r.Count() == 2; }));
  EXPECT_TRUE(log().Contains(engine::LogLevel::Info, "[Notification] all done"));
}

TEST_F(DownloadManagerTest, BackgroundRetryWaitHoldsNoLockAndEndsWithFocus) {
  Reports r;
  HttpDownloadManager m("all done", "some failed");
  Tick();
  rt().RaiseFocus(false);
  server_->SetStatus("/down/", 503);
  m.Download({server_->BaseUrl() + "/down/gone.bin"}, 1000, std::nullopt, Dest("gone.bin"), Party(r, true));
  m.Start();
  // The failure is queued again and the worker waits (up to 30 s) for the network to return.
  // The failure line is written before the worker takes the failure back: a second one shows
  // that it did, started the file again, and waits now.
  auto failures = [&] {
    const auto lines = log().Lines(engine::LogLevel::Error);
    return std::count_if(lines.begin(), lines.end(),
                         [](const std::string& l) { return l.find("Dwonload Fail") != std::string::npos; });
  };
  ASSERT_TRUE(WaitFor([&] { return failures() >= 2; }));
  // Calls spread over the wait all return while it goes on: were it holding the lists' locks,
  // none could before the wait ends (30 s, or focus).
  const std::string fine = Put("fine.bin", RandomBytes(1000, 13));
  std::atomic<int> calls{0};
  std::thread caller([&] {
    for (int i = 0; i < 5; ++i) {
      m.Download({Url("fine.bin")}, 1000, std::nullopt, Dest("fine.bin"), Party(r, true));
      (void)m.QueuedPaths();
      ++calls;
      std::this_thread::sleep_for(std::chrono::milliseconds(100));  // calls spread over the wait
    }
  });
  const bool returned = WaitFor([&] { return calls.load() == 5; }, 10000);
  caller.join();
  ASSERT_TRUE(returned);
  EXPECT_EQ(failures(), 2) << "the wait ended before focus came back";
  EXPECT_EQ(r.Count(), 0u);
  // Focus reaches the manager directly and ends the wait: the failure and the five parties
  // waiting for the queued file are told long before the wait's 30 s.
  rt().RaiseFocus(true);
  ASSERT_TRUE(WaitFor([&] { return r.Count() == 6; }, 10000)) << r.Count();
  EXPECT_EQ(r.Get().front(), std::make_pair(std::string("gone.bin"), ErrorType::NetError));
  EXPECT_EQ(ReadFile(Dest("fine.bin")), fine);
}

TEST_F(DownloadManagerTest, NetworkFailureLeftAloneIsStillReported) {
  // A network failure while another file still runs waits in the failure cache; when that other
  // file then fails for another reason, nothing is pending any more and both must be told.
  Reports r;
  HttpDownloadManager m("", "");
  m.SetThreadLimit(4);
  server_->SetHeaderDelayMs(300);
  m.Download({Url("missing.bin")}, 1000, std::nullopt, Dest("missing.bin"), Party(r, true));
  m.Download({"http://127.0.0.1:" + std::to_string(FreeLoopbackPort()) + "/x.bin"}, 1000, std::nullopt, Dest("x.bin"),
             Party(r, true));
  m.Start();
  ASSERT_TRUE(WaitFor([&] { return r.Count() == 2; }, 5000)) << r.Count();
  auto reports = r.Get();
  std::sort(reports.begin(), reports.end());
  EXPECT_EQ(reports, (std::vector<std::pair<std::string, ErrorType>>{{"missing.bin", ErrorType::MissingFile},
                                                                     {"x.bin", ErrorType::NetError}}));
  EXPECT_TRUE(WaitFor([&] { return m.IsDone(); }));
}

TEST_F(DownloadManagerTest, PartyAbortingFromItsReportIsNotCalledAgainFromInside) {
  // The pack service aborts the queue from its report on a failure, and guards its reports
  // with a lock. The pass that Abort runs then finds the other file that ended meanwhile: its
  // party must be told after the first one returns, not from inside it (a deadlock there).
  Reports r;
  HttpDownloadManager m("", "");
  m.SetThreadLimit(2);
  std::atomic<int> depth{0}, deepest{0};
  std::atomic<bool> first{true};
  auto party = DownloadCallback::Unique([&](const std::string& p, ErrorType e) {
    const int d = ++depth;
    deepest = std::max(deepest.load(), d);
    r.Add(p, e);
    if (first.exchange(false)) {
      std::this_thread::sleep_for(std::chrono::milliseconds(300));  // the other file ends meanwhile
      m.Abort();
    }
    --depth;
    return true;
  });
  m.Download({Url("gone1.bin")}, 1000, std::nullopt, Dest("gone1.bin"), party);
  m.Download({Url("gone2.bin")}, 1000, std::nullopt, Dest("gone2.bin"), party);
  m.Start();
  ASSERT_TRUE(WaitFor([&] { return r.Count() == 2; }, 5000)) << r.Count();
  EXPECT_EQ(deepest.load(), 1);
  EXPECT_EQ(m.CurState(), State::Abort);
  for (const auto& [name, error] : r.Get()) EXPECT_EQ(error, ErrorType::MissingFile) << name;
}

}  // namespace
}  // namespace vexa::test
