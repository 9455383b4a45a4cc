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

TEST(StreamProbeLivePlay, PlaysBs101LiveAsPublished) {
  QUARN_RUN_IN_NETWORK_NAMESPACE("QUARN_STREAM_PROBE_PLAY_NETNS");
  quarn::testing::Xvfb display;
  ASSERT_TRUE(display.ok()) << "no X server";
  LiveSet set;
  const std::string started = set.start("--seconds 6");
  ASSERT_EQ(started, "");
  EXPECT_EQ(set.run({"/usr/bin/python3",
                      quarn::testing::source_dir() + "/tools/stream-probe/tests/live_play.py",
                      bin_dir() + "/stream-probe",
                      set.broadcast + "/bs-01.ts",
                      set.home},
                    "play.log", 240), 0)
      << set.log("play.log") << set.log("dms.log").substr(0, 20000);
  std::printf("%s", set.log("play.log").c_str());
}

}  // namespace
