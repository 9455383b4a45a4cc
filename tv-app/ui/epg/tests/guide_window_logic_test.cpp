// The guide window's rules without a display: the zoom table, the day labels, where "now" lies
// in the grid, the wave jump, the header rebuild test, zoom re-centring, the click-outside rule,
// and the immediate reservation of the information popover.
#include <gtest/gtest.h>

#include "tv-app/shell/alerts.h"
#include "tv-app/model/reservation_item_manager.h"
#include "tv-app/ui/epg/epg_item_info.h"
#include "tv-app/ui/epg/epg_search_pages.h"
#include "tv-app/ui/epg/epg_window_logic.h"
#include "tv-app/ui/epg/tests/guide_fixture.h"

namespace guide_test {
namespace {

using namespace mirsk;

TEST(GuideZoom, TheTableStepsAndKeepsItsEnds) {
  struct Row {
    int64_t s;
    double height, up;
    int64_t upStep;
    double down;
    int64_t downStep;
  };
  const Row rows[] = {{-3, 100, 120, -2, 100, -3}, {-2, 120, 180, -1, 100, -3}, {-1, 180, 230, 0, 120, -2},
                      {0, 230, 300, 1, 180, -1},   {1, 300, 400, 2, 230, 0},    {2, 400, 1000, 3, 300, 1},
                      {3, 1000, 1000, 3, 400, 2},  {4, 0, 0, 4, 0, 4},          {-4, 0, 0, -4, 0, -4}};
  for (const Row& r : rows) {
    SCOPED_TRACE(r.s);
    EXPECT_EQ(heightPerhour(r.s), r.height);
    EXPECT_EQ(upHeight(r.s), r.up);
    EXPECT_EQ(upScale(r.s), r.upStep);
    EXPECT_EQ(downHeight(r.s), r.down);
    EXPECT_EQ(downScale(r.s), r.downStep);
  }
}

TEST(GuideZoom, TheMiddleTimeStays) {
  // 230 -> 300 points per hour: the middle of a 400-point view at offset 1000 is 1200, 1200 x
  // 300 / 230 afterwards.
  const double y = epgZoomedOffset(1000, 400, 24 * 230, 24 * 300);
  EXPECT_NEAR(y + 200, 1200.0 * 300 / 230, 1e-9);
}

TEST(GuideDays, LabelsAreTodayThenJapanDates) {
  const double now = jst(2026, 12, 16, 23, 30);  // a Wednesday, 14:30 UTC
  EXPECT_EQ(cardDateString(0, now), localizedString("Today"));
  EXPECT_EQ(cardDateString(1, now), "12/17 (木)");
  EXPECT_EQ(rateDateString(7, now), "12/23 (水)");
}

TEST(GuideScroll, NowIsCountedFromTheFirstHour) {
  const double h = 216;
  // A programme that began half an hour before the first hour: row 23 plus 30 minutes.
  EXPECT_DOUBLE_EQ(epgScrollYForTime(jst(2026, 12, 16, kEpgFirstHour - 1, 30), h), 23 * h + 30 * h / 60);
  // Ten minutes after it: row 0 plus 10 minutes.
  EXPECT_DOUBLE_EQ(epgScrollYForTime(jst(2026, 12, 16, kEpgFirstHour, 10), h), 10 * h / 60);
  EXPECT_EQ(epgHourRow(0), 24 - kEpgFirstHour);
}

TEST(GuideScroll, TheTargetIsThePlayedChannelsColumnAndProgramme) {
  const ChannelArray checked = {channel(0x7FE0, 0x400, 11), channel(4, 101, 101), channel(6, 55, 55)};
  const double now = jst(2026, 12, 16, 12);
  // Nothing played: column 0 at now.
  EpgScrollTarget t = epgScrollTarget(checked, nullptr, std::nullopt, now);
  EXPECT_EQ(t.column, 0u);
  EXPECT_EQ(t.time, now);
  // The BS channel with a programme on air since 11:30.
  t = epgScrollTarget(checked, checked[1], jst(2026, 12, 16, 11, 30), now);
  EXPECT_EQ(t.column, 1u);
  EXPECT_EQ(t.time, jst(2026, 12, 16, 11, 30));
  // A channel that is not checked: column 0, its programme's time.
  t = epgScrollTarget(checked, channel(4, 141, 141), std::nullopt, now);
  EXPECT_EQ(t.column, 0u);
  EXPECT_EQ(t.time, now);
}

TEST(GuideWave, JumpsToTheFirstChannelOfTheWaveOrZero) {
  const ChannelArray mixed = {channel(0x7FE0, 0x400, 11), channel(0x7FE0, 0x408, 21), channel(4, 101, 101),
                              channel(6, 55, 55)};
  EXPECT_EQ(epgWaveColumn(mixed, 0), 0u);
  EXPECT_EQ(epgWaveColumn(mixed, 1), 2u);
  EXPECT_EQ(epgWaveColumn(mixed, 2), 3u);
  const ChannelArray terrestrial = {channel(0x7FE0, 0x400, 11)};
  EXPECT_EQ(epgWaveColumn(terrestrial, 1), 0u);
  EXPECT_EQ(epgWaveColumn(terrestrial, 2), 0u);
  EXPECT_EQ(epgWaveColumn({}, 2), 0u);
}

TEST(GuideHeader, ColumnsAreRebuiltOnlyWhenTheSetDiffers) {
  const ChannelArray a = {channel(0x7FE0, 0x400, 11), channel(4, 101, 101)};
  const std::vector<std::string> ids = epgColumnIdentifiers(a);
  ASSERT_EQ(ids.size(), 2u);
  EXPECT_EQ(ids[0], std::to_string(a[0]->channelRefId()));
  EXPECT_FALSE(epgColumnsNeedRebuild(ids, ids));
  EXPECT_FALSE(epgColumnsNeedRebuild({ids[1], ids[0]}, ids));  // the same set in another order
  EXPECT_TRUE(epgColumnsNeedRebuild({ids[0]}, ids));
  EXPECT_TRUE(epgColumnsNeedRebuild({ids[0], ids[1], "7"}, ids));
  EXPECT_TRUE(epgColumnsNeedRebuild({}, ids));
}

TEST(GuideClicks, OutsideTheGridClosesUnlessAMenuJustClosed) {
  EXPECT_TRUE(epgClickClosesWindow(false, std::nullopt, 100));
  EXPECT_FALSE(epgClickClosesWindow(true, std::nullopt, 100));
  EXPECT_FALSE(epgClickClosesWindow(false, 99.8, 100));
  EXPECT_TRUE(epgClickClosesWindow(false, 99.6, 100));
}

}  // namespace
}  // namespace guide_test

namespace guide_test {
namespace {

using namespace mirsk;

std::vector<EPGSearchHit> hits(const std::vector<size_t>& perDay) {
  std::vector<EPGSearchHit> out;
  for (size_t d = 0; d < perDay.size(); ++d)
    for (size_t i = 0; i < perDay[d]; ++i)
      out.push_back({item({jst(2026, 12, 16 + static_cast<int>(d), 6) + 60.0 * i, 60}),
                     i == 0 ? std::optional<int>(static_cast<int>(d)) : std::nullopt});
  return out;
}

// The page as letters: L a day label, P a programme, _ a blank.
std::string shape(const EpgResultPage& page) {
  std::string s;
  for (const EpgResultCell& c : page)
    s += std::holds_alternative<EPGItemRef>(c) ? 'P' : std::get<std::string>(c).empty() ? '_' : 'L';
  return s;
}

TEST(GuidePages, DaysGetALabelRowAndRowsAreCompleted) {
  const double now = jst(2026, 12, 16, 5, 30);
  const std::vector<EpgResultPage> pages = epgResultPages(hits({6, 2}), 4, now);
  ASSERT_EQ(pages.size(), 1u);
  EXPECT_EQ(shape(pages[0]), "L___PPPPPP__L___PP__");
  EXPECT_EQ(std::get<std::string>(pages[0][0]), localizedString("Today"));
  EXPECT_EQ(std::get<std::string>(pages[0][12]), "12/17 (木)");
  EXPECT_TRUE(epgResultPages({}, 4, now).empty());
}

TEST(GuidePages, AThousandResultsAPage) {
  const double now = jst(2026, 12, 16, 5, 30);
  std::vector<EpgResultPage> pages = epgResultPages(hits({1000}), 4, now);
  ASSERT_EQ(pages.size(), 1u);
  EXPECT_EQ(pages[0].size(), 4u + 1000u);  // no blank row at the end
  pages = epgResultPages(hits({1001}), 4, now);
  ASSERT_EQ(pages.size(), 2u);
  EXPECT_EQ(pages[0].size(), 4u + 1000u + 4u);
  EXPECT_EQ(shape(pages[0]).substr(1004), "____");
  EXPECT_EQ(shape(pages[1]), "P___" "____");
}

TEST(GuidePages, ColumnsAreAtLeastOne) {
  EXPECT_EQ(epgResultColumns(1300), 4u);
  EXPECT_EQ(epgResultColumns(612), 2u);
  EXPECT_EQ(epgResultColumns(100), 1u);
  EXPECT_EQ(epgResultColumns(0), 1u);
  EXPECT_EQ(epgResultColumns(650, 0), 2u);  // no prototype width: 306
  // One column of a narrow view still completes every row and ends.
  EXPECT_EQ(shape(epgResultPages(hits({2, 1}), 0, jst(2026, 12, 16, 5))[0]), "LPPLP");
}

}  // namespace
}  // namespace guide_test
