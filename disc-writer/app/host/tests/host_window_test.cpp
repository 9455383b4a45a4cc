// quarn-disc-writer from outside: its run is marked as not ended normally while it runs and as
// ended normally after a quit.
#include <gtest/gtest.h>

#include <string>

#include "platform/defaults/user_defaults.h"
#include "tools/testing/testing.h"

namespace {

bool normalEnd(const std::string& home) {
  quarn::UserDefaults defaults("tavrel.Quarn-Disk-Writer", home + "/defaults");
  return defaults.boolean("UDKeyForIsAppNormalEnd");
}

TEST(DiscWriterWindowHost, NormalEndFlagFollowsTheRun) {
  const std::string home = quarn::testing::home() + "/window-home";
  ASSERT_EQ(mkdir(home.c_str(), 0700), 0);
  setenv("QUARN_HOME", home.c_str(), 1);
  // Its window on no display.
  setenv("QT_QPA_PLATFORM", "offscreen", 1);
  const std::string out = quarn::testing::home() + "/disc-writer.out";
  const pid_t pid = quarn::testing::spawn_program(quarn::testing::bin_dir() + "/quarn-disc-writer", nullptr, out);
  ASSERT_GT(pid, 0);
  // Marked once launched (the file holds the key as soon as it is written through).
  ASSERT_TRUE(quarn::testing::wait_for([&] {
    quarn::UserDefaults defaults("tavrel.Quarn-Disk-Writer", home + "/defaults");
    return defaults.contains("UDKeyForIsAppNormalEnd");
  })) << quarn::testing::read_text(out);
  EXPECT_FALSE(normalEnd(home));
  EXPECT_EQ(quarn::testing::stop_program(pid), 0);
  EXPECT_TRUE(normalEnd(home));
}

}  // namespace
