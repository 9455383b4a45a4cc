// stream-probe demux against the real programs in a private network namespace: the driver
// proxy on the simulated tuner, quarn-server "-p 0" and quarn-dms "-p 2" on the default
// broadcast; a GUPnP control point finds a BS live URL as quarn-dms publishes it and
// live_demux.py demultiplexes it for 15 s and compares the PMT PIDs with ffprobe's.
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

TEST(StreamProbeLiveDemux, DemultiplexesABsLiveUrlAsPublished) {
#if defined(__SANITIZE_THREAD__)
  // quarn-dms's libupnp reuses its socket descriptors on its own threads without
  // synchronisation the sanitizer sees; its reports would be the library's, not ours.
  GTEST_SKIP() << "libupnp's descriptor handling is not ThreadSanitizer-clean";
#endif
  QUARN_RUN_IN_NETWORK_NAMESPACE("QUARN_STREAM_PROBE_DEMUX_NETNS");
  LiveSet set;
  const std::string started = set.start("--seconds 4");
  ASSERT_EQ(started, "");
  EXPECT_EQ(set.run({"/usr/bin/python3",
                      quarn::testing::source_dir() + "/tools/stream-probe/tests/live_demux.py",
                      bin_dir() + "/stream-probe",
                      set.home},
                    "demux.log", 200), 0)
      << set.log("demux.log") << set.log("dms.log").substr(0, 20000);
}

}  // namespace
