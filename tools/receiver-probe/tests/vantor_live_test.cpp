// receiver-probe live against the real programs in a private network namespace: the driver
// proxy on the simulated tuner, quarn-server "-p 0" and quarn-dms "-p 2" on the default
// broadcast; a GUPnP control point finds a BS live URL as quarn-dms publishes it and
// vantor_live.py selects its first programme through the Vantor layer on it.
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

TEST(ReceiverProbeVantorLive, SelectsTheFirstProgrammeOfAPublishedBsLiveUrl) {
#if defined(__SANITIZE_THREAD__)
  // quarn-dms's libupnp reuses its socket descriptors on its own threads without
  // synchronisation the sanitizer sees; its reports would be the library's, not ours.
  GTEST_SKIP() << "libupnp's descriptor handling is not ThreadSanitizer-clean";
#endif
  QUARN_RUN_IN_NETWORK_NAMESPACE("QUARN_RECEIVER_PROBE_VANTOR_NETNS");
  LiveSet set;
  const std::string started = set.start("--seconds 4");
  ASSERT_EQ(started, "");
  EXPECT_EQ(set.run({"/usr/bin/python3",
                      quarn::testing::source_dir() + "/tools/receiver-probe/tests/vantor_live.py",
                      bin_dir() + "/receiver-probe",
                      set.broadcast + "/channels.json"},
                    "vantor.log", 200), 0)
      << set.log("vantor.log") << set.log("dms.log").substr(0, 20000);
}

}  // namespace
