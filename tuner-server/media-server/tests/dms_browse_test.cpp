// quarn-dms with the real programs (UsbOstraDriver on the simulated tuner, quarn-server "-p 0")
// in a private network namespace: a GUPnP control point (Python) finds the media server on
// the loopback interface, browses its content directory and sees a container update counted
// into ContainerUpdateIDs; the virtual files are served on the media server's HTTP port and
// nothing else is; SIGTERM and the terminate notification end it with its socket removed.
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fcntl.h>
#include <string>
#include <vector>

#include "platform/foundation/paths.h"
#include "platform/foundation/run_loop.h"
#include "platform/ipc/notifications.h"
#include "tuner-server/proxy/dms-client/dms_client.h"
#include "tuner-server/media-server/tests/dms_process.h"
#include "tools/testing/network_namespace.h"
#include "tools/testing/testing.h"
#include "tuner-server/proxy/conn_records.h"
#include "tuner-server/proxy/proxy_records.h"

extern char** environ;

namespace {

using quarn::testing::bin_dir;
using quarn::testing::wait_for;

constexpr const char* kInside = "QUARN_DMS_NETNS";

class DmsBrowse : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!std::getenv(kInside)) return;
    ASSERT_EQ(std::system("ip link set lo up && ip link set lo multicast on"), 0);
    home_ = quarn::testing::home();
    std::string broadcast = home_ + "/broadcast";
    ASSERT_EQ(std::system((bin_dir() + "/tsgen --preset default --seconds 2 --no-media --out " +
                           broadcast + " > /dev/null 2>&1").c_str()),
              0);
    channels_ = broadcast + "/channels.json";
    setenv("QUARN_TUNER_MAP", channels_.c_str(), 1);
    setenv("QUARN_TUNER_FAST", "1", 1);
    setenv("QUARN_TUNER_LOCK_DELAY_MS", "0", 1);
    setenv("QUARN_POWER_INJECT", "1", 1);
    // The tuner server on a shared test clock kClockRate times as fast: its start-up's pause
    // after the clock adjustment, which quarn-dms waits out before it publishes, passes in a
    // fraction of its time. The simulated tuner's fast mode keeps the scan's tables well within
    // the server's waits for them.
    quarn::testing::use_test_clock(kClockRate);
    runtime_ = quarn::paths::runtime_dir();
    driver_ = spawn({bin_dir() + "/UsbOstraDriver"}, home_ + "/driver.log");
    ASSERT_TRUE(wait_for([&] { return exists(runtime_ + "/usbdriver_if_proxy_private_socket_" +
                                             std::to_string(::geteuid())); }));
    server_ = spawn({bin_dir() + "/quarn-server", "-p 0"}, home_ + "/server.log");
    dms_ = spawn({bin_dir() + "/quarn-dms", "-p 2"}, home_ + "/dms.log");
    ASSERT_GT(dms_, 0);
    socket_ = runtime_ + "/cdsi_event_notify_" + std::to_string(dms_);
    ASSERT_TRUE(wait_for([&] { return exists(socket_); })) << log("dms.log");
    // The device is advertised once its start line is out: a control point started earlier
    // could search before the device listens and miss its first announcement.
    ASSERT_TRUE(wait_for([&] { return log("dms.log").find("description.xml") != std::string::npos; }))
        << log("dms.log");
  }
  void TearDown() override {
    for (pid_t p : {dms_, server_, driver_})
      if (p > 0 && ::kill(p, SIGTERM) == 0) wait_exit(p, 20);
    unsetenv("QUARN_TEST_CLOCK");
  }
  static constexpr int kClockRate = 10;
  std::string log(const char* name) { return quarn::testing::read_text(home_ + "/" + name); }
  std::string http(const std::string& path) {
    return quarn::testing::command_output("curl -s --path-as-is -o /dev/null -w '%{http_code}' "
                                          "'http://127.0.0.1:50125" + path + "'");
  }

  std::string home_, runtime_, channels_, socket_;
  pid_t driver_ = -1, server_ = -1, dms_ = -1;
};

TEST_F(DmsBrowse, AControlPointBrowsesAndSeesContainerUpdates) {
  QUARN_RUN_IN_NETWORK_NAMESPACE(kInside);
  std::string out = home_ + "/browse.json", ready = home_ + "/ready";
  std::vector<std::string> args{"/usr/bin/python3",
                                quarn::testing::source_dir() +
                                    "/tuner-server/media-server/tests/dms_browse.py",
                                out, ready};
  // The BS channels come from a scan made on this quarn-server through the media server's
  // vendor action; the control point then finds one BS item per BS service of the map.
  ASSERT_EQ(std::system("ip route replace 224.0.0.0/4 dev lo"), 0);  // libupnp's multicast route
  const std::string cp_probe = bin_dir() + "/cp-probe ", to_log = " 2>>" + home_ + "/probe.log";
  int scanned = -1;
  const std::string scan = quarn::testing::command_output(
      cp_probe + "invoke X_BriscaControl X_StartChannelScan BroadcastWave=bs Range= FrequencyList= "
                 "TransportStreamIDs= ScanType=initial AreaCode=0" + to_log, &scanned);
  ASSERT_EQ(scanned, 0) << scan << log("probe.log");
  ASSERT_TRUE(wait_for([&] {
    return quarn::testing::command_output(cp_probe + "browse 11 --children" + to_log).find("\"object_id\":\"11_") !=
           std::string::npos;
  }, 60)) << log("probe.log") << log("server.log").substr(0, 20000);
  args.push_back(channels_);
  pid_t cp = spawn(args, home_ + "/browse.log");
  ASSERT_GT(cp, 0);
  // Finding and browsing the server before the subscription can take most of a minute on a
  // loaded machine; the control point allows 120 s for it.
  ASSERT_TRUE(wait_for([&] { return exists(ready); }, 120)) << log("browse.log");
  // A scan state set through the content-directory connection announces container 33, which
  // quarn-dms counts and sends to its subscribers; set once a second until the control point
  // has seen one (a loaded machine may deliver the first late).
  dms::Connection conn;
  ASSERT_EQ(conn.Open(TUNER_IF_PROXY_TYPE_CONTENT_DIRECTORY_INFORMATION), 0);
  int status = -1;
  for (int i = 0; i < 60 && status < 0; ++i) {
    dms::Request r;
    r.words({0, 0});
    TunerIFProxy::DataSerializer reply;
    EXPECT_EQ(conn.Call(TunerIFProxy::kCdsSetItemValue, r, reply), 0u);
    status = wait_exit(cp, 1);
  }
  if (status < 0) status = wait_exit(cp, 10);
  EXPECT_EQ(status, 0) << log("browse.log") << quarn::testing::read_text(out) << log("dms.log");
}

TEST_F(DmsBrowse, OnlyTheVirtualFilesAreServed) {
  QUARN_RUN_IN_NETWORK_NAMESPACE(kInside);
  EXPECT_EQ(http("/epg/bs/0x4010"), "200");  // an empty guide is an empty file
  EXPECT_EQ(http("/epg"), "404");
  EXPECT_EQ(http("/logo/bs/0x0101"), "404");  // no logo collected
  EXPECT_EQ(http("/epg/../../etc/passwd"), "404");
  EXPECT_EQ(http("/epg/%2e%2e/x"), "404");
  EXPECT_EQ(http("/movie/tb"), "404");
  EXPECT_EQ(quarn::testing::command_output(
                "curl -s -X POST -o /dev/null -w '%{http_code}' http://127.0.0.1:50125/epg/tb"),
            "405");
}

TEST_F(DmsBrowse, TheTerminateNotificationEndsItAndItsSocketGoes) {
  QUARN_RUN_IN_NETWORK_NAMESPACE(kInside);
  quarn::RunLoop loop;
  {
    quarn::ipc::DistributedNotificationCenter dnc(loop);
    EXPECT_GE(dnc.post("tavrel.Kelvane-DMS.terminateNotification"), 1);
  }
  EXPECT_EQ(wait_exit(dms_, 20), 0) << log("dms.log");
  dms_ = -1;
  EXPECT_FALSE(exists(socket_));
}

TEST_F(DmsBrowse, SigtermEndsItAndItsSocketGoes) {
  QUARN_RUN_IN_NETWORK_NAMESPACE(kInside);
  ASSERT_EQ(::kill(dms_, SIGTERM), 0);
  EXPECT_EQ(wait_exit(dms_, 20), 0) << log("dms.log");
  dms_ = -1;
  EXPECT_FALSE(exists(socket_));
}

}  // namespace
