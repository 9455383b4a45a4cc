// stream-probe play end to end: the driver proxy on the simulated tuner, quarn-server "-p 0" and
// quarn-dms "-p 2" on the default broadcast in a private network namespace, an X server of the
// test's own; a GUPnP control point finds BS 101's live URL after a BS scan and live_play.py
// plays it for 10 s with the wav sink and full-HD rendering, then checks what was presented and
// played against FFmpeg's decode of bs-01.ts.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "platform/foundation/paths.h"
#include "tools/testing/network_namespace.h"
#include "tools/testing/testing.h"
#include "tools/testing/xvfb.h"
#include "tuner-server/media-server/tests/dms_process.h"

namespace {

using quarn::testing::bin_dir;
using quarn::testing::wait_for;

TEST(StreamProbeLivePlay, PlaysBs101LiveAsPublished) {
#if defined(__SANITIZE_THREAD__)
  // quarn-dms's libupnp reuses its socket descriptors on its own threads without
  // synchronisation the sanitizer sees; its reports would be the library's, not ours.
  GTEST_SKIP() << "libupnp's descriptor handling is not ThreadSanitizer-clean";
#endif
  QUARN_RUN_IN_NETWORK_NAMESPACE("QUARN_STREAM_PROBE_PLAY_NETNS");
  ASSERT_EQ(std::system("ip link set lo up && ip link set lo multicast on"), 0);
  quarn::testing::Xvfb display;
  ASSERT_TRUE(display.ok()) << "no X server";
  const std::string home = quarn::testing::home();
  const std::string broadcast = home + "/broadcast";
  ASSERT_EQ(std::system((bin_dir() + "/tsgen --preset default --seconds 6 --out " + broadcast + " --cache " +
                         bin_dir() + "/tsgen-cache > /dev/null 2>&1").c_str()),
            0);
  setenv("QUARN_TUNER_MAP", (broadcast + "/channels.json").c_str(), 1);
  setenv("QUARN_TUNER_LOCK_DELAY_MS", "0", 1);
  setenv("QUARN_POWER_INJECT", "1", 1);
  const std::string runtime = quarn::paths::runtime_dir();
  const pid_t driver = spawn({bin_dir() + "/UsbOstraDriver"}, home + "/driver.log");
  ASSERT_TRUE(wait_for([&] { return exists(runtime + "/usbdriver_if_proxy_private_socket_" + std::to_string(::geteuid())); }));
  const pid_t server = spawn({bin_dir() + "/quarn-server", "-p 0"}, home + "/server.log");
  const pid_t dms = spawn({bin_dir() + "/quarn-dms", "-p 2"}, home + "/dms.log");
  auto log = [&](const char* name) { return quarn::testing::read_text(home + "/" + name); };
  EXPECT_TRUE(wait_for([&] { return log("dms.log").find("description.xml") != std::string::npos; }, 60));
  const pid_t cp = spawn({"/usr/bin/python3", std::string(QUARN_SOURCE_DIR) + "/tools/stream-probe/tests/live_play.py",
                          bin_dir() + "/stream-probe", broadcast + "/bs-01.ts", home},
                         home + "/play.log");
  ASSERT_GT(cp, 0);
  EXPECT_EQ(wait_exit(cp, 240), 0) << log("play.log") << log("dms.log").substr(0, 20000);
  std::printf("%s", log("play.log").c_str());
  for (pid_t p : {dms, server, driver})
    if (p > 0 && ::kill(p, SIGTERM) == 0) wait_exit(p, 20);
}

}  // namespace
