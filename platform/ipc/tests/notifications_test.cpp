/*
 * Checks delivery of distributed notifications between processes and inside one, mostly through
 * the count that post returns. That count is of endpoints reached, not of observer callbacks, and
 * -1 marks a notification that was refused. Each endpoint is a socket file in a directory named
 * after the notification, under "notify" in the runtime directory, so the tests also inspect and
 * plant files there. Handlers run from the receiving run loop, so a test in this process has to
 * turn its loop before it looks at what arrived.
 */
#include <dirent.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "platform/foundation/paths.h"
#include "platform/foundation/run_loop.h"
#include "platform/ipc/notifications.h"
#include "platform/ipc/tests/child.h"
#include "platform/framing/socket_wrapper.h"

using namespace quarn;
using namespace quarn::ipc;

namespace {

// Observes name until one notification arrives; reports "<object> <n>".
int RunObserver(int report_fd, const std::string& name) {
  RunLoop loop;
  DistributedNotificationCenter center(loop);
  std::string got;
  if (!center.add_observer(name, "", [&](const DistributedNotification& n) {
        // A missing "n" is reported as -1. With object "sender" and n = 7 the line becomes "sender
        // 7".
        const Value* v = n.user_info.find("n");
        got = n.object + " " + std::to_string(v ? v->to_integer() : -1);
        loop.stop();
      }))
    return 10;
  // Sent after the observer is registered, so a parent that has read "ready" can post without
  // racing the registration.
  test::report(report_fd, "ready");
  loop.run();
  test::report(report_fd, got);
  return 0;
}

std::string NameDir(const std::string& name) {
  return paths::join(paths::join(paths::runtime_dir(), "notify"), name);
}

}  // namespace

TEST(DistributedNotifications, ReachObserversInTwoOtherProcesses) {
  test::Child a([](int fd) { return RunObserver(fd, "test.Note"); });
  test::Child b([](int fd) { return RunObserver(fd, "test.Note"); });
  ASSERT_EQ(a.read_line(), "ready");
  ASSERT_EQ(b.read_line(), "ready");
  RunLoop loop;
  DistributedNotificationCenter center(loop);
  EXPECT_EQ(center.post("test.Note", "sender", Value(Dictionary{{"n", Value(7)}})), 2);
  EXPECT_EQ(a.read_line(), "sender 7");
  EXPECT_EQ(b.read_line(), "sender 7");
  // Waiting for both exits comes before the last post, which would otherwise race with the removal
  // of the children's sockets.
  EXPECT_EQ(a.wait(), 0);
  EXPECT_EQ(b.wait(), 0);
  // Both observers removed their sockets on the way out.
  EXPECT_EQ(center.post("test.Note"), 0);
}

TEST(DistributedNotifications, ObjectFilterSelfDeliveryAndStaleSockets) {
  RunLoop loop;
  DistributedNotificationCenter center(loop);
  std::vector<std::string> any, only_x;
  auto id_any = center.add_observer("test.Self", "", [&](const DistributedNotification& n) {
    any.push_back(n.object);
  });
  auto id_x = center.add_observer("test.Self", "x", [&](const DistributedNotification& n) {
    only_x.push_back(n.object);
  });
  ASSERT_NE(id_any, 0u);
  ASSERT_NE(id_x, 0u);

  // A socket left by an observer that ended without removing it.
  std::string stale = paths::join(NameDir("test.Self"), "stale");
  {
    // Closing a bound Unix socket leaves its file in place, which gives a path that nobody
    // receives on.
    int fd = socket(AF_UNIX, SOCK_DGRAM, 0);
    sockaddr_un addr;
    unsigned len;
    ASSERT_TRUE(TunerIFProxy::MakeUnixAddress(stale, &addr, &len));
    ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&addr), len), 0);
    close(fd);
  }
  // Two observers are registered, yet the result is 1: they share their center's one socket. The
  // stale socket isn't counted, and the post removes its file, as the lstat below confirms.
  EXPECT_EQ(center.post("test.Self", "y"), 1);
  struct stat st{};
  EXPECT_NE(lstat(stale.c_str(), &st), 0);
  EXPECT_EQ(center.post("test.Self", "x"), 1);
  // Both posts are still queued at this point. The loop is turned until the unfiltered observer
  // has two entries, with at most 20 rounds so that a lost notification fails the test instead of
  // hanging it.
  for (int i = 0; i < 20 && any.size() < 2; ++i) loop.run_once(100);
  EXPECT_EQ(any, (std::vector<std::string>{"y", "x"}));
  EXPECT_EQ(only_x, (std::vector<std::string>{"x"}));

  // Our observer socket (the one entry left) is 0600; it goes with the last observer.
  std::vector<std::string> entries;
  if (DIR* d = opendir(NameDir("test.Self").c_str())) {
    while (dirent* e = readdir(d))
      if (e->d_name[0] != '.') entries.push_back(e->d_name);
    closedir(d);
  }
  ASSERT_EQ(entries.size(), 1u);
  ASSERT_EQ(lstat(paths::join(NameDir("test.Self"), entries[0]).c_str(), &st), 0);
  EXPECT_TRUE(S_ISSOCK(st.st_mode));
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  center.remove_observer(id_any);
  // The remaining observer wants object "x", but "z" still counts as 1: the count doesn't take the
  // object filter into account.
  EXPECT_EQ(center.post("test.Self", "z"), 1);
  center.remove_observer(id_x);
  EXPECT_EQ(center.post("test.Self", "z"), 0);

  // A name with a slash and a payload of 70000 bytes both give -1, distinct from the 0 that means
  // no endpoint was reached.
  EXPECT_EQ(center.post("bad/name"), -1);
  EXPECT_EQ(center.post("test.Big", "", Value(Data(70000, 1))), -1);
}

TEST(DistributedNotifications, DropsDatagramsFromAnotherUid) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to take another uid";
  RunLoop loop;
  DistributedNotificationCenter center(loop);
  std::vector<std::string> got;
  ASSERT_NE(center.add_observer("test.Uid", "", [&](const DistributedNotification& n) {
    got.push_back(n.object);
  }), 0u);
  std::string dir = paths::runtime_dir();
  // The socket is 0600 and its directory 0700.
  std::string name_dir = NameDir("test.Uid");
  struct stat st{};
  ASSERT_EQ(stat(name_dir.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);

  // The child's exit status is the result of post, so 1 means one endpoint reached, while 20 means
  // the identity change failed. It gets the directory worked out by the parent, so both use the
  // same one.
  test::Child other([&](int) {
    if (!test::become_other_user()) return 20;
    RunLoop child_loop;
    DistributedNotificationCenter c(child_loop, dir);
    return c.post("test.Uid", "intruder");
  });
  ASSERT_EQ(other.wait(), 1);  // sent and queued...
  // Posted after the child has exited, so it queues behind the child's datagram. Had "intruder"
  // been accepted, it would come first and the exact comparison below would fail.
  EXPECT_EQ(center.post("test.Uid", "own"), 1);
  for (int i = 0; i < 20 && got.empty(); ++i) loop.run_once(100);
  EXPECT_EQ(got, std::vector<std::string>{"own"});  // ...but dropped on receipt
}
