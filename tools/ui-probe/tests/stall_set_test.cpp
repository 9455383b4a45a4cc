// ui-probe osd beside the launcher's set in a private network namespace: while a service plays,
// the driver proxy is stopped (SIGSTOP) for 15 s, so that the live stream stalls; within 12 s
// the stall is the current screen error, and once the proxy goes on (SIGCONT) the stream comes
// back and the error goes, without a new start of the application.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "tools/testing/json_text.h"
#include "tools/testing/launcher_set.h"
#include "tools/testing/live_probe.h"
#include "tools/testing/testing.h"

namespace {

// The antenna check asks the stopped driver too: when its weak-signal error (E202) comes before
// the stall's own error (E301), as a sanitizer build or a loaded machine makes it, that one shows
// and stays while the stream stalls. Either is the stall's error on the screen.
using Clock = std::chrono::steady_clock;
using quarn::testing::read_text;

TEST_F(BesideTheLauncherSet, AStalledLiveStreamShowsItsErrorAndComesBack) {
  QUARN_ENTER_LAUNCHER_SET();
  const std::string home = BesideTheLauncherSet::home();
  setenv("QT_QPA_PLATFORM", "offscreen", 1);
  ASSERT_TRUE(useIdleHelper());
  const std::vector<pid_t> drivers = quarn::testing::processes_of_home("UsbOstraDriver", home);
  ASSERT_EQ(drivers.size(), 1u);

  quarn::testing::LiveProbe probe("osd --service 1024 --seconds 40", home + "/stall");
  ASSERT_TRUE(probe.waitFor("kFIRST_FRAME_DISPLAYED", 40)) << probe.why();
  ASSERT_TRUE(quarn::testing::signal_process_of_home(drivers[0], home, SIGSTOP));
  const auto stopped = Clock::now();
  const size_t from = probe.events().size();
  const bool shown = probe.waitFor("screen-error", 14, from);
  const double after = std::chrono::duration<double>(Clock::now() - stopped).count();
  std::this_thread::sleep_until(stopped + std::chrono::seconds(15));
  ASSERT_TRUE(quarn::testing::signal_process_of_home(drivers[0], home, SIGCONT));
  const size_t resumed = probe.events().size();
  EXPECT_TRUE(shown) << "no screen error while the stream stalled\n" << probe.why();
  EXPECT_LE(after, 12.0) << probe.why();
  // The stalled stream's own error among those shown while it stalled (the antenna check, which
  // asks the stopped driver too, may show its weak-signal error first on a slow build).
  bool stallShown = false;
  const std::vector<quarn::Dictionary> events = probe.events();
  for (size_t i = from; i < resumed && i < events.size(); ++i)
    if (probe.name(events[i]) == "screen-error" &&
        (probe.text(events[i], "code") == "E301" || probe.text(events[i], "code") == "E202"))
      stallShown = true;
  if (shown) {
    EXPECT_TRUE(stallShown) << "no E301 or E202 while the stream stalled\n" << probe.why();
  }
  // The stream back: the error goes, in the same run of the application.
  EXPECT_TRUE(probe.waitFor("screen-error-cleared", 20, resumed)) << probe.why();
  EXPECT_EQ(probe.finish(30), 0) << probe.why();
}

}  // namespace
