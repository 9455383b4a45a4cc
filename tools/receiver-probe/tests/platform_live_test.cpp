// receiver-probe platform against the real programs in a private network namespace: the driver
// proxy on the simulated tuner, quarn-server "-p 0" and quarn-dms "-p 2" on the default
// broadcast; after a BS scan, platform_live.py runs the probe on the first live URL the
// content directory lists and checks what it reports against channels.json and ffprobe.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "platform/foundation/paths.h"
#include "tools/testing/network_namespace.h"
#include "tools/testing/testing.h"
#include "tuner-server/media-server/tests/dms_process.h"

namespace {

using quarn::testing::bin_dir;
using quarn::testing::wait_for;

TEST(ReceiverProbePlatformLive, PlaysABsLiveUrl) {
  QUARN_RUN_IN_NETWORK_NAMESPACE("QUARN_RECEIVER_PROBE_NETNS");
  ASSERT_EQ(std::system("ip link set lo up && ip link set lo multicast on"), 0);
  const std::string home = quarn::testing::home();
  const std::string broadcast = home + "/broadcast";
  ASSERT_EQ(std::system((bin_dir() + "/tsgen --preset default --seconds 4 --out " + broadcast + " > /dev/null 2>&1").c_str()), 0);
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
  const pid_t cp = spawn({"/usr/bin/python3", std::string(QUARN_SOURCE_DIR) + "/tools/receiver-probe/tests/platform_live.py",
                          bin_dir() + "/receiver-probe", broadcast + "/channels.json"},
                         home + "/platform.log");
  ASSERT_GT(cp, 0);
  EXPECT_EQ(wait_exit(cp, 250), 0) << log("platform.log") << log("dms.log").substr(0, 20000);
  for (pid_t p : {dms, server, driver})
    if (p > 0 && ::kill(p, SIGTERM) == 0) wait_exit(p, 20);
}

}  // namespace
