// ui-probe osd beside the launcher's set in a private network namespace, on a machine that
// stress-ng keeps busy on every processor: a minute of live play stays free of screen errors
// (a loaded machine delivers the live stream late but steadily, which is no stalled stream).
#include <sched.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include <gtest/gtest.h>

#include "tools/testing/launcher_set.h"
#include "tools/testing/live_probe.h"
#include "tools/testing/testing.h"

namespace {

// stress-ng with one CPU worker per processor this test may use, in a process group of its
// own, for `seconds`.
pid_t loadTheMachine(int seconds) {
  cpu_set_t usable;
  CPU_ZERO(&usable);
  const int processors = ::sched_getaffinity(0, sizeof usable, &usable) == 0 ? CPU_COUNT(&usable) : 1;
  const std::string command = "exec stress-ng --cpu " + std::to_string(processors) + " --timeout " +
                              std::to_string(seconds) + "s --quiet >/dev/null 2>&1";
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::setpgid(0, 0);
    ::execl("/bin/sh", "sh", "-c", command.c_str(), static_cast<char*>(nullptr));
    ::_exit(127);
  }
  if (pid > 0) ::setpgid(pid, pid);
  return pid;
}

TEST_F(BesideTheLauncherSet, AMinuteOfLivePlayOnABusyMachineShowsNoScreenError) {
  QUARN_ENTER_LAUNCHER_SET();
  const std::string home = BesideTheLauncherSet::home();
  setenv("QT_QPA_PLATFORM", "offscreen", 1);
  ASSERT_TRUE(useIdleHelper());
  ASSERT_EQ(std::system("command -v stress-ng >/dev/null"), 0) << "stress-ng is not installed";
  const pid_t load = loadTheMachine(80);
  ASSERT_GT(load, 0);
  quarn::testing::LiveProbe probe("osd --service 1024 --seconds 62", home + "/loaded");
  const bool playing = probe.waitFor("kFIRST_FRAME_DISPLAYED", 60);
  const size_t from = probe.events().size();
  const int status = probe.finish(90);
  ::kill(-load, SIGTERM);
  int ignored = 0;
  ::waitpid(load, &ignored, 0);
  ASSERT_TRUE(playing) << probe.why();
  EXPECT_EQ(status, 0) << probe.why();
  const auto events = probe.events();
  for (size_t i = from; i < events.size(); ++i)
    EXPECT_NE(probe.name(events[i]), "screen-error") << probe.why();
}

}  // namespace
