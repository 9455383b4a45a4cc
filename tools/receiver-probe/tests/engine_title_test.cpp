// receiver-probe engine on a title the running quarn-server recorded, served by quarn-dms, in a
// private network namespace: execute 310 plays the title's stream URL through the stored
// stream to the first picture.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <cstdlib>
#include <memory>
#include <string>

#include "platform/foundation/paths.h"
#include "tools/testing/network_namespace.h"
#include "tools/testing/testing.h"
#include "tuner-server/media-server/delivery_token.h"
#include "tuner-server/media-server/tests/dms_process.h"
#include "tuner-server/models/recorder/tests/process_recording.h"

namespace {

using quarn::testing::bin_dir;

TEST(ReceiverProbeEngineTitle, PlaysARecordedTitle) {
  QUARN_RUN_IN_NETWORK_NAMESPACE("QUARN_RECEIVER_ENGINE_TITLE_NETNS");
  ASSERT_EQ(std::system("ip link set lo up && ip link set lo multicast on"), 0);
  const std::string home = quarn::testing::home();
  rec_test::ProcessRecorder recorder;
  std::string error;
  ASSERT_TRUE(recorder.start(&error)) << error << recorder.log();
  rec_test::ProcessTitle recorded;
  ASSERT_TRUE(rec_test::record_short_title(recorder, &recorded, &error)) << error << recorder.log();
  const pid_t dms = spawn({bin_dir() + "/quarn-dms", "-p 2"}, home + "/dms.log");
  ASSERT_GT(dms, 0);
  auto log = [&](const char* name) { return quarn::testing::read_text(home + "/" + name); };
  ASSERT_TRUE(quarn::testing::wait_for([&] { return log("dms.log").find("description.xml") != std::string::npos; }, 60))
      << log("dms.log");
  const std::string text = log("dms.log");
  const size_t at = text.find("files on port ");
  ASSERT_NE(at, std::string::npos) << text;
  const std::string url = "http://127.0.0.1:" + std::to_string(std::atoi(text.c_str() + at + 14)) + "/rec." +
                          std::to_string(recorded.uid) + "." + kDmsDeliveryToken;
  // The recording is of terrestrial service 0x0400. The wait for the first picture is only a
  // bound: beside a sanitizer build on a loaded machine the stored stream's start takes longer.
  const std::string out = home + "/engine.out";
  const std::string command = bin_dir() + "/receiver-probe engine --url '" + url +
                              "' --type 258 --service 1024 --content 1024 --seconds 45 > '" + out + "' 2> '" +
                              home + "/engine.err'";
  const int status = std::system(command.c_str());
  const std::string lines = quarn::testing::read_text(out);
  EXPECT_EQ(status, 0) << lines << quarn::testing::read_text(home + "/engine.err");
  EXPECT_NE(lines.find("{\"execute\":310,\"result\":0}"), std::string::npos) << lines;
  EXPECT_NE(lines.find("{\"note\":17,\"event\":0,"), std::string::npos) << lines;
  if (::kill(dms, SIGTERM) == 0) wait_exit(dms, 20);
}

}  // namespace
