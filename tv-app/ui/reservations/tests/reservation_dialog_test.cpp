// The reservation windows as Qt dialogs, offscreen, driven with QTest against a fake tuner: what
// a new window shows, what the controls store, the refusal alert, the pickers in Japan time
// under a host zone far from Japan's, the label limit and the red rows of the preview.
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDateTimeEdit>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QStandardItemModel>
#include <QTableView>
#include <QTest>
#include <stdlib.h>
#include <time.h>

#include "tv-app/model/channel_list.h"
#include "tv-app/remote/product_name_manager.h"
#include "tv-app/shell/alerts.h"
#include "tv-app/ui/reservations/reservation_dialog.h"
#include "tv-app/model/tests/reservation_fixture.h"

namespace {

using namespace reservation_test;
using mirsk::ReservationDialog;
using mirsk::ReservationItems;

// QApplication keeps a reference to argc and uses argv for its whole life, so these are static.
// The object is created on the first call and never deleted, which leaves one application for all
// the tests in the process.
QApplication& app() {
  static int argc = 1;
  static char name[] = "tv_reservation_windows_test";
  static char* argv[] = {name, nullptr};
  // Qt reads the platform name when the application is constructed, so this must be set before the
  // static below is initialised.
  setenv("QT_QPA_PLATFORM", "offscreen", 1);
  // A host zone far from Japan's: the pickers and the preview must not follow it.
  setenv("TZ", "America/New_York", 1);
  // Makes the C library take up the new TZ value at once.
  tzset();
  static QApplication* a = new QApplication(argc, argv);
  return *a;
}

// Adds Qt and a fixed clock to the shared fixture. The application has to exist before a test
// builds its first widget.
class Dialogs : public Reservations {
 protected:
  void SetUp() override {
    app();
    Reservations::SetUp();
    // The 42 seconds are there on purpose: the pickers must show 20:15:00, which proves that the
    // current time is cut to the minute.
    mirsk::ReservationWindowController::setNowForTesting([] { return jst(0, 20, 15, 42); });  // a Monday
  }
  void TearDown() override {
    // Events still queued by the closed windows run first, while the fixed clock and the fake
    // tuner are still in place.
    QApplication::processEvents();
    mirsk::ReservationWindowController::setNowForTesting({});
    Reservations::TearDown();
  }
  template <typename W>
  static W* child(QWidget* dialog, const char* name) {
    // A lookup that fails is reported and returns null. ASSERT can't be used in a function that
    // returns a value, so callers that go on to use the pointer have to check it, as click and
    // choose do.
    W* w = dialog->findChild<W*>(name);
    EXPECT_TRUE(w) << name;
    return w;
  }
  static void click(QWidget* dialog, const char* name) {
    QAbstractButton* b = child<QAbstractButton>(dialog, name);
    // A click on a disabled button is silently ignored, so that is reported here. The ASSERT
    // leaves only this helper; the test itself carries on.
    ASSERT_TRUE(b && b->isEnabled()) << name;
    // The click lands near the left edge, on a check box's indicator. The centre of a wide check
    // box can lie beyond its text, where a click has no effect.
    QTest::mouseClick(b, Qt::LeftButton, {}, QPoint(8, b->height() / 2));
  }
  static void choose(QWidget* dialog, const char* name, int index) {
    QComboBox* c = child<QComboBox>(dialog, name);
    ASSERT_TRUE(c);
    // Qt signals a change only when the index differs from the current one, so choosing the entry
    // already shown triggers nothing.
    c->setCurrentIndex(index);
  }
  static int64_t number(const quarn::Dictionary& d, const char* key) {
    auto it = d.find(key);
    // A missing key gives -1, which keeps it apart from a stored 0, the value for unlimited
    // repetition.
    return it == d.end() ? -1 : it->second.to_integer();
  }
  quarn::Dictionary stored() {
    const ReservationItems list = manager().reservationItems();
    // The newest reservation is taken to be the last in the list. With nothing stored the result
    // is an empty dictionary, and number() then returns -1 for it.
    return list.empty() ? quarn::Dictionary{} : list.back()->info();
  }
  static mirsk::EPGItemRef monday() { return programme(jst(0, 21), 3600, 100, "月曜ドラマ劇場"); }
};

TEST_F(Dialogs, ANewProgrammeWindowAndWhatItsControlsStore) {
  auto dialog = mirsk::makeProgramReservationDialog(monday());
  dialog->show();
  EXPECT_EQ(dialog->objectName(), "ProgramReservationWindowController");
  EXPECT_TRUE(child<QCheckBox>(dialog.get(), "timeMigration")->isChecked());
  EXPECT_FALSE(child<QCheckBox>(dialog.get(), "repeatOn")->isChecked());
  EXPECT_FALSE(child<QCheckBox>(dialog.get(), "protect")->isChecked());
  EXPECT_TRUE(child<QLineEdit>(dialog.get(), "reservationLabel")->text().isEmpty());
  EXPECT_EQ(child<QLabel>(dialog.get(), "dateLabel")->text().toStdString(), "2026/12/14(月) 21:00 〜 22:00");
  // Weekday mode: Monday and Wednesday for three weeks.
  click(dialog.get(), "repeatOn");
  // The start day's box is not to be changed, and unticking it does nothing.
  QCheckBox* startDay = child<QCheckBox>(dialog.get(), "reserveOnMonday");
  EXPECT_FALSE(startDay->isEnabled());
  // Disabling a box blocks the user but not setChecked, so this call does reach the window's own
  // handling, which has to put the tick back.
  startDay->setChecked(false);
  EXPECT_TRUE(startDay->isChecked());
  EXPECT_EQ(dialog->controller().reservationDay(), 2);
  click(dialog.get(), "reserveOnWednesday");
  choose(dialog.get(), "repeatWeekCountPopUp", 3);
  click(dialog.get(), "setReservation");
  EXPECT_EQ(dialog->result(), QDialog::Accepted);
  quarn::Dictionary d = stored();
  // Two days a week for three weeks make 6 recordings. The mask has one bit per weekday with
  // Sunday as 1, so Monday 2 plus Wednesday 8 is 10.
  EXPECT_EQ(number(d, "repeatCount"), 6);
  EXPECT_EQ(number(d, "repeatWeekDay"), 10);
  EXPECT_EQ(number(d, "timeMigration"), 1);

  // Repetition off stores one recording on the start day; unlimited stores 0.
  struct Case {
    bool repeat;
    int weeks;
    // In the first case repetition is switched on, Wednesday ticked and repetition switched off
    // again, so Wednesday's bit must go and only Monday's 2 remain. In the second, week entry 0
    // means no end.
    int64_t count, mask;
  } cases[] = {{false, 1, 1, 2}, {true, 0, 0, 10}};
  for (const Case& c : cases) {
    // Each round reserves the same programme, so the previous reservation is removed first;
    // otherwise the two would share a time and stored() could return the older one.
    manager().setReservationItems(std::nullopt);
    auto w = mirsk::makeProgramReservationDialog(monday());
    w->show();
    click(w.get(), "repeatOn");
    click(w.get(), "reserveOnWednesday");
    choose(w.get(), "repeatWeekCountPopUp", c.weeks);
    if (!c.repeat) click(w.get(), "repeatOn");
    click(w.get(), "setReservation");
    EXPECT_EQ(number(stored(), "repeatCount"), c.count) << c.repeat;
    EXPECT_EQ(number(stored(), "repeatWeekDay"), c.mask) << c.repeat;
  }
}

TEST_F(Dialogs, TypeModeStoresTheTypesMask) {
  // The model has to be set before the window is made, since it decides which of the two repeat
  // views is shown.
  pair("NTX-D602");
  auto dialog = mirsk::makeProgramReservationDialog(monday());
  dialog->show();
  EXPECT_FALSE(child<QWidget>(dialog.get(), "repeatSettingView")->isVisible());
  // isVisible is true only when the parents are shown as well, which is why show() comes before
  // these checks.
  EXPECT_TRUE(child<QWidget>(dialog.get(), "limitedRepeatSettingView")->isVisible());
  QComboBox* types = child<QComboBox>(dialog.get(), "repeatTypePopUp");
  ASSERT_EQ(types->count(), 5);
  EXPECT_EQ(types->itemText(3).toStdString(), mirsk::localizedString("Repeat_MonToFri"));
  choose(dialog.get(), "repeatTypePopUp", 3);
  click(dialog.get(), "setReservation");
  // Monday to Friday is 2 + 4 + 8 + 16 + 32 = 62. This mode has no week count, so the stored count
  // is 0, without an end.
  EXPECT_EQ(number(stored(), "repeatWeekDay"), 62);
  EXPECT_EQ(number(stored(), "repeatCount"), 0);
}

TEST_F(Dialogs, ARefusalShowsAWindowModalAlertAndTheWindowStays) {
  tuner.storageState = 0;
  auto dialog = mirsk::makeTimeReservationDialog(nullptr);
  dialog->show();
  click(dialog.get(), "setReservation");
  // The alert can be looked up here only because the click has returned: it is opened without
  // waiting for an answer. A blocking alert would hold the test inside the click.
  QMessageBox* alert = dialog->findChild<QMessageBox*>("reservationAlert");
  ASSERT_TRUE(alert);
  EXPECT_EQ(alert->windowModality(), Qt::WindowModal);
  EXPECT_EQ(alert->text().toStdString(), mirsk::localizedString("RS-EA-002"));
  EXPECT_TRUE(dialog->isVisible());
  EXPECT_EQ(manager().count(), 0u);
  alert->button(QMessageBox::Ok)->click();
  QApplication::processEvents();
  EXPECT_TRUE(dialog->isVisible());
  // The same window is used for a second attempt, which shows that a refusal leaves nothing behind
  // that stops a later success.
  tuner.storageState = 2;
  click(dialog.get(), "setReservation");
  EXPECT_FALSE(dialog->isVisible());
  EXPECT_EQ(manager().count(), 1u);
}

TEST_F(Dialogs, TimeWindowPickersInJapanTimeAndTheLabelLimit) {
  const mirsk::ChannelArray channels = *mirsk::ChannelList::sharedInstance().channels();
  // The service list offers the checked channels, so they are ticked before the window is built.
  for (const auto& c : channels) c->setChecked(true);
  auto dialog = mirsk::makeTimeReservationDialog(nullptr);
  dialog->show();
  EXPECT_EQ(dialog->objectName(), "TimeReservationWindowController");
  QDateTimeEdit* start = child<QDateTimeEdit>(dialog.get(), "startTimePicker");
  QDateTimeEdit* end = child<QDateTimeEdit>(dialog.get(), "endTimePicker");
  EXPECT_EQ(start->dateTime().toString("yyyy/MM/dd HH:mm:ss").toStdString(), "2026/12/14 20:15:00");
  EXPECT_EQ(end->dateTime().toString("yyyy/MM/dd HH:mm:ss").toStdString(), "2026/12/14 20:16:00");
  EXPECT_EQ(start->minimumDateTime().toString("yyyy/MM/dd HH:mm").toStdString(), "2026/12/14 20:15");
  EXPECT_EQ(start->maximumDateTime().toString("yyyy/MM/dd HH:mm").toStdString(), "2027/01/13 20:15");
  // The start picker enforces its range; the end follows the start.
  start->setDateTime(ReservationDialog::pickerDateTime(jst(-1, 9)));
  // The day before lies under the minimum, so the picker falls back to 20:15, the earliest time
  // allowed.
  EXPECT_EQ(start->dateTime().toString("HH:mm").toStdString(), "20:15");
  start->setDateTime(ReservationDialog::pickerDateTime(jst(1, 7, 30)));
  EXPECT_EQ(end->dateTime().toString("yyyy/MM/dd HH:mm").toStdString(), "2026/12/15 07:31");
  // The end is pulled back to the longest recording.
  const double longest = mirsk::ProductNameManager::sharedInstance().maxRecordMinutes() * 60.0;
  end->setDateTime(ReservationDialog::pickerDateTime(jst(3, 7, 30)));
  // The end was set two days after the start, beyond the longest recording, so it becomes start
  // plus that length. The comparison is made in UTC seconds, so the host's zone would show up as
  // an error of several hours.
  EXPECT_EQ(ReservationDialog::pickerSeconds(end->dateTime()), jst(1, 7, 30) + longest);
  choose(dialog.get(), "servicePopUp", 1);
  EXPECT_EQ(child<QLabel>(dialog.get(), "titleLabel")->text().toStdString(), mirsk::localizedString("TR") + " 021 局");

  // A 41st character is undone.
  QLineEdit* label = child<QLineEdit>(dialog.get(), "reservationLabel");
  QTest::keyClicks(label, QString(40, QChar('a')));
  EXPECT_EQ(label->text().size(), 40);
  QTest::keyClicks(label, "b");
  EXPECT_EQ(label->text(), QString(40, QChar('a')));
  click(dialog.get(), "setReservation");
  quarn::Dictionary d = stored();
  EXPECT_EQ(number(d, "serviceId"), 0x0408);
  EXPECT_EQ(d.at("startTime").date()->seconds, jst(1, 7, 30));
  EXPECT_EQ(number(d, "duration"), static_cast<int64_t>(longest));
  EXPECT_EQ(*d.at("label").string(), std::string(40, 'a'));
}

// The share of a row's ink (pixels darker than the background) that is red-dominant.
struct Ink {
  int pixels = 0, red = 0;
};
Ink inkOf(const QImage& image, const QRect& rect) {
  Ink ink;
  for (int y = rect.top(); y <= rect.bottom(); ++y)
    for (int x = rect.left(); x <= rect.right(); ++x) {
      const QColor c = image.pixelColor(x, y);
      // White sums to 765 and is skipped along with the faint edges of smoothed letters. Pure red
      // sums to 255 and counts as ink.
      if (c.red() + c.green() + c.blue() > 600) continue;
      ++ink.pixels;
      // Black and grey have red equal to green and so never pass, while (200, 20, 20) does, since
      // 200 > 40.
      if (c.red() > 2 * c.green()) ++ink.red;
    }
  return ink;
}

TEST_F(Dialogs, ThePreviewsDuplicatedRowIsRed) {
  load({timed("X", jst(2, 21, 30), 1800)});  // Wednesday 21:30
  // Every day from 21:00 to 22:00 without an end. Rows count from Monday, so row 2 is Wednesday,
  // where the 21:30 reservation overlaps.
  auto daily = item({{"object_id", "D"}, {"type", 1}, {"startTime", quarn::Date{jst(0, 21)}}, {"duration", 3600},
                     {"repeatCount", 0}, {"repeatWeekDay", 127}});
  auto dialog = mirsk::makeReservationDialog(daily);
  dialog->show();
  QTableView* table = child<QTableView>(dialog.get(), "tableView");
  auto* model = qobject_cast<QStandardItemModel*>(table->model());
  ASSERT_TRUE(model);
  ASSERT_EQ(model->rowCount(), 8);
  EXPECT_EQ(model->horizontalHeaderItem(0)->data(Qt::UserRole).toString(), "scheduleColumn");
  EXPECT_EQ(model->horizontalHeaderItem(1)->data(Qt::UserRole).toString(), "duplicationColumn");
  EXPECT_FALSE(model->item(2, 1)->icon().isNull());
  EXPECT_TRUE(model->item(1, 1)->icon().isNull());
  table->resizeColumnsToContents();
  QApplication::processEvents();
  // The viewport is grabbed, not the whole table, because visualRect gives its rectangles in
  // viewport coordinates.
  const QImage image = table->viewport()->grab().toImage();
  for (int row : {1, 2, 3}) {
    const QRect cell = table->visualRect(model->index(row, 0));
    const Ink ink = inkOf(image, cell);
    // A row without any text would pass the test for no red, so enough ink is required first.
    ASSERT_GT(ink.pixels, 20) << row;
    if (row == 2)
      EXPECT_GT(ink.red * 2, ink.pixels) << "duplicated row " << row;
    else
      EXPECT_EQ(ink.red, 0) << "row " << row;
  }
}

}  // namespace
