// The disc arithmetic of the move window: format type, bit rates, bytes on disc, the disc's
// figures and the disc count.
#include "disc-writer/app/ui/disc_plan.h"

#include <gtest/gtest.h>

namespace tolva {
namespace {

constexpr uint64_t GB = 1'000'000'000ull;

PlannedRecording rec(double seconds, uint64_t bytes, std::string quality = "DR") {
  return {seconds, bytes, std::move(quality)};
}

DiscPlan disc(int type, uint64_t total, uint64_t free) {
  DiscPlan p;
  p.moveFormatType = type;
  p.validDisc = true;
  p.media.totalBytes = total;
  p.media.freeBytes = free;
  p.avFormat.canAppendTitle = 1;
  return p;
}

TEST(DiscPlanTest, FormatTypeFollowsThePopUpAndTheFirstRecording) {
  EXPECT_EQ(moveFormatTypeFor(4, {rec(1, 1, "DR")}), 4);
  EXPECT_EQ(moveFormatTypeFor(1, {}), 2) << "DVD with an empty list";
  EXPECT_EQ(moveFormatTypeFor(1, {rec(1, 1, "DR"), rec(1, 1, "DR")}), 1);
  EXPECT_EQ(moveFormatTypeFor(1, {rec(1, 1, "AF"), rec(1, 1, "DR")}), 2);
}

TEST(DiscPlanTest, ADiscNoLargerThanTheReserveHasNoRoomAndNoCount) {
  DiscPlan p = disc(4, kDiscReserveBytes, kDiscReserveBytes);
  p.movable = {rec(3600, 5 * GB)};
  EXPECT_EQ(p.fullDiscBytes(), 0u);
  EXPECT_EQ(p.needsDiscCount(), -1);
  EXPECT_EQ(p.needsDiscCountText(), "");
  EXPECT_EQ(p.capacityPlannedPercent(), 0);
  p.media.totalBytes = kDiscReserveBytes + 1;
  EXPECT_EQ(p.fullDiscBytes(), 1u);
}

TEST(DiscPlanTest, JustFitFillsTheFreeSpaceWithinTheQualityBounds) {
  DiscPlan p = disc(1, 4'700'000'000ull, 4'617'089'843ull + kDiscReserveBytes);
  p.videoQuality = kQualityJustFit;
  p.movable = {rec(3600, 0), rec(3600, 0)};
  EXPECT_EQ(p.justVideoBitRateBPS(), 4'933'491u);
  EXPECT_EQ(p.videoBitRateBPS(), 4'933'491u);
  EXPECT_EQ(p.bytesOnDiscWithFile(p.movable[0]), 3600ull * ((196'608 + 4'933'491) / 8));
  EXPECT_EQ(p.needsDiscCount(), 1) << "just fit always fills one disc";
  // Bounds: far more time lowers to the standard rate, far less raises to the high one.
  p.movable = {rec(36000, 0)};
  EXPECT_EQ(p.videoBitRateBPS(), kStandardQualityBitRate);
  p.movable = {rec(60, 0)};
  EXPECT_EQ(p.videoBitRateBPS(), kHighQualityBitRate);
  p.movable = {rec(0, 0)};
  EXPECT_EQ(p.justVideoBitRateBPS(), 0u);
  p.videoQuality = 7;
  EXPECT_EQ(p.videoBitRateBPS(), 0u);
}

TEST(DiscPlanTest, DiscFiguresAndTheirTexts) {
  DiscPlan p = disc(4, 25 * GB + kDiscReserveBytes, 15 * GB + kDiscReserveBytes);
  p.movable = {rec(3600, 5 * GB, "AF")};
  EXPECT_EQ(p.usageDiscBytes(), 10 * GB);
  EXPECT_DOUBLE_EQ(p.capacityWrittenPercent(), 40);
  EXPECT_DOUBLE_EQ(p.capacityPlannedPercent(), 20);
  EXPECT_EQ(p.allFileSizeText(), "4.66 GB");
  EXPECT_EQ(p.discFreeSpaceText(), "13.97 GB");
  EXPECT_EQ(p.needsDiscCountText(), "1 枚");
  p.format = true;  // formatting frees the whole disc
  EXPECT_EQ(p.emptyDiscBytes(), 25 * GB);
  EXPECT_EQ(p.capacityWrittenPercent(), 0);
  p.validDisc = false;
  EXPECT_EQ(p.discFreeSpaceText(), "");
  EXPECT_EQ(p.capacityPlannedPercent(), 0);
  EXPECT_EQ(p.mediaInfo().totalBytes, 0u);
  p.moveFormatType = 1;
  p.videoQuality = kQualityJustFit;
  EXPECT_EQ(p.allFileSizeText(), "");
}

TEST(DiscPlanTest, DiscCountRules) {
  struct Row {
    const char* what;
    DiscPlan plan;
    int expected;
  };
  auto bd = [](uint64_t free, std::vector<PlannedRecording> list, int titles = 0) {
    DiscPlan p = disc(4, 25 * GB + kDiscReserveBytes, free + kDiscReserveBytes);
    p.movable = std::move(list);
    p.avFormat.originalPlaylistCount = static_cast<uint32_t>(titles);
    return p;
  };
  DiscPlan invalid = bd(25 * GB, {rec(1, GB)});
  invalid.validDisc = false;
  DiscPlan noAppend = bd(25 * GB, {rec(1, GB)});
  noAppend.avFormat.canAppendTitle = 0;
  DiscPlan noAppendFormatted = noAppend;
  noAppendFormatted.format = true;
  DiscPlan avUnread = bd(25 * GB, {rec(1, GB)});
  avUnread.avFormatCode = QVMC_E_FAIL;
  DiscPlan justFit = disc(1, 4'700'000'000ull, 10 * GB);
  justFit.videoQuality = kQualityJustFit;
  justFit.movable = {rec(36000, 0)};
  // Type 1, 98 titles on the disc, three recordings: the first fills the title limit.
  DiscPlan dvd98 = disc(1, 4 * GB + kDiscReserveBytes, 3 * GB + kDiscReserveBytes);
  dvd98.videoQuality = kQualityStandard;
  dvd98.avFormat.originalPlaylistCount = 98;
  // At the standard rate a recording takes 588,185 bytes a second: 0.5 GB, then 2 x 2.25 GB
  // for two further discs (spreading the 4.5 GB over the free space would give 2 in all).
  dvd98.movable = {rec(850, 0), rec(3825, 0), rec(3825, 0)};
  // 3.2 GB first no longer fits the 3 GB free: space binds, 7.1 GB need 3 discs (the title
  // rule would give 2).
  DiscPlan dvd98Big = dvd98;
  dvd98Big.movable = {rec(5440, 0), rec(3315, 0), rec(3315, 0)};
  // At the title limit with no room anywhere: the further discs cannot be counted, so neither
  // can the whole (not 1 + -1 = 0, "nothing to write").
  DiscPlan noRoom = disc(4, kDiscReserveBytes, kDiscReserveBytes);
  noRoom.avFormat.originalPlaylistCount = 200;
  noRoom.movable = {rec(1, GB)};
  const Row rows[] = {
      {"invalid disc", invalid, -1},
      {"title limit reached, no room", noRoom, -1},
      {"empty list", bd(25 * GB, {}), 0},
      {"fits the free space", bd(10 * GB, {rec(1, 4 * GB), rec(1, 5 * GB)}), 1},
      {"overflows onto further discs", bd(10 * GB, {rec(1, 30 * GB)}), 2},
      {"two further discs", bd(10 * GB, {rec(1, 36 * GB)}), 3},
      {"no title can be appended", noAppend, -1},
      {"... unless the disc is formatted", noAppendFormatted, 1},
      {"unreadable AV-format record", avUnread, -1},
      {"quality 2 on DVD-VR", justFit, 1},
      {"title limit binds", bd(25 * GB, {rec(1, GB), rec(1, GB), rec(1, GB)}, 199), 2},
      {"space binds before the title limit", bd(GB / 2, {rec(1, GB), rec(1, GB), rec(1, GB)}, 199), 1 + 1},
      {"DVD-VR, 98 titles", dvd98, 3},
      {"DVD-VR, 98 titles, first too large", dvd98Big, 3},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    EXPECT_EQ(row.plan.needsDiscCount(), row.expected);
  }
}

}  // namespace
}  // namespace tolva
