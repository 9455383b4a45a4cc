// receiver-probe engine against the real programs in a private network namespace: the driver
// proxy on the simulated tuner, quarn-server "-p 0" and quarn-dms "-p 2" on the default
// broadcast; after a BS scan, engine_live.py runs the probe's engine mode on the first live URL
// the content directory lists and checks its notes against channels.json, and beside it swaps a
// receiver pair on the terrestrial file.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/foundation/paths.h"
#include "tools/testing/network_namespace.h"
#include "tools/testing/testing.h"
#include "tuner-server/media-server/tests/dms_process.h"

namespace {

using quarn::testing::bin_dir;

TEST(ReceiverProbeEngineLive, SelectsABsLiveUrlAndSwapsThePair) {
  QUARN_RUN_IN_NETWORK_NAMESPACE("QUARN_RECEIVER_PROBE_NETNS");
  LiveSet set;
  const std::string started = set.start("--seconds 10");
  ASSERT_EQ(started, "");
  const int status = set.run({"/usr/bin/python3",
                               quarn::testing::source_dir() + "/tools/receiver-probe/tests/engine_live.py",
                               bin_dir() + "/receiver-probe", set.broadcast + "/channels.json"},
                              "engine.log", 250);
  // The check's lines (with the times of its steps) also when it passes, for a run that is slow.
  std::printf("%s", set.log("engine.log").c_str());
  EXPECT_EQ(status, 0) << set.log("dms.log").substr(0, 20000);
}

}  // namespace
