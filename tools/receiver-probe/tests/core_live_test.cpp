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

TEST(ReceiverProbeCoreLive, SelectsAServiceOfAPublishedBsLiveUrl) {
#if defined(__SANITIZE_THREAD__)
  // quarn-dms's libupnp reuses its socket descriptors on its own threads without
  // synchronisation the sanitizer sees; its reports would be the library's, not ours.
  GTEST_SKIP() << "libupnp's descriptor handling is not ThreadSanitizer-clean";
#endif
  QUARN_RUN_IN_NETWORK_NAMESPACE("QUARN_RECEIVER_PROBE_CORE_NETNS");
  LiveSet set;
  const std::string started = set.start("--seconds 4");
  ASSERT_EQ(started, "");
  EXPECT_EQ(set.run({"/usr/bin/python3",
                      quarn::testing::source_dir() + "/tools/receiver-probe/tests/core_live.py",
                      bin_dir() + "/receiver-probe",
                      set.broadcast + "/channels.json"},
                    "core.log", 200), 0)
      << set.log("core.log") << set.log("dms.log").substr(0, 20000);
}

}  // namespace
