// The reservation windows' logic without a display: the programme and time windows' defaults,
// the repetition fields and what they store, the label limit, the time pickers' ranges, the
// preview's overlap marks, the layout heights and the store command's answers.
#include "tv-app/model/channel_list.h"
#include "tv-app/remote/product_name_manager.h"
#include "tv-app/shell/alerts.h"
#include "tv-app/ui/reservations/reservation_window_controller.h"
#include "tv-app/model/tests/reservation_fixture.h"

namespace {

using namespace reservation_test;
using mirsk::ProgramReservationWindowController;
using mirsk::ReservationItemRef;
using mirsk::ReservationItems;
using mirsk::TimeReservationWindowController;

// The expected texts are built from the localised wave name, so they hold for whichever text the
// string table gives for TR.
std::string tr() { return mirsk::localizedString("TR"); }

// Stands in for the window and records what a controller asks of it. A refused store shows as a
// new alert with closed unchanged, an accepted one as closed going up by one.
struct View : mirsk::ReservationWindowView {
  std::vector<std::string> alerts;
  int closed = 0;
  void showAlert(const std::string& message) override { alerts.push_back(message); }
  void close() override { ++closed; }
};

// Each test runs with the controllers' clock fixed at the member now, so the expected dates do not
// depend on the day the tests run.
class Windows : public Reservations {
 protected:
  void SetUp() override {
    Reservations::SetUp();
    // The hook is set on the class, not on one controller, so it has to be in place before a test
    // builds its first window.
    mirsk::ReservationWindowController::setNowForTesting([this] { return now; });
  }
  void TearDown() override {
    // The hook captured this fixture, so it is emptied before the fixture is destroyed; left in
    // place it would read a dead object.
    mirsk::ReservationWindowController::setNowForTesting({});
    Reservations::TearDown();
  }
  // What the last create or update handed to the tuner.
  quarn::Dictionary stored() {
    // With no reservation the dictionary is empty, and number() then answers -1 for whichever key
    // is asked.
    const ReservationItems list = manager().reservationItems();
    return list.empty() ? quarn::Dictionary{} : list.back()->info();
  }
  // A missing key gives -1, which keeps it apart from a stored 0. The checks for 0 below therefore
  // also prove that the field was written.
  static int64_t number(const quarn::Dictionary& d, const char* key) {
    auto it = d.find(key);
    return it == d.end() ? -1 : it->second.to_integer();
  }
  // The 42 seconds are there on purpose: the time window's defaults must come out on the whole
  // minute, 20:15.
  double now = jst(0, 20, 15, 42);  // a Monday
  View view;
};

TEST_F(Windows, ANewProgrammeReservationAndTheFollowProgrammeFlag) {
  auto programme = reservation_test::programme(jst(0, 21), 3600, 100, "月曜ドラマ劇場");
  ProgramReservationWindowController w(programme);
  w.setView(&view);
  EXPECT_FALSE(w.isEdit());
  EXPECT_TRUE(w.timeMigration());
  EXPECT_TRUE(w.canEditTimeMigration());
  EXPECT_FALSE(w.repeatOn());
  // Days are bits counted from Sunday as bit 0, so Monday is 1 << 1 = 2 and Wednesday is 1 << 3 =
  // 8.
  EXPECT_EQ(w.reservationDay(), 2);
  EXPECT_EQ(w.repeatWeekCount(), 1);
  EXPECT_FALSE(w.protect());
  EXPECT_EQ(w.labelString(), "");
  EXPECT_EQ(w.serviceName(), tr() + " 011 局");
  EXPECT_EQ(w.date(), "2026/12/14(月) 21:00 〜 22:00");
  ASSERT_TRUE(w.storeReservation());
  EXPECT_EQ(view.closed, 1);
  quarn::Dictionary d = stored();
  // Type 2 is what the programme window stores; the time window stores type 1.
  EXPECT_EQ(number(d, "type"), 2);
  EXPECT_EQ(number(d, "timeMigration"), 1);
  // Without repetition the reservation is still stored as a count of 1 on the start day's bit, not
  // as 0, which stands for unlimited.
  EXPECT_EQ(number(d, "repeatCount"), 1);
  EXPECT_EQ(number(d, "repeatWeekDay"), 2);
  EXPECT_EQ(number(d, "desiredPriority"), 0);
  // An empty label is left out of the dictionary instead of being stored as an empty string.
  EXPECT_EQ(d.count("label"), 0u);

  // An existing reservation whose flag is not 1 opens with it off and stores 0; on a model that
  // cannot change it the value is stored all the same.
  quarn::Dictionary existing = d;
  existing["timeMigration"] = 3;
  ProgramReservationWindowController edit(item(existing));
  edit.setView(&view);
  EXPECT_TRUE(edit.isEdit());
  EXPECT_FALSE(edit.timeMigration());
  ASSERT_TRUE(edit.storeReservation());
  EXPECT_EQ(number(stored(), "timeMigration"), 0);
  EXPECT_EQ(manager().count(), 1u);  // updated, not added
  pair("NTX-D602");
  ProgramReservationWindowController fixed(programme);
  EXPECT_FALSE(fixed.canEditTimeMigration());
  EXPECT_TRUE(fixed.timeMigration());

  // Nothing left to record: nothing editable.
  mirsk::ProductNameManager::resetSharedInstance();
  // The copied dictionary still has repeatCount 1, so one recording made uses up the only one due.
  existing["currentRecordCount"] = 1;
  existing["timeMigration"] = 1;
  ProgramReservationWindowController done(item(existing));
  EXPECT_FALSE(done.canEdit());
  EXPECT_FALSE(done.canEditLabel());
  EXPECT_FALSE(done.canEditProtect());
  EXPECT_FALSE(done.canEditTimeMigration());

  // A programme without a channel: no service ids, no wave, no service text.
  ProgramReservationWindowController lost(reservation_test::programme(jst(0, 21), 3600, 7, "番組", 0x0999));
  EXPECT_EQ(lost.serviceName(), "");
  // The id is present and 0; a missing one would read as -1.
  EXPECT_EQ(number(lost.newReservationItem()->info(), "serviceId"), 0);
}

TEST_F(Windows, WeekdayModeRepetitionAndWhatItStores) {
  ProgramReservationWindowController w(reservation_test::programme(jst(0, 21), 3600, 100, "月曜ドラマ劇場"));
  // The start day cannot be unticked; another day can.
  w.setReserveOn(1, false);
  EXPECT_EQ(w.reservationDay(), 2);
  EXPECT_TRUE(w.reserveOn(1));
  EXPECT_FALSE(w.canChangeReserveOn(1));
  EXPECT_TRUE(w.canChangeReserveOn(3));
  w.setRepeatOn(true);
  w.setReserveOn(3, true);
  w.setSelectedRepeatWeekIndex(3);
  quarn::Dictionary d = w.newReservationItem()->info();
  // The count is in recordings, not weeks: 3 weeks times 2 ticked days gives 6. The mask is Monday
  // 2 plus Wednesday 8, which is 10.
  EXPECT_EQ(number(d, "repeatCount"), 6);
  EXPECT_EQ(number(d, "repeatWeekDay"), 10);
  // Index 0 is the unlimited entry. It stores 0 however many days are ticked, as 0 times the days
  // also gives.
  w.setSelectedRepeatWeekIndex(0);
  EXPECT_EQ(number(w.newReservationItem()->info(), "repeatCount"), 0);
  w.setReserveOn(3, false);
  EXPECT_EQ(w.reservationDay(), 2);
  w.setReserveOn(3, true);
  // Wednesday is still ticked here, yet switching repetition off stores the start day alone: count
  // 1 and mask 2.
  w.setRepeatOn(false);
  d = w.newReservationItem()->info();
  EXPECT_EQ(number(d, "repeatCount"), 1);
  EXPECT_EQ(number(d, "repeatWeekDay"), 2);
  // Entry 0 means unlimited and the entries after it are 1 to 99 weeks, so the index is also the
  // number of weeks.
  EXPECT_EQ(w.repeatWeekCounts().size(), 100u);
  EXPECT_EQ(w.repeatWeekCounts()[0], "無制限");
  EXPECT_EQ(w.repeatWeekCounts()[3], "3 週");
}

TEST_F(Windows, TypeModeRepetition) {
  pair("NTX-D602");
  ProgramReservationWindowController w(reservation_test::programme(jst(0, 21), 3600, 100, "月曜ドラマ劇場"));
  EXPECT_TRUE(w.isRepeatTypeLimited());
  ASSERT_EQ(w.repeatTypes().size(), 5u);
  EXPECT_EQ(w.selectedRepeatType(), 0);
  // The masks add up the day bits: 62 is Monday to Friday (2+4+8+16+32), 126 adds Saturday's 64,
  // 127 adds Sunday's 1, and type 1 takes the start day's 2. Type 0 stores no day. The case for
  // type 1 has to stay last, because the check after the loop expects it to be still selected.
  struct Case {
    int32_t type;
    int64_t mask;
  } cases[] = {{3, 62}, {0, 0}, {2, 127}, {4, 126}, {1, 2}};
  for (const Case& c : cases) {
    w.selectRepeatType(c.type);
    quarn::Dictionary d = w.newReservationItem()->info();
    EXPECT_EQ(number(d, "repeatWeekDay"), c.mask) << c.type;
    EXPECT_EQ(number(d, "repeatCount"), 0) << c.type;
  }
  w.selectRepeatType(9);  // no such entry: nothing changes
  EXPECT_EQ(w.selectedRepeatType(), 1);
  // Monday and Wednesday shows as every week and stores the start day alone.
  auto twice = item({{"object_id", "T"}, {"type", 2}, {"title", "月曜ドラマ劇場"}, {"startTime", quarn::Date{jst(0, 21)}},
                     {"duration", 3600}, {"repeatCount", 0}, {"repeatWeekDay", 10}});
  ProgramReservationWindowController edit(twice);
  EXPECT_EQ(edit.selectedRepeatType(), 1);
  EXPECT_EQ(number(edit.newReservationItem()->info(), "repeatWeekDay"), 2);
}

TEST_F(Windows, TheTimeWindowsPickers) {
  // The array is a copy, but its elements point to the list's own channels, so ticking them here
  // changes what the windows offer.
  const mirsk::ChannelArray channels = *mirsk::ChannelList::sharedInstance().channels();
  for (const auto& c : channels) c->setChecked(true);
  TimeReservationWindowController w(nullptr);
  w.setView(&view);
  EXPECT_FALSE(w.isEdit());
  // 20:15:42 is cut down to the minute, and the end starts one minute after that.
  EXPECT_EQ(*w.startTime(), jst(0, 20, 15));
  EXPECT_EQ(*w.endTime(), jst(0, 20, 16));
  EXPECT_EQ(w.minStartTime(), jst(0, 20, 15));
  EXPECT_EQ(w.maxStartTime(), jst(30, 20, 15));
  EXPECT_EQ(w.broadcastTypeNames(), std::vector<std::string>{tr()});
  EXPECT_EQ(w.serviceNames(), (std::vector<std::string>{"011 局", "021 局"}));
  EXPECT_EQ(w.title(), tr() + " 011 局");
  // The end follows the start and is pulled back to the model's longest recording.
  w.setStartTime(jst(0, 21));
  // The old end, 20:16, would lie before the new start, so the end moves to one minute after
  // 21:00.
  EXPECT_EQ(*w.endTime(), jst(0, 21, 1));
  // Noon the next day is 14.5 hours after the 21:30 start set next. The check needs the model's
  // longest recording to be no longer than that, or nothing would be pulled back.
  w.setEndTime(jst(1, 12));
  w.setStartTime(jst(0, 21, 30));
  const double longest = mirsk::ProductNameManager::sharedInstance().maxRecordMinutes() * 60.0;
  EXPECT_EQ(*w.endTime() - jst(0, 21, 30), longest);
  EXPECT_EQ(w.maxEndTime() - jst(0, 21, 30), longest);
  // Moving the start to a Wednesday starts the repetition afresh: one week on Wednesday.
  w.setRepeatOn(true);
  // Friday and the unlimited count are set only so that the move of the start has something to
  // discard.
  w.setReserveOn(5, true);
  w.setSelectedRepeatWeekIndex(0);
  w.setStartTime(jst(2, 21));
  EXPECT_EQ(w.reservationDay(), 8);
  EXPECT_EQ(w.repeatWeekCount(), 1);
  EXPECT_TRUE(w.canChangeReserveOn(1));
  EXPECT_FALSE(w.canChangeReserveOn(3));
  // Whole seconds of length; the selected service's ids.
  w.setSelectedServiceIndex(1);
  // The fraction is dropped, not rounded: 90.9 seconds are stored as 90.
  w.setEndTime(jst(2, 21) + 90.9);
  quarn::Dictionary d = w.newReservationItem()->info();
  EXPECT_EQ(number(d, "duration"), 90);
  EXPECT_EQ(number(d, "serviceId"), 0x0408);
  EXPECT_EQ(number(d, "repeatCount"), 1);
  EXPECT_EQ(number(d, "repeatWeekDay"), 8);
  ASSERT_TRUE(w.storeReservation());
  EXPECT_EQ(number(stored(), "type"), 1);

  // A tuner box or the local tuner reserves a year ahead.
  pair("NTX-B900T");
  EXPECT_EQ(TimeReservationWindowController(nullptr).maxStartTime(), jst(365, 20, 15));
  mirsk::ProductNameManager::resetSharedInstance();

  // An edited reservation whose channel is no longer ticked moves to the wave's first ticked one.
  channels.front()->setChecked(false);
  TimeReservationWindowController edit(timed("E", jst(3, 10), 600));
  EXPECT_TRUE(edit.isEdit());
  // With the first channel unticked the list has one service left, so index 0 now yields the id
  // that index 1 gave above.
  EXPECT_EQ(edit.selectedServiceIndex(), 0);
  EXPECT_EQ(number(edit.newReservationItem()->info(), "serviceId"), 0x0408);

  // Nothing watched and nothing ticked: no service and no wave.
  for (const auto& c : channels) c->setChecked(false);
  quarn::Dictionary plain = TimeReservationWindowController::reservationItemWithCurrentViewing()->info();
  EXPECT_EQ(number(plain, "serviceId"), 0);
  EXPECT_EQ(number(plain, "broadcastWave"), 0);
  EXPECT_TRUE(TimeReservationWindowController(nullptr).selectableBroadcastTypes().empty());
}

TEST_F(Windows, TheLabelLimit) {
  ProgramReservationWindowController w(reservation_test::programme(jst(0, 21), 3600, 100, "番組"));
  std::string label;
  // Each of these characters is one UTF-16 unit, so the label is exactly at the limit of 40 and
  // must be accepted unchanged.
  for (int i = 0; i < 40; ++i) label += "あ";
  w.setLabelString(label);
  w.labelTextDidChange("reservationLabel");
  EXPECT_EQ(w.labelString(), label);
  w.setLabelString(label + "い");
  w.labelTextDidChange("another field");  // only the label field counts
  EXPECT_EQ(w.labelString(), label + "い");
  w.labelTextDidChange("reservationLabel");
  EXPECT_EQ(w.labelString(), label);
  // A character outside the basic plane takes two of the forty.
  std::string wide;
  // Twenty of these make 40 units, and the added x is the 41st.
  for (int i = 0; i < 20; ++i) wide += "\U0001F4FA";
  w.setLabelString(wide + "x");
  w.labelTextDidChange("reservationLabel");
  // The text goes back to the last accepted label and is not cut to fit; a cut would have left the
  // twenty wide characters.
  EXPECT_EQ(w.labelString(), label);
  w.setLabelString("short");
  w.labelTextDidChange("reservationLabel");
  EXPECT_EQ(w.newReservationItem()->label(), "short");
}

TEST_F(Windows, ThePreviewMarksOverlapsOnOneTunerOnly) {
  // It runs from 21:30 to 22:00, inside the daily reservation's Wednesday hour from 21:00 to
  // 22:00.
  load({timed("X", jst(2, 21, 30), 1800)});  // Wednesday 21:30
  ReservationItemRef daily = item({{"type", 1}, {"startTime", quarn::Date{jst(0, 21)}}, {"duration", 3600},
                                   {"repeatCount", 0}, {"repeatWeekDay", 127}});
  TimeReservationWindowController t(daily);
  t.setRepeatOn(true);
  for (int d = 0; d < 7; ++d) t.setReserveOn(d, true);
  t.setSelectedRepeatWeekIndex(0);
  std::vector<bool> marks;
  for (const auto& s : t.scheduledReservations()) marks.push_back(s.isDuplicated);
  // The unlimited daily repetition is previewed from Monday the 14th to Monday the 21st, both
  // included, so Wednesday the 16th is index 2.
  ASSERT_EQ(marks.size(), 8u);
  EXPECT_EQ(marks, (std::vector<bool>{false, false, true, false, false, false, false, false}));
  EXPECT_EQ(t.scheduledReservations()[2].scheduleString, "2026/12/16(水) 21:00 〜 22:00");
  // The same overlap gives no mark once this model is paired.
  pair("NTX-B900T");
  t.setSelectedRepeatWeekIndex(0);
  for (const auto& s : t.scheduledReservations()) EXPECT_FALSE(s.isDuplicated);
}

TEST_F(Windows, TheStoreCommandsAnswers) {
  tuner.storageState = 0;
  TimeReservationWindowController w(nullptr);
  w.setView(&view);
  EXPECT_FALSE(w.storeReservation());
  // A storage state of 0 is answered with the text for error 3, and the window stays open.
  EXPECT_EQ(view.alerts, std::vector<std::string>{mirsk::ReservationWindowController::reservationErrorString(3)});
  EXPECT_FALSE(view.alerts[0].empty());
  EXPECT_EQ(view.closed, 0);
  tuner.storageState = 2;
  // The storage is now fine but the tuner itself refuses, which brings the general message and
  // adds nothing to the manager.
  tuner.refuse = true;
  EXPECT_FALSE(w.storeReservation());
  EXPECT_EQ(view.alerts.back(), mirsk::localizedString("RS-EA-xxx"));
  EXPECT_EQ(manager().count(), 0u);
  tuner.refuse = false;
  // The same controller stores successfully after two refusals, so a failed attempt must leave its
  // input usable.
  EXPECT_TRUE(w.storeReservation());
  EXPECT_EQ(view.closed, 1);
  EXPECT_EQ(mirsk::ReservationWindowController::reservationErrorString(0), "");
  // Code 0 and a code without a text both give an empty string, not a placeholder.
  EXPECT_EQ(mirsk::ReservationWindowController::reservationErrorString(12), "");
}

TEST_F(Windows, TheLayoutHeights) {
  ProgramReservationWindowController w(reservation_test::programme(jst(0, 21), 3600, 100, "番組"));
  mirsk::ReservationWindowController::LayoutDefaults d;
  d.window = {100, 200, 480, 600};
  d.errorY = 540, d.baseY = 300, d.repeatY = 80, d.limitedY = 80;
  d.repeatHeight = 190, d.errorHeight = 50;
  w.recordLayoutDefaults(d);
  auto layout = w.updateLayout(d.window);
  // The layout is optional and is dereferenced from here on, so the test has to stop if it is
  // empty.
  ASSERT_TRUE(layout);
  // With repetition off and no error, 160 and 50 come off the height, leaving 390. To keep the top
  // edge at 800, y moves from 200 to 410.
  EXPECT_EQ(layout->window.height, 600 - 160 - 50);
  EXPECT_EQ(layout->window.y + layout->window.height, 800);  // the top edge stays
  EXPECT_EQ(layout->baseY, 140);
  EXPECT_EQ(layout->limitedY, 80);
  w.setRepeatOn(true);
  // The shrunken frame is passed in, not the defaults. Heights must come from the recorded
  // defaults, or the changes would pile up from call to call: 600 - 50 gives 550 again, and baseY
  // returns to 300.
  layout = w.updateLayout(layout->window);
  EXPECT_EQ(layout->window.height, 550);
  EXPECT_EQ(layout->window.y + layout->window.height, 800);
  EXPECT_EQ(layout->baseY, 300);
}

}  // namespace
