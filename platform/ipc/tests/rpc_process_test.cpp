#include <unistd.h>

#include <chrono>
#include <thread>

#include <gtest/gtest.h>

#include "platform/foundation/notification_center.h"
#include "platform/foundation/run_loop.h"
#include "platform/ipc/connection.h"
#include "platform/ipc/server.h"
#include "platform/ipc/tests/child.h"

using namespace quarn;
using namespace quarn::ipc;

namespace {

// Serves "echo", "die" (exits in the middle of the call) and "block" (waits for a byte on
// gate_fd before answering) under name, then runs its loop until killed.
int RunServer(int report_fd, const std::string& name, int gate_fd) {
  RunLoop loop;
  Server server(loop);
  server.add_method("echo", [](const Peer&, const Array& in, Array& out) {
    out = in;
    return true;
  });
  server.add_method("die", [](const Peer&, const Array&, Array&) -> bool { _exit(3); });
  server.add_method("block", [gate_fd](const Peer&, const Array&, Array&) {
    char b;
    return ::read(gate_fd, &b, 1) == 1;
  });
  if (!server.register_name(name)) return 10;
  test::report(report_fd, "ready");
  loop.run();
  return 0;
}

}  // namespace

TEST(IpcProcess, CallAcrossProcessesAndServerDyingMidCall) {
  test::Child child([](int fd) { return RunServer(fd, "test.Remote", -1); });
  ASSERT_EQ(child.read_line(), "ready");

  // The name is taken while the other process lives.
  RunLoop loop;
  Server rival(loop);
  EXPECT_FALSE(rival.register_name("test.Remote"));

  Status st;
  auto c = Connection::connect("test.Remote", &st);
  ASSERT_TRUE(c) << status_name(st);
  EXPECT_EQ(c->server_pid(), child.pid());
  Array out;
  ASSERT_EQ(c->call("echo", {Value("hello"), Value(int64_t{1} << 40)}, &out), Status::Ok);
  EXPECT_EQ(out, (Array{Value("hello"), Value(int64_t{1} << 40)}));

  int callbacks = 0;
  c->on_invalidated([&] { ++callbacks; });
  int notes = 0;
  auto id = NotificationCenter::default_center().add_observer(
      kConnectionDidDieNotification, c.get(), [&](const Notification&) { ++notes; });
  EXPECT_EQ(c->call("die", {}, &out), Status::Disconnected);
  EXPECT_FALSE(c->valid());
  EXPECT_EQ(callbacks, 1);
  EXPECT_EQ(notes, 1);
  EXPECT_EQ(c->call("echo", {}, &out), Status::Disconnected);
  EXPECT_EQ(callbacks, 1);
  NotificationCenter::default_center().remove_observer(id);
  EXPECT_EQ(child.wait(), 3);

  // The dead server's claim is gone with it; its socket file is replaced.
  std::string error;
  EXPECT_TRUE(rival.register_name("test.Remote", &error)) << error;
}

TEST(IpcProcess, CallTimesOutAndWatchSeesServerExit) {
  int gate[2];
  ASSERT_EQ(pipe(gate), 0);
  test::Child child([&](int fd) {
    close(gate[1]);
    return RunServer(fd, "test.Slow", gate[0]);
  });
  close(gate[0]);
  ASSERT_EQ(child.read_line(), "ready");

  auto slow = Connection::connect("test.Slow");
  ASSERT_TRUE(slow);
  // The server answers only once the gate opens, which happens after the time-out.
  EXPECT_EQ(slow->call("block", {}, nullptr, std::chrono::milliseconds(200)), Status::Timeout);
  EXPECT_FALSE(slow->valid());
  ASSERT_EQ(write(gate[1], "x", 1), 1);

  auto idle = Connection::connect("test.Slow");
  ASSERT_TRUE(idle);
  EXPECT_EQ(idle->call("echo", {}), Status::Ok);
  RunLoop loop;
  bool died = false;
  idle->on_invalidated([&] { died = true; });
  ASSERT_TRUE(idle->watch(loop));
  child.kill_now();
  EXPECT_EQ(child.wait(), -1);
  for (int i = 0; i < 50 && !died; ++i) loop.run_once(100);
  EXPECT_TRUE(died);
  EXPECT_FALSE(idle->valid());
  close(gate[1]);
}

// Without a time-out a call takes an answer however late it comes, and still ends at once,
// as a dead link, when the server goes away meanwhile.
TEST(IpcProcess, CallWithoutTimeOutTakesALateAnswerAndEndsWithTheServer) {
  int gate[2];
  ASSERT_EQ(pipe(gate), 0);
  test::Child child([&](int fd) {
    close(gate[1]);
    return RunServer(fd, "test.Late", gate[0]);
  });
  close(gate[0]);
  ASSERT_EQ(child.read_line(), "ready");
  auto c = Connection::connect("test.Late");
  ASSERT_TRUE(c);
  std::thread opener([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(1200));
    (void)!write(gate[1], "x", 1);
  });
  EXPECT_EQ(c->call("block", {}, nullptr, Connection::kNoTimeout), Status::Ok);
  opener.join();
  EXPECT_TRUE(c->valid());

  std::thread killer([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    child.kill_now();
  });
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(c->call("block", {}, nullptr, Connection::kNoTimeout), Status::Disconnected);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
  killer.join();
  EXPECT_FALSE(c->valid());
  EXPECT_EQ(child.wait(), -1);
  close(gate[1]);
}
