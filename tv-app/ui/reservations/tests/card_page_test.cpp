// The card pages' logic without a display: the row geometry and what a click means, the
// recycling of the ten recording card views, the page stack's moves and time gates, and the
// recording card's face.
#include <gtest/gtest.h>

#include <set>

#include "platform/ui/scheduler.h"
#include "tv-app/shell/alerts.h"
#include "tv-app/ui/reservations/card_page.h"
#include "tv-app/model/tests/reservation_fixture.h"

namespace {

using mirsk::CardRowLayout;
using mirsk::kCardTypeRecordProgram;

TEST(CardRowLayout, CardsStandCentredEveryStepOnTheBand) {
  CardRowLayout row(1000, 1000, kCardTypeRecordProgram, 3);
  EXPECT_DOUBLE_EQ(row.margin(), 356);
  EXPECT_DOUBLE_EQ(row.cardFrame(0).x, 356);
  EXPECT_DOUBLE_EQ(row.cardFrame(1).x, 664);
  EXPECT_DOUBLE_EQ(row.cardFrame(2).x, 972);
  EXPECT_DOUBLE_EQ(row.cardFrame(0).y, 300);
  EXPECT_DOUBLE_EQ(row.documentWidth(), 3 * 288 + 2 * 20 + 2 * 356);
}

TEST(CardRowLayout, ClicksPlayTheCardUnderThemOrCloseOrDoNothing) {
  CardRowLayout row(1000, 1000, 0, 3);
  struct Case {
    double x, y;
    bool close;
    std::optional<size_t> index;
  } cases[] = {
      {656, 500, true, 1},             // the right half of the gap counts for the next card
      {650, 500, true, 0},             // the left half for the card before
      {400, 300, true, 0},             // the band's edges belong to it
      {400, 700, true, 0},
      {400, 299, false, std::nullopt},  // above the band
      {400, 701, false, std::nullopt},  // below the band
      {1300, 500, true, std::nullopt},  // right of the last card
      {100, 500, true, std::nullopt},   // left of the first
  };
  for (const Case& c : cases) {
    const auto click = row.click(c.x, c.y);
    EXPECT_EQ(click.close, c.close) << c.x << "," << c.y;
    EXPECT_EQ(click.index, c.index) << c.x << "," << c.y;
  }
  EXPECT_EQ(CardRowLayout(1000, 1000, 0, 0).click(500, 500).index, std::nullopt);
  EXPECT_TRUE(CardRowLayout(1000, 1000, 0, 0).click(500, 500).close);
}

TEST(CardRowLayout, ThirtyRecordingsScrolledToTheEndRecycleTenViews) {
  CardRowLayout row(1000, 1000, kCardTypeRecordProgram, 30);
  ASSERT_EQ(row.views().size(), 10u);
  const auto moved = row.documentViewBoundsDidChange(row.documentWidth() - 1000);
  EXPECT_EQ(row.previousCardIndex(), 20);
  EXPECT_EQ(moved.size(), 20u);
  ASSERT_EQ(row.views().size(), 10u);
  for (size_t i = 0; i < 10; ++i) EXPECT_EQ(row.views()[i].second, 20 + i);
  // Back to the start: the same ten views show recordings 0 to 9 again.
  row.documentViewBoundsDidChange(0);
  EXPECT_EQ(row.previousCardIndex(), 0);
  for (size_t i = 0; i < 10; ++i) EXPECT_EQ(row.views()[i].second, i);
  std::set<int> ids;
  for (const auto& v : row.views()) ids.insert(v.first);
  EXPECT_EQ(ids.size(), 10u);
  // One step right moves the first view to the end with the next recording.
  const int first = row.views().front().first;
  const auto one = row.documentViewBoundsDidChange(356 + 308);
  ASSERT_EQ(one.size(), 1u);
  EXPECT_EQ(one[0], std::make_pair(first, size_t{10}));
}

TEST(CardRowLayout, TenRecordingsAndChannelPagesNeverRecycle) {
  CardRowLayout ten(1000, 1000, kCardTypeRecordProgram, 10);
  EXPECT_TRUE(ten.documentViewBoundsDidChange(5000).empty());
  EXPECT_EQ(ten.previousCardIndex(), 0);
  CardRowLayout channels(1000, 1000, 1, 30);
  EXPECT_EQ(channels.views().size(), 30u);
  EXPECT_TRUE(channels.documentViewBoundsDidChange(5000).empty());
}

TEST(PageStack, MovesSnapWithinATenthAndTurnEndlessly) {
  const double P = 1000;
  // 3 points off page 1 snaps to it before the move; 0.2 page off moves from where it is.
  EXPECT_DOUBLE_EQ(mirsk::pageDownMove(1003, P, 4).animateTo, 2000);
  EXPECT_DOUBLE_EQ(mirsk::pageDownMove(1200, P, 4).animateTo, 2200);
  EXPECT_DOUBLE_EQ(mirsk::pageUpMove(2000, P, 4).animateTo, 1000);
  const auto top = mirsk::pageUpMove(2, P, 4);
  EXPECT_TRUE(top.rotateLastToFront);
  EXPECT_EQ(top.jumpTo, P);
  EXPECT_DOUBLE_EQ(top.animateTo, 0);
  const auto bottom = mirsk::pageDownMove(3000, P, 4);
  EXPECT_TRUE(bottom.rotateFirstToEnd);
  EXPECT_EQ(bottom.jumpTo, 2000);
  EXPECT_DOUBLE_EQ(bottom.animateTo, 3000);
}

TEST(PageStack, TimeGatesDropRequestsWithinTheirLimit) {
  quarn::ui::ManualScheduler clock(100);
  mirsk::TimeGate gate(clock, 0.5);
  EXPECT_FALSE(gate.accept());  // the first period runs from creation
  clock.advance(0.5);
  EXPECT_TRUE(gate.accept());
  clock.advance(0.49);
  EXPECT_FALSE(gate.accept());
  clock.advance(0.01);
  EXPECT_TRUE(gate.accept());
}

TEST(RecordCard, FaceShowsStateIconsPackedAndTheRoundedDuration) {
  auto content = mirsk::MediaContent::initWithInfo({{"object_id", std::string("7")},
                                                     {"res_duration", int64_t{89 * 60 + 30}},
                                                     {"protection", true},
                                                     {"recordedState", int64_t{3}},
                                                     {"viewingState", int64_t{2}}});
  const auto face = mirsk::recordCardFace(*content, false);
  ASSERT_EQ(face.stateImages.size(), 2u);
  EXPECT_EQ(face.stateImages[0], "ic_lock_light");
  EXPECT_EQ(face.stateImages[1], "ic_error");
  EXPECT_EQ(face.durationText.substr(0, 2), "90");
  EXPECT_EQ(face.backgroundImage, "bg_card_black_large");
  EXPECT_EQ(mirsk::recordCardFace(*content, true).backgroundImage, "bg_card_blue_large");
  auto recording = mirsk::MediaContent::initWithInfo({{"object_id", std::string("8")}, {"recordingState", true}});
  EXPECT_EQ(mirsk::recordCardFace(*recording, true).backgroundImage, "bg_card_red_large");
  EXPECT_EQ(mirsk::recordCardFace(*recording, true).stateImages.front(), "ic_new");
}

}  // namespace

namespace {

TEST(ChannelCard, FaceFollowsWatchingRecordingAndTheProgrammeOnAir) {
  const auto channel = reservation_test::channel(0x400, 11, "局A");
  bool playing = false;
  mirsk::ChannelCardState none;
  auto face = mirsk::channelCardFace(*channel, none, &playing);
  EXPECT_EQ(face.backgroundImage, "bg_card_black_large");
  EXPECT_EQ(face.serviceNameText, "局A");
  EXPECT_EQ(face.titleText, mirsk::localizedString("NoProgramInfo"));
  EXPECT_TRUE(face.dateText.empty());
  EXPECT_FALSE(playing);

  // Watched and recording: red, and still the playing card.
  mirsk::ChannelCardState watched;
  watched.current = watched.recording = true;
  watched.programme = reservation_test::programme(reservation_test::jst(0, 21), 1800, 1, "ニュース");
  face = mirsk::channelCardFace(*channel, watched, &playing);
  EXPECT_EQ(face.backgroundImage, "bg_card_red_large");
  EXPECT_TRUE(playing);
  EXPECT_EQ(face.dateText, "21:00-21:30");
  EXPECT_EQ(face.titleText, "ニュース");

  // While a recording plays no channel card turns blue.
  playing = false;
  mirsk::ChannelCardState recPlay;
  recPlay.current = recPlay.recPlay = true;
  EXPECT_EQ(mirsk::channelCardFace(*channel, recPlay, &playing).backgroundImage, "bg_card_black_large");
  EXPECT_FALSE(playing);
}

}  // namespace
