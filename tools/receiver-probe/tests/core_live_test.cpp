// receiver-probe core against the real programs in a private network namespace: the driver
// proxy on the simulated tuner, quarn-server "-p 0" and quarn-dms "-p 2" on the default
// broadcast; a GUPnP control point finds a BS live URL as quarn-dms publishes it and
// core_live.py runs a channel selection through the core components on it.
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

TEST(ReceiverProbeCoreLive, SelectsAServiceOfAPublishedBsLiveUrl) {
#if defined(__SANITIZE_THREAD__)
  // quarn-dms's libupnp reuses its socket descriptors on its own threads without
  // synchronisation the sanitizer sees; its reports would be the library's, not ours.
  GTEST_SKIP() << "libupnp's descriptor handling is not ThreadSanitizer-clean";
#endif
  QUARN_RUN_IN_NETWORK_NAMESPACE("QUARN_RECEIVER_PROBE_CORE_NETNS");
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
  const pid_t cp = spawn({"/usr/bin/python3", std::string(QUARN_SOURCE_DIR) + "/tools/receiver-probe/tests/core_live.py",
                          bin_dir() + "/receiver-probe", broadcast + "/channels.json"},
                         home + "/core.log");
  ASSERT_GT(cp, 0);
  EXPECT_EQ(wait_exit(cp, 200), 0) << log("core.log") << log("dms.log").substr(0, 20000);
  for (pid_t p : {dms, server, driver})
    if (p > 0 && ::kill(p, SIGTERM) == 0) wait_exit(p, 20);
}

}  // namespace
