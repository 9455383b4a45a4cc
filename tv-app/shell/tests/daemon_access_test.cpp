// DaemonAccess against fake SMServer peers in this process: one registerClient:, the minute
// of retries on the injected clock, one reaction per dead link (a death and a failed call of
// the same link included), another connection's death ignored, a time-out as a failed call
// that loses the link only when the server has gone, and a late answer within the bound taken.
#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>

#include <gtest/gtest.h>

#include "platform/foundation/run_loop.h"
#include "platform/ipc/connection.h"
#include "tv-app/shell/daemon_access.h"
#include "tv-app/shell/tests/fake_server.h"

using quarn::Array;
using quarn::Value;

namespace {

using mirsk::testing::FakeServer;
using mirsk::testing::pump_for;
using mirsk::testing::pump_until;

class DaemonAccessTest : public ::testing::Test {
 protected:
  std::unique_ptr<mirsk::DaemonAccess> make(const std::string& name = "tavrel.Quarn-Server") {
    mirsk::DaemonAccess::Options o;
    o.name = name;
    o.on_link_lost = [this] { ++reactions_; };
    o.application_running = [](const std::string&) { return false; };
    o.call_timeout = std::chrono::milliseconds(300);
    return std::make_unique<mirsk::DaemonAccess>(o);
  }
  std::atomic<int> reactions_{0};
};

TEST_F(DaemonAccessTest, LinksOnceAndCallsTheServer) {
  FakeServer server("tavrel.Quarn-Server");
  auto access = make();
  EXPECT_EQ(access->getTunerConnectionState(), 2);  // before the link: 2, nothing contacted
  EXPECT_EQ(access->setPassword("x", "y"), 0);       // unlinked calls answer 0 / NO / none
  EXPECT_FALSE(access->serialNumber());
  ASSERT_TRUE(access->startDaemon());
  EXPECT_TRUE(access->startDaemon());  // already linked: no second registration
  EXPECT_EQ(server.registers.load(), 1);
  EXPECT_TRUE(access->isStarted());
  EXPECT_EQ(access->getTunerConnectionState(), 0);
  EXPECT_TRUE(access->isServerReady());
  EXPECT_EQ(access->serialNumber(), "SN-1");
  EXPECT_EQ(access->setPassword("wrong", "me"), -25293);
  EXPECT_EQ(access->setPassword("right", "me"), 0);
  {
    std::lock_guard<std::mutex> lock(server.mutex);
    ASSERT_EQ(server.passwords.size(), 2u);
    EXPECT_EQ(server.passwords[1], (Array{Value("right"), Value("me")}));
  }
  access->endDaemon();
  EXPECT_FALSE(access->isStarted());
  pump_for(100);
  EXPECT_EQ(reactions_.load(), 0);  // an ended link is no loss
}

TEST_F(DaemonAccessTest, GivesUpAfterAMinuteOnTheMonotonicClock) {
  std::atomic<int64_t> now{1000};
  int lookups = 0;
  mirsk::DaemonAccess::Options o;
  o.name = "tavrel.Quarn-Server";
  o.steady_ms = [&] { return now.load(); };
  o.sleep_ms = [&](int ms) {
    ++lookups;
    EXPECT_EQ(ms, 100);
    now += 1000;  // each lookup and pause takes a second of the injected clock
  };
  mirsk::DaemonAccess access(o);
  EXPECT_FALSE(access.startDaemon());
  EXPECT_EQ(lookups, 60);
  EXPECT_GE(now.load() - 1000, 60000);
  EXPECT_EQ(access.getTunerConnectionState(), 2);
}

TEST_F(DaemonAccessTest, OneReactionPerDeadLink) {
  FakeServer server("tavrel.Quarn-Server");
  auto access = make();
  ASSERT_TRUE(access->startDaemon());
  server.stop();
  ASSERT_TRUE(pump_until([&] { return reactions_.load() > 0; }));
  // A call on the dead link contacts nothing and causes no second reaction.
  EXPECT_EQ(access->getTunerConnectionState(), 2);
  pump_for(200);
  EXPECT_EQ(reactions_.load(), 1);
  EXPECT_FALSE(access->isStarted());
}

TEST_F(DaemonAccessTest, ATimedOutCallIsAFailedCall) {
  FakeServer server("tavrel.Quarn-Server");
  auto access = make();
  ASSERT_TRUE(access->startDaemon());
  server.hang_ms = 1000;
  EXPECT_EQ(access->getTunerConnectionState(), 2);  // the fallback
  EXPECT_FALSE(access->isStarted());
  // The time-out also ends the connection, whose death is reported: still one reaction.
  pump_for(300);
  EXPECT_EQ(reactions_.load(), 1);
}

// While the server application still runs, a timed-out call answers its fallback and the link
// stays: the next call links again (a second registerClient:) and is answered.
TEST_F(DaemonAccessTest, ATimeOutWhileTheServerRunsKeepsTheLink) {
  FakeServer server("tavrel.Quarn-Server");
  mirsk::DaemonAccess::Options o;
  o.on_link_lost = [this] { ++reactions_; };
  o.application_running = [](const std::string& id) { return id == mirsk::kQuarnServerBundleId; };
  o.call_timeout = std::chrono::milliseconds(300);
  mirsk::DaemonAccess access(o);
  ASSERT_TRUE(access.startDaemon());
  server.hang_ms = 1000;
  EXPECT_EQ(access.getTunerConnectionState(), 2);  // the fallback
  EXPECT_TRUE(access.isStarted());
  server.hang_ms = 0;
  EXPECT_TRUE(pump_until([&] { return access.getTunerConnectionState() == 0; }));
  EXPECT_EQ(server.registers.load(), 2);
  pump_for(200);
  EXPECT_EQ(reactions_.load(), 0);
}

// A connection that dies between calls while the server application runs is no lost link
// yet; it is looked at again until the application has gone.
TEST_F(DaemonAccessTest, ADeathWhileTheServerRunsIsLostOnlyOnceTheServerHasGone) {
  auto server = std::make_unique<FakeServer>("tavrel.Quarn-Server");
  std::atomic<bool> runs{true};
  mirsk::DaemonAccess::Options o;
  o.on_link_lost = [this] { ++reactions_; };
  o.application_running = [&](const std::string& id) { return runs.load() && id == mirsk::kQuarnServerBundleId; };
  o.recheck_interval = std::chrono::milliseconds(50);
  mirsk::DaemonAccess access(o);
  ASSERT_TRUE(access.startDaemon());
  server->stop();
  pump_for(300);
  EXPECT_EQ(reactions_.load(), 0);
  EXPECT_TRUE(access.isStarted());
  runs = false;
  EXPECT_TRUE(pump_until([&] { return reactions_.load() > 0; }));
  EXPECT_FALSE(access.isStarted());
  pump_for(100);
  EXPECT_EQ(reactions_.load(), 1);
}

// With the application's own options a server slowed down (a loaded machine) answers later
// than the distributed objects' default time-out of 10 s: the answer is taken, the link stays.
TEST_F(DaemonAccessTest, ALateAnswerIsNoLostLink) {
  FakeServer server("tavrel.Quarn-Server");
  mirsk::DaemonAccess::Options o;
  o.on_link_lost = [this] { ++reactions_; };
  o.application_running = [](const std::string&) { return false; };
  mirsk::DaemonAccess access(o);
  ASSERT_TRUE(access.startDaemon());
  server.hang_ms = 10500;
  EXPECT_EQ(access.getTunerConnectionState(), 0);
  EXPECT_TRUE(access.isStarted());
  pump_for(100);
  EXPECT_EQ(reactions_.load(), 0);
}

TEST_F(DaemonAccessTest, AnotherConnectionsDeathIsIgnored) {
  FakeServer server("tavrel.Quarn-Server");
  auto other = std::make_unique<FakeServer>("tavrel.Other");
  auto access = make();
  ASSERT_TRUE(access->startDaemon());
  auto connection = quarn::ipc::Connection::connect("tavrel.Other");
  ASSERT_TRUE(connection);
  connection->watch(quarn::RunLoop::main());
  other->stop();
  ASSERT_TRUE(pump_until([&] { return !connection->valid(); }));
  pump_for(100);
  EXPECT_EQ(reactions_.load(), 0);
  EXPECT_TRUE(access->isStarted());
  EXPECT_EQ(access->getTunerConnectionState(), 0);
  connection.reset();
}

TEST(HelperVersionTest, ComponentsGoToTheHighBytes) {
  EXPECT_EQ(mirsk::helperVersionFromString("3.1.0"), 0x03010000u);
  EXPECT_EQ(mirsk::helperVersionFromString("1.2.3"), 0x01020300u);
  EXPECT_EQ(mirsk::helperVersionFromString(""), 0u);
}

}  // namespace
