// cp-probe's transport commands against the real programs in a private network namespace (the
// driver proxy on the simulated tuner, quarn-server "-p 0", quarn-dms "-p 2" on the default
// broadcast): tune writes whole 3,008-byte units of BS service 101 in which ffprobe finds
// MPEG-2 video and AAC audio; record-quality asks the tuner for its recording quality.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <string>

#include "tools/testing/network_namespace.h"
#include "tools/testing/testing.h"
#include "tuner-server/media-server/tests/dms_process.h"

namespace {

using quarn::testing::bin_dir;

TEST(CpProbeTransport, TunesABsServiceAndReadsTheRecordingQuality) {
#if defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "libupnp's descriptor handling is not ThreadSanitizer-clean";
#endif
  QUARN_RUN_IN_NETWORK_NAMESPACE("QUARN_CP_TRANSPORT_NETNS");
  LiveSet set;
  ASSERT_EQ(set.start("--seconds 4"), "");
  // The search's multicast goes out on the loopback interface.
  std::system("ip route add 224.0.0.0/4 dev lo 2>/dev/null");
  // The tuner's channel list comes from a scan.
  ASSERT_EQ(set.run({bin_dir() + "/cp-probe", "scan", "--type", "channel", "--waves", "bs"},
                    "scan.log", 120),
            0)
      << set.log("scan.log");
  const std::string out = set.home + "/tune.ts";
  ASSERT_EQ(set.run({bin_dir() + "/cp-probe", "tune", "--wave", "bs", "--sid", "101", "--seconds",
                     "8", "--out", out},
                    "tune.log", 120),
            0)
      << set.log("tune.log");
  const std::string summary = set.log("tune.log");
  EXPECT_NE(summary.find("transcode=no"), std::string::npos) << summary;
  EXPECT_NE(summary.find("\"partial_units\":0"), std::string::npos) << summary;
  struct stat st {};
  ASSERT_EQ(stat(out.c_str(), &st), 0);
  EXPECT_GT(st.st_size, 3008 * 100);
  EXPECT_EQ(st.st_size % 3008, 0);
  int status = 0;
  const std::string streams = quarn::testing::command_output(
      "ffprobe -v error -show_entries stream=codec_name -of csv=p=0 " + out + " 2>&1", &status);
  EXPECT_EQ(status, 0) << streams;
  EXPECT_NE(streams.find("mpeg2video"), std::string::npos) << streams;
  EXPECT_NE(streams.find("aac"), std::string::npos) << streams;

  ASSERT_EQ(set.run({bin_dir() + "/cp-probe", "record-quality", "2"}, "quality.log", 60), 0)
      << set.log("quality.log");
  EXPECT_NE(set.log("quality.log").find("{\"result\":0,\"quality\":"), std::string::npos)
      << set.log("quality.log");
}

}  // namespace
