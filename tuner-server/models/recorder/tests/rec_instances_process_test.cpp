// Hand-over between the two tuner-server processes on one fast test clock: quarn-server -p 1
// and -p 0 beside UsbOstraDriver, channel lists saved for instance 0. This process calls both
// as a third instance: it reserves through instance 0 (operation 21) and reads both lists
// (operation 25). Instance 0 hands the reservation to instance 1 at its channel selection,
// takes it back once instance 1 is killed, and hands nothing to an instance that is gone.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "platform/foundation/bundle.h"
#include "tools/testing/testing.h"
#include "tuner-server/models/recorder/recScheduler/reservation_info.h"
#include "tuner-server/models/recorder/tests/instances_client.h"
#include "tuner-server/models/recorder/tests/saved_lists.h"
#include "tuner-server/proxy/proxy_client.h"
#include "tuner-server/proxy/proxy_options.h"
#include "tuner-server/proxy/proxy_records.h"
#include "tuner-server/runtime/core/pmo.h"
#include "tuner-server/runtime/core/pmo_time.h"

namespace {

constexpr uint32_t kRate = 10;

using rec_test::find;
using rec_test::list_of;
using rec_test::reserve;

TEST(RecInstancesProcess, HandOverTakeBackAndNoHandOverToAGoneInstance) {
  const std::string bin = quarn::testing::bin_dir();
  const std::string home = quarn::testing::home();
  ASSERT_TRUE(quarn::testing::use_test_broadcast(home + "/broadcast"));
  setenv("QUARN_TUNER_LOCK_DELAY_MS", "0", 1);

  // Instance 0's saved lists: the test broadcast's channels, terrestrial channel 27 (services
  // 0x0400 and 0x0401) first.
  ASSERT_TRUE(rec_test::save_instance0_lists());  // leaves the server's bundle as the main one

  // Both servers and this process on one clock, ten times as fast.
  const std::string clock = std::to_string(static_cast<long long>(::time(nullptr))) + "," + std::to_string(kRate);
  setenv("QUARN_TEST_CLOCK", clock.c_str(), 1);
  ASSERT_EQ(pmo_libinit(), 0);
  ASSERT_EQ(pmo_clock_from_text(clock.c_str()), 1);
  TunerIFProxy_SetStartOptions(2, 1);
  auto now = [] { return static_cast<int32_t>(pmo_time_getsystem()); };

  const pid_t driver = quarn::testing::spawn_program(bin + "/UsbOstraDriver");
  const pid_t server1 = quarn::testing::spawn_program(bin + "/quarn-server", "-p 1", home + "/server1.out");
  const pid_t server0 = quarn::testing::spawn_program(bin + "/quarn-server", "-p 0", home + "/server0.out");
  unsetenv("QUARN_TEST_CLOCK");
  ASSERT_GT(driver, 0);
  ASSERT_GT(server0, 0);
  ASSERT_GT(server1, 0);

  std::vector<ReservationInfo> list0, list1;
  const bool ready = quarn::testing::wait_for(
      [&] { return TunerIFProxyClient_GetBriscaNum() == 2 && list_of(0, &list0) && list_of(1, &list1); }, 30);
  uint32_t id = 0, second = 0;
  bool handed = false, taken_back = false, kept = false;
  const ReservationInfo* r = nullptr;
  if (ready) {
    // Selected 15 s before its start (4.5 s here): the default quality hands it over.
    const int32_t start = now() + 60;
    id = reserve(start, start + 600, 0x0400);
    handed = id != 0 && quarn::testing::wait_for([&] {
      return list_of(0, &list0) && (r = find(list0, id)) && r->briscaXNo == 1 && list_of(1, &list1) &&
             !list1.empty();
    }, 30);
    if (handed) {
      EXPECT_EQ(list1[0].startTime, start);
      // One occurrence: the receiver keeps a one-off copy as a weekly reservation on the
      // start's weekday, limited to a single recording.
      EXPECT_EQ(list1[0].xsrsInfo.maxRecordCount, 1u);
      EXPECT_TRUE(list1[0].repeat != 0 && (list1[0].repeat & (list1[0].repeat - 1)) == 0) << list1[0].repeat;
      EXPECT_EQ(list1[0].briscaXNo, 0u);
    }
    // Instance 1 dies: within the next check (10 s, one here) instance 0 has it back.
    kill(server1, SIGKILL);
    waitpid(server1, nullptr, 0);
    taken_back = handed && quarn::testing::wait_for([&] {
      return list_of(0, &list0) && (r = find(list0, id)) && r->briscaXNo == 0;
    }, 20);
    // Nothing goes to an instance that is gone.
    const int32_t s2 = now() + 40;
    second = reserve(s2, s2 + 600, 0x0401);
    quarn::testing::wait_for([&] { return now() > s2 - 10; }, 20);
    kept = second != 0 && list_of(0, &list0) && (r = find(list0, second)) && r->briscaXNo == 0;
  }

  const uint32_t instances = TunerIFProxyClient_GetBriscaNum();
  const bool listed0 = list_of(0, &list0), listed1 = list_of(1, &list1);
  TunerIFProxyClient_Reset();
  TunerIFProxy_SetStartOptions(0, 1);
  pmo_clock_release();
  pmo_runtime_reset();
  const int status = quarn::testing::stop_program(server0, 60);
  quarn::testing::stop_program(driver);
  quarn::Bundle::reset_main();
  const std::string log0 = quarn::testing::read_text(home + "/server0.out");
  const std::string log1 = quarn::testing::read_text(home + "/server1.out");
  ASSERT_TRUE(ready) << "instances " << instances << " lists " << listed0 << listed1 << log0 << log1;
  EXPECT_NE(id, 0u);
  EXPECT_TRUE(handed) << log0 << log1;
  EXPECT_TRUE(taken_back) << log0;
  EXPECT_TRUE(kept) << log0;
  EXPECT_NE(log0.find("test clock in force"), std::string::npos);
  EXPECT_TRUE(WIFEXITED(status)) << log0;
}

}  // namespace
