// A reservation asked of quarn-server -p 0 as soon as it answers its first connection, before
// its recorder has read the reservation lists: the request waits for the lists to load and is
// taken, rather than refused. The simulated tuner takes 3 s to lock, as a loaded machine delays
// it, so the first time table (which sets the date that loads the lists) comes seconds after
// the server answers.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "platform/foundation/json_read.h"
#include "tools/testing/testing.h"
#include "tuner-server/models/recorder/tests/saved_lists.h"

namespace {

std::string client(const std::string& args, int* rc) {
  return quarn::testing::command_output(quarn::testing::bin_dir() + "/rec-client " + args + " 2>&1", rc);
}

TEST(RecReadyProcess, AReservationAskedBeforeTheListsLoadedIsTakenOnceTheyAre) {
  const std::string bin = quarn::testing::bin_dir();
  const std::string home = quarn::testing::home();
  ASSERT_TRUE(quarn::testing::use_test_broadcast(home + "/broadcast"));
  setenv("QUARN_TUNER_LOCK_DELAY_MS", "3000", 1);
  ASSERT_TRUE(rec_test::save_instance0_lists());
  const pid_t driver = quarn::testing::spawn_program(bin + "/UsbOstraDriver", nullptr, home + "/driver.out");
  const pid_t server = quarn::testing::spawn_program(bin + "/quarn-server", "-p 0", home + "/server.out");
  ASSERT_GT(driver, 0);
  ASSERT_GT(server, 0);

  // The first connection: the instance's status, which needs no reservation list.
  int rc = -1;
  std::string out;
  const bool up = quarn::testing::wait_for([&] {
    out = client("status", &rc);
    return rc == 0;
  }, 60);
  // At once a timer reservation an hour ahead, asked once; then the list holds it.
  std::string added, listed;
  int add_rc = -1, list_rc = -1;
  if (up) {
    added = client("add --wave 1 --service 0x0400 --start +3600 --end +3660", &add_rc);
    listed = client("list", &list_rc);
  }
  quarn::testing::stop_program(server);
  quarn::testing::stop_program(driver);
  ASSERT_TRUE(up) << out;
  const std::string log = quarn::testing::read_text(home + "/server.out");
  EXPECT_EQ(add_rc, 0) << added << log.substr(0, 20000);
  picojson::value v;
  ASSERT_TRUE(quarn::json_parse(added.substr(0, added.find('\n')), &v)) << added;
  EXPECT_EQ(v.get("result").get<double>(), 0) << added;
  ASSERT_TRUE(v.get("id").is<double>()) << added;
  const double id = v.get("id").get<double>();
  EXPECT_NE(id, 0) << added;
  EXPECT_EQ(list_rc, 0) << listed;
  picojson::value l;
  ASSERT_TRUE(quarn::json_parse(listed.substr(0, listed.find('\n')), &l)) << listed;
  const picojson::array& rs = l.get("reservations").get<picojson::array>();
  ASSERT_EQ(rs.size(), 1u) << listed;
  EXPECT_EQ(rs[0].get("id").get<double>(), id) << listed;
}

}  // namespace
