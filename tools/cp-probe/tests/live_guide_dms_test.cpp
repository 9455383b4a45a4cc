// A guide collection asked for while a channel plays, from outside (the driver proxy on the
// simulated tuner, quarn-server "-p 0", quarn-dms "-p 2" on the default broadcast, in a private
// network namespace): cp-probe tune plays BS service 101 through the network-tuner transport
// while cp-probe scan asks for the BS guide collection as the TV application's control point
// does, both started together so that the request may meet the live start. The stream never
// pauses long enough for the TV application to take the tuner as lost, the collection does not
// stay "running" (it is refused while live viewing runs, or ended), and once the live play has
// ended a collection runs to its end.
#include <gtest/gtest.h>
#include <signal.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "tools/testing/network_namespace.h"
#include "tools/testing/testing.h"
#include "tuner-server/media-server/tests/dms_process.h"

namespace {

using quarn::testing::bin_dir;

// A number field of a one-line JSON summary; -1 when absent.
long long field(const std::string& text, const std::string& name) {
  const size_t at = text.find("\"" + name + "\":");
  return at == std::string::npos ? -1 : std::atoll(text.c_str() + at + name.size() + 3);
}

TEST(LiveGuide, AGuideCollectionAskedForDuringLivePlayLeavesTheLiveStreamFlowing) {
#if defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "libupnp's descriptor handling is not ThreadSanitizer-clean";
#endif
  QUARN_RUN_IN_NETWORK_NAMESPACE("QUARN_LIVE_GUIDE_NETNS");
  LiveSet set;
  ASSERT_EQ(set.start("--seconds 4"), "");
  std::system("ip route add 224.0.0.0/4 dev lo 2>/dev/null");
  ASSERT_EQ(set.run({bin_dir() + "/cp-probe", "scan", "--type", "channel", "--waves", "bs", "--seconds", "100"},
                    "scan.log", 120),
            0)
      << set.log("scan.log");

  // The live play and the guide request together; the control point retries a busy answer
  // for 10 s, so the tune outlasts the request.
  const pid_t tune = spawn({bin_dir() + "/cp-probe", "tune", "--wave", "bs", "--sid", "101", "--seconds", "16",
                            "--out", set.home + "/tune.ts"},
                           set.home + "/tune.log");
  ASSERT_GT(tune, 0);
  const int guide = set.run({bin_dir() + "/cp-probe", "scan", "--type", "epg", "--waves", "bs", "--seconds", "20"},
                            "guide.log", 40);
  const int tuned = wait_exit(tune, 40);
  if (tuned < 0) ::kill(tune, SIGKILL);
  const std::string summary = set.log("tune.log");
  ASSERT_EQ(tuned, 0) << summary << set.log("dms.log").substr(0, 4000);
  // Refused (the control point's busy answer), cancelled or finished: never left running.
  const std::string asked = set.log("guide.log");
  EXPECT_EQ(asked.find("did not finish"), std::string::npos) << asked;
  if (guide != 0) {
    EXPECT_TRUE(asked.find("{\"startScan\":2147483658}") != std::string::npos ||
                asked.find("cancelled the scan") != std::string::npos)
        << asked;
  }
  // The stream flowed to the end: no pause of seconds (a retune for the collection), which
  // the TV application takes as a lost tuner after 10 s.
  EXPECT_NE(summary.find("\"ended\":false"), std::string::npos) << summary;
  EXPECT_GE(field(summary, "longest_gap_ms"), 0) << summary;
  EXPECT_LT(field(summary, "longest_gap_ms"), 3000) << summary;
  EXPECT_EQ(field(summary, "partial_units"), 0) << summary;

  // Once the live play has ended, the collection the viewer asks for runs to its end.
  EXPECT_EQ(set.run({bin_dir() + "/cp-probe", "scan", "--type", "epg", "--waves", "bs", "--seconds", "30"},
                    "after.log", 60),
            0)
      << set.log("after.log");
}

}  // namespace
