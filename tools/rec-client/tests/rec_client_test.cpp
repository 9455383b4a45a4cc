// rec-client against quarn-server as the launcher starts it: the command lines it refuses, and
// the instance's status answered over the instance-to-instance connection.
#include <string>

#include <gtest/gtest.h>

#include "platform/foundation/json_read.h"
#include "tools/testing/testing.h"

namespace {

std::string client(const std::string& args, int* rc) {
  return quarn::testing::command_output(quarn::testing::bin_dir() + "/rec-client " + args + " 2>/dev/null", rc);
}

TEST(RecClient, BadCommandLinesAreRefusedBeforeAnyCall) {
  for (const char* args : {"", "frob", "--instance 12 list", "add --wave 1 --service 1024 --start +10",
                           "add --wave 4 --service 1024 --start +10 --end +70",
                           "add --wave 1 --service 0 --start +10 --end +70",
                           "add --wave 1 --service 1024 --start soon --end +70",
                           "add --wave 1 --service 1024 --start 2026-02-30T10:00:00 --end +70",
                           "add --wave 1 --service 1024 --start +10 --end +70 --class 7", "modify",
                           "modify 0x10000", "modify 3 --wave 1", "cancel", "cancel x", "list --start +1"}) {
    int rc = -1;
    client(args, &rc);
    EXPECT_EQ(rc, 2) << args;
  }
}

TEST(RecClient, TheServersStatusComesBackAsOneJsonObject) {
  const pid_t server = quarn::testing::spawn_program(quarn::testing::bin_dir() + "/quarn-server", "-p 0",
                                                     quarn::testing::home() + "/server.out");
  ASSERT_GT(server, 0);
  std::string out;
  int rc = -1;
  const bool answered = quarn::testing::wait_for([&] {
    out = client("status", &rc);
    return rc == 0;
  }, 60);
  quarn::testing::stop_program(server);
  ASSERT_TRUE(answered) << out;
  picojson::value v;
  ASSERT_TRUE(quarn::json_parse(out.substr(0, out.find('\n')), &v)) << out;
  EXPECT_EQ(v.get("op").get<std::string>(), "status");
  EXPECT_EQ(v.get("result").get<double>(), 0);
  EXPECT_EQ(v.get("has_tuner").get<double>(), 1) << "instance 0 has the tuner";
  EXPECT_TRUE(v.get("status").is<double>());
}

}  // namespace
