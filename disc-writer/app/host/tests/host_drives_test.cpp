// quarn-disc-writer follows the optical drives from its start: the drives it finds and each
// change of the list, in the suite's log.
#include <gtest/gtest.h>

#include <fstream>

#include "tools/testing/testing.h"

namespace {

TEST(DiscWriterHost, LogsTheDrivesItFindsAndEachChange) {
  const std::string home = quarn::testing::home();
  setenv("QUARN_SIM_DRIVES", ("dvd-r:" + home + "/A").c_str(), 1);
  setenv("QUARN_SIM_DRIVES_ONLY", "1", 1);
  // Its window on no display.
  setenv("QT_QPA_PLATFORM", "offscreen", 1);
  const pid_t pid = quarn::testing::spawn_program(quarn::testing::bin_dir() + "/quarn-disc-writer", nullptr,
                                                  home + "/out.txt");
  unsetenv("QUARN_SIM_DRIVES");
  unsetenv("QUARN_SIM_DRIVES_ONLY");
  ASSERT_GT(pid, 0);
  const std::string log = home + "/logs/quarn-disc-writer.log";
  const auto logged = [&log](const std::string& text) {
    return quarn::testing::wait_for([&] { return quarn::testing::read_text(log).find(text) != std::string::npos; });
  };
  ASSERT_TRUE(logged("optical drives: 0 ")) << quarn::testing::read_text(home + "/out.txt");
  const std::string text = quarn::testing::read_text(log);
  const size_t at = text.find("optical drives: 0 ") + 18;
  const std::string id = text.substr(at, text.find_first_of("\n,", at) - at);
  EXPECT_FALSE(id.empty());
  std::ofstream(home + "/A.ctl", std::ios::app) << R"({"detach":true})" "\n";
  EXPECT_TRUE(logged("optical drives: 0 removed\n"));
  std::ofstream(home + "/A.ctl", std::ios::app) << R"({"attach":true})" "\n";
  EXPECT_TRUE(logged("optical drives: 0 removed, 1 " + id)) << quarn::testing::read_text(log);
  EXPECT_EQ(quarn::testing::stop_program(pid), 0);
}

}  // namespace
