// quarn-dms with the real programs (UsbOstraDriver on the simulated tuner, quarn-server "-p 0")
// in a private network namespace: a GUPnP control point takes a channel's resource URL from
// the content directory and ffprobe finds video and audio in its live stream.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "platform/foundation/paths.h"
#include "tools/testing/network_namespace.h"
#include "tools/testing/testing.h"
#include "tuner-server/media-server/tests/dms_process.h"

namespace {

using quarn::testing::bin_dir;
using quarn::testing::wait_for;

constexpr const char* kInside = "QUARN_DMS_STREAM_NETNS";

class DmsStream : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!std::getenv(kInside)) return;
    ASSERT_EQ(std::system("ip link set lo up && ip link set lo multicast on"), 0);
    home_ = quarn::testing::home();
    const std::string broadcast = home_ + "/broadcast";
    ASSERT_EQ(std::system((bin_dir() + "/tsgen --preset default --seconds 4 --out " + broadcast +
                           " > /dev/null 2>&1").c_str()),
              0);
    setenv("QUARN_TUNER_MAP", (broadcast + "/channels.json").c_str(), 1);
    setenv("QUARN_TUNER_LOCK_DELAY_MS", "0", 1);
    setenv("QUARN_POWER_INJECT", "1", 1);
    const std::string runtime = quarn::paths::runtime_dir();
    driver_ = spawn({bin_dir() + "/UsbOstraDriver"}, home_ + "/driver.log");
    ASSERT_TRUE(wait_for([&] { return exists(runtime + "/usbdriver_if_proxy_private_socket_" +
                                             std::to_string(::geteuid())); }));
    server_ = spawn({bin_dir() + "/quarn-server", "-p 0"}, home_ + "/server.log");
    dms_ = spawn({bin_dir() + "/quarn-dms", "-p 2"}, home_ + "/dms.log");
    ASSERT_GT(dms_, 0);
    ASSERT_TRUE(wait_for([&] { return log("dms.log").find("description.xml") != std::string::npos; },
                         60))
        << log("dms.log");
  }
  void TearDown() override {
    for (pid_t p : {dms_, server_, driver_})
      if (p > 0 && ::kill(p, SIGTERM) == 0) wait_exit(p, 20);
  }
  std::string log(const char* name) { return quarn::testing::read_text(home_ + "/" + name); }

  std::string home_;
  pid_t driver_ = -1, server_ = -1, dms_ = -1;
};

TEST_F(DmsStream, FfprobeFindsVideoAndAudioInALiveUrl) {
  QUARN_RUN_IN_NETWORK_NAMESPACE(kInside);
  const std::string out = home_ + "/stream.json";
  pid_t cp = spawn({"/usr/bin/python3",
                    std::string(QUARN_SOURCE_DIR) + "/tuner-server/media-server/tests/dms_stream.py",
                    out},
                   home_ + "/stream.log");
  ASSERT_GT(cp, 0);
  EXPECT_EQ(wait_exit(cp, 170), 0) << log("stream.log") << quarn::testing::read_text(out)
                                   << log("dms.log") << log("server.log").substr(0, 20000);
}

}  // namespace
