// stream-probe fetch against the real programs in a private network namespace: the driver
// proxy on the simulated tuner, quarn-server "-p 0" and quarn-dms "-p 2" on the default
// broadcast; a GUPnP control point finds a BS live URL as quarn-dms publishes it and
// live_fetch.py reads it for 8 s through the HTTP stream receiver and checks the bytes.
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

TEST(StreamProbeLive, FetchesABsLiveUrlAsPublished) {
  QUARN_RUN_IN_NETWORK_NAMESPACE("QUARN_STREAM_PROBE_NETNS");
  LiveSet set;
  const std::string started = set.start("--seconds 4");
  ASSERT_EQ(started, "");
  EXPECT_EQ(set.run({"/usr/bin/python3",
                      quarn::testing::source_dir() + "/tools/stream-probe/tests/live_fetch.py",
                      bin_dir() + "/stream-probe",
                      set.home},
                    "fetch.log", 200), 0)
      << set.log("fetch.log") << set.log("dms.log").substr(0, 20000);
}

}  // namespace
