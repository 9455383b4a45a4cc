// The tuner lock: the vendor actions' retries and "unknown action" memory against a scripted
// UPnP peer, and the renewal timers, modes, identity and unlock order of the manager.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <regex>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/defaults/user_defaults.h"
#include "tv-app/remote/lock_brisca_manager.h"

using namespace mirsk;
using namespace std::chrono_literals;

namespace {

// A peer answering each invocation from a script of (UPnP code, "result" text); past the
// script's end it repeats the last answer.
struct ScriptedPeer {
  struct Call {
    std::string serviceId, action;
    ActionArguments in;
  };
  std::deque<std::pair<int, std::string>> script;
  std::vector<Call> calls;
  int pauses = 0;

  std::mutex m;
  size_t callCount() {
    std::lock_guard<std::mutex> g(m);
    return calls.size();
  }

  std::unique_ptr<BriscaLockActions> actions() {
    return std::make_unique<BriscaLockActions>(
        "urn:test:serviceId:X_BriscaControl",
        [this](const char* sid, const char* action, const ActionArguments& in, ActionArguments& out) {
          std::lock_guard<std::mutex> g(m);
          calls.push_back({sid, action, in});
          auto [rc, result] = script.front();
          if (script.size() > 1) script.pop_front();
          // As the control point does: only out-arguments named beforehand are filled.
          for (auto& [name, value] : out)
            if (rc == 0 && name == "result") value = result;
          return rc;
        },
        [this](std::chrono::milliseconds d) {
          EXPECT_EQ(d, 1000ms);
          ++pauses;
        });
  }
};

}  // namespace

TEST(BriscaLockActions, ViewingAndContentLockAnswers) {
  struct Case {
    const char* what;
    bool content;
    std::deque<std::pair<int, std::string>> script;
    bool granted;
    size_t requests;
  } cases[] = {
      {"granted", false, {{0, "1"}}, true, 1},
      {"refused with result 0", false, {{0, "0"}}, false, 1},
      {"unknown action", false, {{401, ""}}, true, 1},
      {"five failed retries", false, {{500, ""}}, false, 6},
      {"a retry succeeds", false, {{500, ""}, {-1, ""}, {0, "7"}}, true, 3},
      {"a retry meets 401", false, {{500, ""}, {401, ""}}, true, 2},
      {"501 is a failure for the viewing lock", false, {{501, ""}}, false, 6},
      {"content: 501 first grants at once", true, {{501, ""}}, true, 1},
      {"content: 501 on a retry is a failure", true, {{500, ""}, {501, ""}}, false, 6},
      {"content: granted", true, {{0, "1"}}, true, 1},
  };
  for (Case& c : cases) {
    ScriptedPeer peer;
    peer.script = c.script;
    auto a = peer.actions();
    const bool got = c.content ? a->lockBriscaForContent("ID-1", "http://t/res/1")
                               : a->lockBrisca("ID-1");
    EXPECT_EQ(got, c.granted) << c.what;
    EXPECT_EQ(peer.calls.size(), c.requests) << c.what;
    EXPECT_EQ(peer.pauses, int(c.requests) - 1) << c.what;
    ASSERT_FALSE(peer.calls.empty());
    EXPECT_EQ(peer.calls[0].serviceId, "urn:test:serviceId:X_BriscaControl");
    if (c.content) {
      EXPECT_EQ(peer.calls[0].action, "X_LockBriscaForContent");
      EXPECT_EQ(peer.calls[0].in, (ActionArguments{{"uniqueID", "ID-1"}, {"contentRes", "http://t/res/1"}}));
    } else {
      EXPECT_EQ(peer.calls[0].action, "X_LockBrisca");
      EXPECT_EQ(peer.calls[0].in, (ActionArguments{{"uniqueID", "ID-1"}}));
    }
  }
}

TEST(BriscaLockActions, UnknownActionIsRememberedPerLockUntilForgotten) {
  ScriptedPeer peer;
  peer.script = {{401, ""}};
  auto actions = peer.actions();
  BriscaLockActions& a = *actions;
  EXPECT_TRUE(a.lockBrisca("ID"));
  EXPECT_TRUE(a.lockBrisca("ID"));
  EXPECT_EQ(peer.calls.size(), 1u);
  // The content lock has its own memory.
  EXPECT_TRUE(a.lockBriscaForContent("ID", "res"));
  EXPECT_EQ(peer.calls.size(), 2u);
  a.forgetUnsupported();
  peer.script = {{0, "0"}};
  EXPECT_FALSE(a.lockBrisca("ID"));
  EXPECT_EQ(peer.calls.size(), 3u);
}

TEST(BriscaLockActions, ChecksAndUnlocksMakeOneRequest) {
  ScriptedPeer peer;
  peer.script = {{0, "1"}};
  auto actions = peer.actions();
  BriscaLockActions& a = *actions;
  EXPECT_TRUE(a.checkLockBrisca());
  EXPECT_TRUE(a.checkLockBriscaForContent("res"));
  peer.script = {{500, ""}};
  EXPECT_FALSE(a.checkLockBrisca());
  EXPECT_FALSE(a.checkLockBriscaForContent("res"));
  a.unlockBrisca("ID");
  a.unlockBriscaForContent("ID", "res");
  ASSERT_EQ(peer.calls.size(), 6u);
  EXPECT_EQ(peer.pauses, 0);
  EXPECT_EQ(peer.calls[1].in, (ActionArguments{{"contentRes", "res"}}));
  EXPECT_EQ(peer.calls[4].action, "X_UnlockBrisca");
  EXPECT_EQ(peer.calls[4].in, (ActionArguments{{"uniqueID", "ID"}}));
  EXPECT_EQ(peer.calls[5].action, "X_UnlockBriscaForContent");
  EXPECT_EQ(peer.calls[5].in, (ActionArguments{{"uniqueID", "ID"}, {"contentRes", "res"}}));
}

namespace {

// A connection manager that records the lock traffic in order; lock requests can be held at
// a gate to keep a renewal in flight.
struct RecordingTarget : LockTarget {
  std::mutex m;
  std::condition_variable cv;
  std::vector<std::string> log;
  std::atomic<bool> grant{true};
  bool gateClosed = false;

  void add(std::string s) {
    std::lock_guard<std::mutex> g(m);
    log.push_back(std::move(s));
    cv.notify_all();
  }
  size_t count(const std::string& s) {
    std::lock_guard<std::mutex> g(m);
    return size_t(std::count(log.begin(), log.end(), s));
  }
  void closeGate() {
    std::lock_guard<std::mutex> g(m);
    gateClosed = true;
  }
  void openGate() {
    std::lock_guard<std::mutex> g(m);
    gateClosed = false;
    cv.notify_all();
  }
  bool lockBrisca(const std::string& id) override {
    add("lock " + id);
    std::unique_lock<std::mutex> g(m);
    cv.wait(g, [&] { return !gateClosed; });
    return grant;
  }
  void unlockBrisca(const std::string& id) override { add("unlock " + id); }
  bool checkLockBrisca() override { return true; }
  bool lockBriscaForContent(const std::string& id, const std::string& res) override {
    add("lock " + id + " " + res);
    return grant;
  }
  void unlockBriscaForContent(const std::string& id, const std::string& res) override {
    add("unlock " + id + " " + res);
  }
  bool checkLockBriscaForContent(const std::string&) override { return false; }
};

// Runs the loop until pred holds (at most 10 s).
template <class P>
bool pump(quarn::RunLoop& loop, P pred) {
  const auto until = std::chrono::steady_clock::now() + 10s;
  while (!pred() && std::chrono::steady_clock::now() < until) loop.run_once(10);
  return pred();
}

}  // namespace

TEST(LockBriscaManager, IdentityIsCreatedOnceAndSurvivesARestart) {
  quarn::UserDefaults::reset_standard();  // the domain of this test's home
  const std::string id = LockBriscaManager::lockBriscaUniqueID();
  EXPECT_TRUE(std::regex_match(id, std::regex("[0-9A-F]{8}-[0-9A-F]{4}-4[0-9A-F]{3}-[89AB][0-9A-F]{3}-[0-9A-F]{12}")))
      << id;
  EXPECT_EQ(LockBriscaManager::lockBriscaUniqueID(), id);
  quarn::UserDefaults::reset_standard();
  EXPECT_EQ(LockBriscaManager::lockBriscaUniqueID(), id);
}

TEST(LockBriscaManager, RenewsAtOnceThenEveryIntervalAndUnlocksOnStop) {
  const std::string id = LockBriscaManager::lockBriscaUniqueID();
  quarn::RunLoop loop;
  auto target = std::make_shared<RecordingTarget>();
  LockBriscaManager m({std::chrono::milliseconds(200), &loop});
  m.setTarget(target);
  EXPECT_EQ(m.lockMode(), 0);
  const auto t0 = std::chrono::steady_clock::now();
  m.startLockBriscaTimer();  // from outside the loop: re-dispatched onto it
  ASSERT_TRUE(pump(loop, [&] { return target->count("lock " + id) >= 1; }));
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 150ms);  // the first renewal does not wait
  m.drain();
  EXPECT_EQ(m.lockMode(), 1);
  // Refused: mode 2; granted again: back to 1.
  target->grant = false;
  ASSERT_TRUE(pump(loop, [&] { return target->count("lock " + id) >= 2; }));
  m.drain();
  EXPECT_EQ(m.lockMode(), 2);
  target->grant = true;
  ASSERT_TRUE(pump(loop, [&] { return target->count("lock " + id) >= 3; }));
  m.drain();
  EXPECT_EQ(m.lockMode(), 1);

  target->grant = false;
  m.stopLockBriscaTimer();
  ASSERT_TRUE(pump(loop, [&] { return target->count("unlock " + id) == 1; }));
  const size_t locks = target->count("lock " + id);
  pump(loop, [&] { return std::chrono::steady_clock::now() - t0 > 1500ms; });
  m.drain();
  EXPECT_EQ(target->count("lock " + id), locks);  // no renewal after the stop
  EXPECT_EQ(m.lockMode(), 1);                      // the stop keeps the last mode
}

TEST(LockBriscaManager, UnlockFollowsARenewalInFlightAndNoQueuedRenewalRunsAfterIt) {
  const std::string id = LockBriscaManager::lockBriscaUniqueID();
  quarn::RunLoop loop;
  auto target = std::make_shared<RecordingTarget>();
  LockBriscaManager m({std::chrono::hours(1), &loop});
  m.setTarget(target);
  target->closeGate();
  m.startLockBriscaTimer();
  ASSERT_TRUE(pump(loop, [&] { return target->count("lock " + id) == 1; }));
  // A second renewal queues behind the one held at the gate (a slow peer retrying).
  m.updateTimer();
  std::thread opener([&] {
    std::this_thread::sleep_for(200ms);
    target->openGate();
  });
  m.stopLockBriscaTimer();
  ASSERT_TRUE(pump(loop, [&] { return target->count("unlock " + id) == 1; }));
  opener.join();
  m.drain();
  std::lock_guard<std::mutex> g(target->m);
  EXPECT_EQ(target->log, (std::vector<std::string>{"lock " + id, "unlock " + id}));
}

TEST(LockBriscaManager, ContentRenewal) {
  const std::string id = LockBriscaManager::lockBriscaUniqueID();
  quarn::RunLoop loop;
  auto target = std::make_shared<RecordingTarget>();
  LockBriscaManager m({std::chrono::milliseconds(100), &loop});
  m.setTarget(target);
  m.startLockBriscaForContentTimer("res-A");
  ASSERT_TRUE(pump(loop, [&] { return target->count("lock " + id + " res-A") >= 2; }));
  m.drain();
  EXPECT_EQ(m.lockModeForContent(), 1);
  EXPECT_EQ(m.lockMode(), 0);
  // A new start replaces the running content timer.
  target->grant = false;
  m.startLockBriscaForContentTimer("res-B");
  ASSERT_TRUE(pump(loop, [&] { return target->count("lock " + id + " res-B") >= 1; }));
  m.drain();
  EXPECT_EQ(m.lockModeForContent(), 2);
  const size_t aLocks = target->count("lock " + id + " res-A");
  m.stopLockBriscaForContentTimer("res-B");
  ASSERT_TRUE(pump(loop, [&] { return target->count("unlock " + id + " res-B") == 1; }));
  const auto t0 = std::chrono::steady_clock::now();
  pump(loop, [&] { return std::chrono::steady_clock::now() - t0 > 300ms; });
  m.drain();
  EXPECT_EQ(target->count("lock " + id + " res-A"), aLocks);
}

TEST(LockBriscaManager, ABoxWithoutTheActionIsAskedOnce) {
  quarn::RunLoop loop;
  ScriptedPeer peer;
  peer.script = {{401, ""}};
  auto actions = std::shared_ptr<BriscaLockActions>(peer.actions());
  LockBriscaManager m({std::chrono::milliseconds(50), &loop});
  m.setTarget(actions);
  m.startLockBriscaTimer();
  const auto t0 = std::chrono::steady_clock::now();
  pump(loop, [&] { return std::chrono::steady_clock::now() - t0 > 400ms; });
  m.drain();
  EXPECT_EQ(m.lockMode(), 1);
  m.stopLockBriscaTimer();
  pump(loop, [&] { return peer.callCount() >= 2; });
  m.drain();
  ASSERT_EQ(peer.calls.size(), 2u);  // one lock request, then the unlock
  EXPECT_EQ(peer.calls[0].action, "X_LockBrisca");
  EXPECT_EQ(peer.calls[1].action, "X_UnlockBrisca");
  EXPECT_EQ(peer.calls[1].in, peer.calls[0].in);
}
