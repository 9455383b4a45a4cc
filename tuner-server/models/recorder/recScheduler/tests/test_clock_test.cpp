// The shared test clock of process tests (QUARN_TEST_CLOCK): two readers of one text agree,
// waits follow its rate, and a text it cannot read changes nothing.
#include <gtest/gtest.h>

#include <time.h>

#include <chrono>
#include <string>

#include "tuner-server/runtime/core/pmo.h"
#include "tuner-server/runtime/core/pmo_task.h"
#include "tuner-server/runtime/core/pmo_time.h"

namespace {

class TestClock : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(pmo_libinit(), 0); }
  void TearDown() override {
    pmo_clock_release();
    pmo_runtime_reset();
  }
};

TEST_F(TestClock, RunsFromItsOriginAtItsRate) {
  const int64_t host = static_cast<int64_t>(::time(nullptr));
  const int64_t origin = host - 100;
  ASSERT_EQ(pmo_clock_from_text((std::to_string(origin) + ",10").c_str()), 1);
  // 100 host seconds after the origin are 1,000 seconds of runtime time.
  const int64_t now = pmo_time_getsystem() - PMO_TIME_JST_OFFSET;
  EXPECT_NEAR(static_cast<double>(now), static_cast<double>(origin + 1000), 11.0);
  // A second reading of the same text (another process) gives the same time.
  ASSERT_EQ(pmo_clock_from_text((std::to_string(origin) + ",10").c_str()), 1);
  EXPECT_NEAR(static_cast<double>(pmo_time_getsystem() - PMO_TIME_JST_OFFSET), static_cast<double>(now), 1.0);
  // A wait of two runtime seconds lasts a fifth of a second.
  const auto t0 = std::chrono::steady_clock::now();
  pmo_task_delay(2000);
  const double real = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  EXPECT_GT(real, 0.15);
  EXPECT_LT(real, 1.5);
}

TEST_F(TestClock, UnreadableTextsChangeNothing) {
  EXPECT_EQ(pmo_clock_from_text(nullptr), 0);
  EXPECT_EQ(pmo_clock_from_text(""), 0);
  for (const char* bad : {"1797325200", "1797325200,0", "1797325200,1001", "x,2", "1797325200,2,3", "-5,2"})
    EXPECT_EQ(pmo_clock_from_text(bad), -1) << bad;
  EXPECT_EQ(pmo_clock_injected(), 0);
}

}  // namespace
