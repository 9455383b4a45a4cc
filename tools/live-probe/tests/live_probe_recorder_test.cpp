// live-probe's recorder verbs against a separately running UsbOstraDriver: the command lines
// they refuse, the title listing, a wait that times out and a reservation refused for a
// service the (empty) channel lists do not hold.
#include <sys/wait.h>

#include <cstdio>
#include <string>

#include <gtest/gtest.h>

#include "tools/testing/testing.h"

namespace {

std::string g_driver_home;

std::string probe(const std::string& args, int* rc) {
  return quarn::testing::command_output("QUARN_HOME='" + g_driver_home + "' " + quarn::testing::bin_dir() +
                                        "/live-probe " + args + " 2>/dev/null", rc);
}

class LiveProbeRecorder : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    g_driver_home = quarn::testing::home();
    ASSERT_TRUE(quarn::testing::use_test_broadcast(g_driver_home + "/broadcast"));
    driver_ = quarn::testing::spawn_program(quarn::testing::bin_dir() + "/UsbOstraDriver");
    ASSERT_GT(driver_, 0);
  }
  static void TearDownTestSuite() {
    if (driver_ > 0) quarn::testing::stop_program(driver_);
  }
  static inline pid_t driver_ = -1;
};

TEST_F(LiveProbeRecorder, BadCommandLines) {
  for (const char* args : {"reserve --wave 1", "wait", "wait --seconds 1",
                           "reserve --wave 1 --service 1024 --start soon --end +90",
                           "reserve --wave 1 --service 1024 --start 2026-13-01T00:00:00 --end +90",
                           "--clock-rate 0 titles", "titles --wave 1"}) {
    int rc = -1;
    probe(args, &rc);
    EXPECT_EQ(rc, 2) << args;
  }
}

TEST_F(LiveProbeRecorder, TitlesWaitAndAReservationWithoutLists) {
  int rc = -1;
  std::string out = probe("--clock-rate 2 titles wait NOTIFY_REC_FINALIZED --seconds 1", &rc);
  EXPECT_EQ(rc, 1) << out;  // the wait times out
  EXPECT_NE(out.find("{\"summary\":\"titles\",\"titles\":[]}"), std::string::npos) << out;
  EXPECT_NE(out.find("{\"summary\":\"wait\",\"event\":\"NOTIFY_REC_FINALIZED\",\"seen\":0}"), std::string::npos) << out;
  // The lists hold no service: the recorder refuses the request (0x80000001).
  out = probe("reserve --class 2 --wave 1 --service 0x400 --start +120 --end +200", &rc);
  EXPECT_EQ(rc, 1) << out;
  EXPECT_NE(out.find("{\"summary\":\"reserve\",\"result\":2147483649,\"id\":0}"), std::string::npos) << out;
}

}  // namespace
