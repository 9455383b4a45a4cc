// The judgement routines: the level table with its hysteresis and hold, and the averaging of
// the three C/N slots.
#include <gtest/gtest.h>

#include "tv-app/receiver-control/clients/segment_judgment.h"

namespace {

struct StateGuard {
  QVSC_SegmentChangeState* s;
  ~StateGuard() { QVSC_finSegmentChangeJudgment(s); }
};

// Fills all three slots with one C/N so that the average equals it.
QVSC_SegmentChangeState* stateWithAverage(uint64_t cn) {
  QVSC_SegmentChangeState* s = QVSC_initSegmentChangeJudgment(nullptr);
  for (int i = 0; i < 3; ++i) QVSC_segmentChangeJudgment(s, cn, 0, 0, 0, 0, 1);
  return s;
}

TEST(SegmentJudgment, InitZeroesAndSetsThePeriod) {
  uint64_t period = 0;
  StateGuard g{QVSC_initSegmentChangeJudgment(&period)};
  ASSERT_NE(g.s, nullptr);
  EXPECT_EQ(period, 1000u);
  EXPECT_EQ(g.s->index, 0);
  EXPECT_EQ(getCnAve(g.s), 0u);
  EXPECT_EQ(getCnAve(nullptr), 0u);
}

TEST(SegmentJudgment, AverageReadsSlotZeroFourTimes) {
  StateGuard g{QVSC_initSegmentChangeJudgment(nullptr)};
  QVSC_segmentChangeJudgment(g.s, 30, 0, 0, 0, 0, 1);  // slot 1
  EXPECT_EQ(g.s->index, 1);
  EXPECT_EQ(getCnAve(g.s), 9u);                        // 3 x 30 / 10
  QVSC_segmentChangeJudgment(g.s, 30, 0, 0, 0, 0, 1);  // slot 2
  EXPECT_EQ(getCnAve(g.s), 18u);
  QVSC_segmentChangeJudgment(g.s, 10, 7, 8, 1, 0, 1);  // slot 0, counted four times
  EXPECT_EQ(g.s->index, 0);
  EXPECT_EQ(getCnAve(g.s), 22u);                       // (40 + 90 + 90) / 10
  EXPECT_EQ(g.s->errorRate[0], 7u);
  EXPECT_EQ(g.s->mbErrors[0], 8u);
  EXPECT_EQ(g.s->firstFrame[0], 1);
}

TEST(SegmentJudgment, LevelTable) {
  const struct {
    int32_t level;
    uint64_t average;
    uint32_t elapsed;
    int32_t expected;
  } cases[] = {
      {1, 20, 10000, 2},  {1, 21, 10000, 1},  {1, 5, 9999, 1},
      {2, 20, 10000, 3},  {2, 21, 10000, 2},  {2, 24, 10000, 2},  {2, 25, 10000, 1}, {2, 30, 9999, 2},
      {3, 16, 10000, 4},  {3, 17, 10000, 3},  {3, 21, 10000, 3},  {3, 22, 10000, 2}, {3, 5, 0, 3},
      {4, 21, 10000, 4},  {4, 22, 10000, 3},  {4, 40, 9000, 4},
      {0, 5, 0, 1},       {14, 30, 20000, 1}, {15, 5, 20000, 1},  {7, 20, 10000, 1},
  };
  for (const auto& c : cases) {
    StateGuard g{stateWithAverage(c.average)};
    ASSERT_EQ(getCnAve(g.s), c.average);
    // The sample given with the step lands in a slot too: repeat the average so it stays.
    EXPECT_EQ(QVSC_segmentChangeJudgmentEx(g.s, c.average, 0, 0, 0, 1, c.elapsed, c.level), c.expected)
        << "level " << c.level << " average " << c.average << " elapsed " << c.elapsed;
  }
}

TEST(SegmentJudgment, NullStateJudgesOnAZeroAverage) {
  EXPECT_EQ(QVSC_segmentChangeJudgment(nullptr, 40, 0, 0, 0, 10000, 1), 2);
  EXPECT_EQ(QVSC_segmentChangeJudgment(nullptr, 40, 0, 0, 0, 10000, 4), 4);
}

}  // namespace
