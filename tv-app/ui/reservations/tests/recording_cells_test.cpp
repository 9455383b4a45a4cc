// The playback time model's figures, the recordings' and reservations' list texts, and the red
// progress bar's pixels on an offscreen canvas.
#include <gtest/gtest.h>

#include <cmath>
#include <thread>

#include "tv-app/model/time_info.h"
#include "tv-app/shell/alerts.h"
#include "tv-app/ui/reservations/recording_cells.h"
#include "tv-app/ui/reservations/tests/reservation_fixture.h"

namespace {

using mirsk::MediaContent;
using mirsk::MediaContentRef;
using mirsk::TimeInfo;

// The brace lists in the tests fill these by position, so the field order is part of every
// expected row: both actual figures, the three apparent ones, then the ratio.
struct Figures {
  double actualPosition, actualDuration, apparentPosition, apparentDuration, apparentRemaining, normalized;
};

Figures figures(const TimeInfo& t) {
  return {t.actualPosition(),    t.actualDuration(),    t.apparentPosition(),
          t.apparentDuration(),  t.apparentRemaining(), t.apparentNormalizedPosition()};
}

// EXPECT_DOUBLE_EQ allows a few units in the last place, and a failed check doesn't end the
// function, so one call reports each figure that differs.
void expectFigures(const Figures& got, const Figures& want) {
  EXPECT_DOUBLE_EQ(got.actualPosition, want.actualPosition);
  EXPECT_DOUBLE_EQ(got.actualDuration, want.actualDuration);
  EXPECT_DOUBLE_EQ(got.apparentPosition, want.apparentPosition);
  EXPECT_DOUBLE_EQ(got.apparentDuration, want.apparentDuration);
  EXPECT_DOUBLE_EQ(got.apparentRemaining, want.apparentRemaining);
  EXPECT_DOUBLE_EQ(got.normalized, want.normalized);
}

TEST(TimeInfo, ApparentFiguresCountFromTheOffsetAndNeverGoBelowZero) {
  // The arguments are offset, duration and position, so the apparent duration is 3630 - 30 = 3600
  // and the apparent position 30 - 30 = 0.
  TimeInfo t(30, 3630, 30);
  expectFigures(figures(t), {30, 3630, 0, 3600, 3600, 0});

  int told = 0;
  const int id = t.observe([&] { ++told; });
  t.updateActualPosition(10, 3630);  // before the offset: apparent 0, actual kept
  expectFigures(figures(t), {10, 3630, 0, 3600, 3600, 0});

  // Setting an apparent position adds the offset back: 1800 + 30 = 1830 actual, with 3630 - 1830 =
  // 1800 remaining and a ratio of 1800 / 3600 = 0.5.
  t.updateApparentPosition(1800);
  expectFigures(figures(t), {1830, 3630, 1800, 3600, 1800, 0.5});
  EXPECT_EQ(told, 2);
  EXPECT_EQ(t.debugDescription(), "apN=0.500000");
  t.removeObserver(id);
  // The observer is gone by now, so this update must leave the count at 2, one for each of the two
  // updates made while it was registered.
  t.updateApparentPosition(0);
  EXPECT_EQ(told, 2);

  // A duration that is not a number gives an apparent duration of 0.
  t.updateActualPosition(10, std::nan(""));
  EXPECT_EQ(t.apparentDuration(), 0);
}

TEST(TimeInfo, WithoutApparentDurationTheNormalisedPositionAndRemainingKeepTheirValues) {
  // Offset and duration are both 60, which leaves an apparent duration of 0. No ratio was ever
  // computed for this object, so the ratio and the remaining time are 0 instead of the result of a
  // division by zero.
  TimeInfo fresh(60, 60, 90);
  EXPECT_EQ(fresh.apparentDuration(), 0);
  EXPECT_EQ(fresh.apparentNormalizedPosition(), 0);
  EXPECT_EQ(fresh.apparentRemaining(), 0);

  // Position 25 of 100 gives a ratio of 0.25 and 75 remaining. The update to duration 0 can't
  // produce new values, so these two stay while the apparent duration drops to 0.
  TimeInfo t(0, 100, 25);
  t.updateActualPosition(50, 0);
  EXPECT_EQ(t.apparentDuration(), 0);
  EXPECT_DOUBLE_EQ(t.apparentNormalizedPosition(), 0.25);
  EXPECT_DOUBLE_EQ(t.apparentRemaining(), 75);
}

TEST(TimeInfo, ACopyReproducesTheFiguresAndIsNeverHalfUpdated) {
  TimeInfo t(30, 100, 40);
  t.updateActualPosition(1230, 3630);
  expectFigures(figures(*t.copy()), figures(t));
  EXPECT_EQ(t.copy()->offset(), 30);

  // Updates pair position and duration so that their difference stays 1000: a copy taken
  // meanwhile shows a pair from one update.
  t.updateActualPosition(0, 1000);
  // The pair set just above already differs by 1000, because the reader may take its first copies
  // before the writer has run. With the earlier pair, 3630 - 1230 = 2400 would count as torn.
  std::atomic<bool> stop{false};
  std::thread writer([&] {
    // Whole numbers of this size are exact in a double, so the difference is exactly 1000 and the
    // reader can compare with != and no tolerance.
    for (int i = 0; !stop.load(); ++i) t.updateActualPosition(i, i + 1000.0);
  });
  int torn = 0;
  for (int i = 0; i < 2000; ++i) {
    // Both figures are read from the copy. Two separate reads of t could fall on either side of an
    // update and differ even when each copy is whole.
    auto c = t.copy();
    if (c->actualDuration() - c->actualPosition() != 1000) ++torn;
  }
  // The flag must be set before the join, since the writer loops until it sees it and join would
  // otherwise never return.
  stop = true;
  writer.join();
  EXPECT_EQ(torn, 0);
}

MediaContentRef content(quarn::Dictionary d) {
  d.emplace("object_id", std::string("1"));
  return MediaContent::initWithInfo(d);
}

TEST(RecordingTexts, DurationsRoundToTheNearestMinuteWithHalvesUp) {
  // The cases sit on either side of the half minute: 89 * 60 + 29 = 5369 s stays at 89 minutes,
  // and one second more makes 90.
  struct Case {
    int64_t seconds;
    const char* text;
  } cases[] = {{29, "0 分"}, {30, "1 分"}, {89 * 60 + 29, "89 分"}, {89 * 60 + 30, "90 分"}};
  for (const Case& c : cases) {
    EXPECT_EQ(mirsk::recordDurationString(*content({{"res_duration", c.seconds}})), c.text) << c.seconds;
  }
  const double start = reservation_test::jst(0, 21);
  // While recordingState is true the length isn't final, so the stored 600 s is ignored: the
  // duration reads as dashes and the date text stops after the start time.
  auto recording = content({{"res_duration", int64_t{600}}, {"recordingState", true}, {"dc_date", quarn::Date{start}}});
  EXPECT_EQ(mirsk::recordDurationString(*recording), "---");
  EXPECT_EQ(mirsk::recordDateString(*recording, true), "2026/12/14(月) 21:00 〜 ");
  // Once finished, the end is start plus length, 21:00 + 5400 s = 22:30. The second argument
  // decides whether the weekday is shown after the date.
  auto done = content({{"res_duration", int64_t{5400}}, {"dc_date", quarn::Date{start}}});
  EXPECT_EQ(mirsk::recordDateString(*done, false), "2026/12/14 21:00 〜 22:30");
}

TEST(RecordingTexts, ServiceTextsShowTheTypeTheThreeDigitChannelAndTheBranch) {
  using mirsk::localizedString;
  // Wave 3 has no prefix in the text, numbers are padded with zeros to three digits (5 becomes
  // 005), and a branch of 0 is left out.
  struct Case {
    int64_t type, number, branch;
    std::string text;
  } cases[] = {{1, 101, 1, localizedString("BS") + " 101-1 放送"},
               {0, 11, 0, localizedString("TR") + " 011 放送"},
               {2, 55, 0, localizedString("CS") + " 055 放送"},
               {3, 5, 2, "005-2 放送"}};
  for (const Case& c : cases) {
    auto r = content({{"broadcastWave", c.type},
                      {"threeDigitNumber", c.number},
                      {"branchNumber", c.branch},
                      {"serviceName", std::string("放送")}});
    EXPECT_EQ(mirsk::recordServiceString(*r), c.text);
  }
  auto d = content({{"program", quarn::Dictionary{{"eventDescription", std::string("あ")},
                                                  {"eventExtendedDescriptions",
                                                   quarn::Array{std::string("い"), std::string("う")}}}}});
  EXPECT_EQ(mirsk::recordDescriptionString(*d), "あいう");
}

TEST(RecordInfo, OnlyRealEditsAreSentAndTheLabelStopsAtFortyCharacters) {
  std::vector<quarn::Dictionary> sent;
  auto edit = [&](const MediaContent&, const quarn::Dictionary& d) { sent.push_back(d); };
  // Saving without an edit must send nothing, both for a recording that has a label and for one
  // that has none; a missing label must not look like a change to an empty one.
  for (bool withLabel : {false, true}) {
    quarn::Dictionary d{{"res_duration", int64_t{5400}}, {"protection", true}};
    if (withLabel) d["label"] = std::string("家族");
    mirsk::RecordInfo info = mirsk::RecordInfo::initWithMediaContent(content(d));
    info.saveContentChanges(edit);
    EXPECT_TRUE(sent.empty()) << withLabel;
  }
  // 75600 s is 21 hours after midnight in Japan, and 5400 s gives both the 22:30 end and the 90
  // minutes in brackets.
  mirsk::RecordInfo info = mirsk::RecordInfo::initWithMediaContent(
      content({{"res_duration", int64_t{5400}}, {"label", std::string("家族")}, {"dc_date", quarn::Date{1797174000.0 + 75600}}}));
  EXPECT_EQ(info.time, "2026/12/14(月) 21:00 〜 22:30(90 分)");
  info.isProtected = true;
  info.label.reset();  // the label cleared
  info.saveContentChanges(edit);
  // This has to be an ASSERT because the next line indexes the first element. Both edits arrive in
  // one call, and the cleared label is sent as an empty string instead of being left out.
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0], (quarn::Dictionary{{"protection", true}, {"label", std::string()}}));

  std::string forty;
  // The character takes three bytes in UTF-8, so forty of them are 120 bytes; a limit that counted
  // bytes would fail here.
  for (int i = 0; i < 40; ++i) forty += "あ";
  info.label = forty;
  info.labelTextDidChange();
  EXPECT_EQ(info.tmpLabel, forty);
  info.label = forty + "い";  // the 41st character goes at once
  info.labelTextDidChange();
  EXPECT_EQ(info.label, forty);
}

TEST(ReservationTexts, DurationsDropTheRemainderAndNoChannelGivesNoService) {
  using reservation_test::timed;
  // Unlike the recordings' texts, these truncate: 59 s is 0 minutes and 3599 s is 59, where
  // rounding would give 1 and 60.
  EXPECT_EQ(mirsk::reservationDurationString(*timed("1", reservation_test::jst(1, 9), 59)), "0 分");
  EXPECT_EQ(mirsk::reservationDurationString(*timed("2", reservation_test::jst(1, 9), 3599)), "59 分");
  EXPECT_EQ(mirsk::reservationServiceString(*timed("3", reservation_test::jst(1, 9), 60)), "");
  EXPECT_EQ(mirsk::reservationDateString(*timed("4", reservation_test::jst(0, 21), 5400), false),
            "2026/12/14 21:00 〜 22:30");
}

using quarn::ui::ImageCanvas;
using quarn::ui::Pixel;

constexpr Pixel kBlack{0, 0, 0, 255}, kBlue{0, 0, 255, 255}, kRed{255, 0, 0, 255};

// The bar's colour at each tenth of a 200-pixel bar (sampled mid-tenth), then the colour just
// past its end, on a wider transparent canvas.
std::vector<Pixel> tenths(const mirsk::RedProgressBarState& s) {
  ImageCanvas canvas(300, 10);
  mirsk::drawRedProgressBar(canvas, {0, 0, 200, 10}, s);
  std::vector<Pixel> out;
  // Each tenth is 20 pixels wide, so the samples fall at x = 10, 30, up to 190, well away from the
  // colour edges. The sample at 220 shows whether the bar paints outside its rectangle.
  for (int i = 0; i < 10; ++i) out.push_back(canvas.pixel(i * 20 + 10, 5));
  out.push_back(canvas.pixel(220, 5));
  return out;
}

constexpr Pixel kNone{0, 0, 0, 0};

TEST(RedProgressBar, PaintsTheValueInBlueAndTheRecordedStretchInRed) {
  mirsk::RedProgressBarState s;
  // A value of 50 fills 100 of the 200 pixels, five samples. Red starts at 20, pixel 40, so
  // samples 0 and 1 stay blue and 2 to 4 turn red.
  s.value = 50;
  s.redStartValue = 20;
  s.enableRedValue = true;
  EXPECT_EQ(tenths(s),
            (std::vector<Pixel>{kBlue, kBlue, kRed, kRed, kRed, kBlack, kBlack, kBlack, kBlack, kBlack, kNone}));
  s.enableRedValue = false;
  EXPECT_EQ(tenths(s),
            (std::vector<Pixel>{kBlue, kBlue, kBlue, kBlue, kBlue, kBlack, kBlack, kBlack, kBlack, kBlack, kNone}));
}

TEST(RedProgressBar, AtValueZeroOnlyTheBackgroundShows) {
  for (float redStart : {0.0f, 20.0f}) {
    for (bool red : {false, true}) {
      // The value is left at its default of 0. With redStartValue 20 the red stretch would end
      // before it starts, and it must then paint nothing.
      mirsk::RedProgressBarState s;
      s.redStartValue = redStart;
      s.enableRedValue = red;
      std::vector<Pixel> want(10, kBlack);
      want.push_back(kNone);
      EXPECT_EQ(tenths(s), want) << redStart << " " << red;
    }
  }
}

}  // namespace
