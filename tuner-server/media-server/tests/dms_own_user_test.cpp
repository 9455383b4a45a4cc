// The vendor actions that change what the tuner receives or holds, against quarn-dms with the
// real programs (UsbOstraDriver on the simulated tuner, quarn-server "-p 0") in a private network
// namespace: from another user of this host (uid 65534) a channel scan, a tuning and a streaming
// channel are refused with 606 and the tuner server goes on; from the tuner's own user each is
// taken (HTTP 200, once the tuner server is no longer busy with the one before).
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <string>

#include "tools/testing/network_namespace.h"
#include "tools/testing/testing.h"
#include "tuner-server/media-server/tests/dms_process.h"

namespace {

constexpr const char* kInside = "QUARN_DMS_OWN_USER_NETNS";

std::string status_of(const std::string& answer) {
  return answer.size() >= 3 ? answer.substr(answer.size() - 3) : answer;
}

TEST(DmsOwnUser, AnotherLocalUserGets606ForTheScanTuningAndStreamingChannelAndTheOwnerGets200) {
  if (::geteuid() != 0) GTEST_SKIP() << "another user's requests need root (setpriv)";
  QUARN_RUN_IN_NETWORK_NAMESPACE_WITH_HOST_USERS(kInside);
  LiveSet set;
  const std::string started = set.start();
  ASSERT_EQ(started, "");
  const std::string text = set.log("dms.log");
  const size_t at = text.find("http://127.0.0.1:");
  ASSERT_NE(at, std::string::npos) << text;
  const std::string control = text.substr(at, text.find("/dms/", at) - at) + "/dms/X_BriscaControl/control";
  // Terrestrial channel 27 of the default broadcast and its first service; the scan first, as
  // live viewing (the streaming channel) keeps a scan out.
  struct Action {
    const char* name;
    std::string args;
  } const actions[] = {
      {"X_StartChannelScan",
       "<BroadcastWave>tb</BroadcastWave><Range>all</Range><FrequencyList></FrequencyList>"
       "<TransportStreamIDs></TransportStreamIDs><ScanType>initial</ScanType><AreaCode>13</AreaCode>"},
      {"X_SetTuning", "<BroadcastWave>tb</BroadcastWave><Frequency>557143</Frequency>"},
      {"X_SetStreamingChannel",
       "<BroadcastWave>tb</BroadcastWave><Frequency>557143</Frequency><TransportStreamID>32737</TransportStreamID>"
       "<ServiceID>1024</ServiceID>"},
  };
  const std::string other = "/usr/bin/setpriv --reuid=65534 --regid=65534 --clear-groups ";
  for (const Action& a : actions) {
    SCOPED_TRACE(a.name);
    const std::string refused = vendor_soap(control, a.name, a.args, other);
    EXPECT_NE(refused.find("<errorCode>606</errorCode>"), std::string::npos) << refused;
  }
  EXPECT_NE(quarn::testing::command_output("pgrep -x quarn-server"), "") << "the tuner server still runs";
  // The owner's: taken, once the tuner server is through what the one before set going (it
  // answers 81x, busy, meanwhile); the scan is cancelled again by its id.
  for (const Action& a : actions) {
    SCOPED_TRACE(a.name);
    std::string taken;
    quarn::testing::wait_for([&] {
      taken = vendor_soap(control, a.name, a.args);
      return taken.find("<errorCode>81") == std::string::npos;
    }, 30);
    EXPECT_EQ(status_of(taken), "200") << taken << set.log("server.log").substr(0, 20000);
    const size_t id = taken.find("<ScanID>");
    if (id != std::string::npos) {
      const std::string scan = taken.substr(id + 8, taken.find('<', id + 8) - id - 8);
      vendor_soap(control, "X_CancelChannelScan", "<ScanID>" + scan + "</ScanID>");
    }
  }
}

}  // namespace
