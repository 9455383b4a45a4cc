// Notification endpoints of processes killed outright are swept when a process makes an
// endpoint, whatever their name; those of a running process stay.
#include <dirent.h>
#include <signal.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/foundation/paths.h"
#include "platform/foundation/run_loop.h"
#include "platform/ipc/notifications.h"
#include "platform/ipc/tests/child.h"

using namespace quarn;
using namespace quarn::ipc;

namespace {

// Observes a name and waits to be killed.
int Observe(int report_fd, const std::string& name) {
  RunLoop loop;
  DistributedNotificationCenter center(loop);
  // A zero id makes the child exit with 10. That closes its end of the pipe, so the parent's
  // read_line gives "" and the "ready" check fails instead of hanging.
  if (!center.add_observer(name, "", [](const DistributedNotification&) {})) return 10;
  test::report(report_fd, "ready");
  loop.run();
  return 0;
}

// A directory that can't be opened counts as 0, the same as an empty one.
size_t endpoints_of(const std::string& name) {
  size_t n = 0;
  if (DIR* d = opendir(paths::join(paths::join(paths::runtime_dir(), "notify"), name).c_str())) {
    while (dirent* e = readdir(d)) n += e->d_name[0] != '.' ? 1 : 0;
    closedir(d);
  }
  return n;
}

TEST(NotificationEndpoints, ThoseOfKilledProcessesAreSweptAtTheNextEndpoint) {
  const std::vector<std::string> names = {"test.SweepA", "test.SweepB", "test.SweepC"};
  {
    std::vector<std::unique_ptr<test::Child>> killed;
    for (int i = 0; i < 30; ++i) {
      // Round robin over three names: i = 4 gives names[1], "test.SweepB", so 30 children make 10
      // endpoints per name.
      const std::string name = names[size_t(i) % names.size()];
      killed.push_back(std::make_unique<test::Child>([name](int fd) { return Observe(fd, name); }));
      ASSERT_EQ(killed.back()->read_line(), "ready");
    }
    // SIGKILL runs no destructors in the children, so their socket files stay behind. The block's
    // end then waits for each child, so all are dead before the count.
    for (auto& c : killed) kill(c->pid(), SIGKILL);
  }  // reaped: nothing removed their sockets
  for (const std::string& n : names) ASSERT_EQ(endpoints_of(n), 10u) << n;
  test::Child alive([](int fd) { return Observe(fd, "test.SweepA"); });
  ASSERT_EQ(alive.read_line(), "ready");

  RunLoop loop;
  DistributedNotificationCenter center(loop);
  // Neither this process nor the running child observes SweepB or SweepC, so their zero counts
  // show that sweeping isn't limited to the name being registered.
  ASSERT_NE(center.add_observer("test.SweepOther", "", [](const DistributedNotification&) {}), 0u);
  EXPECT_EQ(endpoints_of("test.SweepA"), 1u);  // the running observer's
  EXPECT_EQ(endpoints_of("test.SweepB"), 0u);
  EXPECT_EQ(endpoints_of("test.SweepC"), 0u);
  EXPECT_EQ(endpoints_of("test.SweepOther"), 1u);
  EXPECT_EQ(center.post("test.SweepA"), 1);
}

}  // namespace
