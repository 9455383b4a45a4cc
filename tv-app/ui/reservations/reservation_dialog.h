// The reservation windows' Qt view: one QDialog over a window controller
// (reservation_window_controller.h). It binds the controller's fields to its widgets, forwards
// the user's input to the controller's setters, redraws when the controller changes, shows a
// refusal as a window-modal alert and lays itself out by the controller's layout rules.
//
// Widgets by objectName: the sections "errorView", "baseSettingView", "repeatSettingView" and
// "limitedRepeatSettingView"; "titleLabel", "previousErrorLabel", "errorCountLabel"; the
// programme window's "dateLabel", "serviceLabel", "genreLabel" and "timeMigration"; the time
// window's "broadcastTypePopUp", "servicePopUp", "startTimePicker" and "endTimePicker"
// (QDateTimeEdit in Japan time); "reservationLabel", "protect", "repeatOn", "reserveOnSunday" ...
// "reserveOnSaturday", "repeatWeekCountPopUp", "repeatTypePopUp"; the previews "tableView"
// (weekday mode) and "scheduleTableView" (type mode) with the columns whose header carries
// the identifier "scheduleColumn" or "duplicationColumn" under Qt::UserRole; the buttons
// "setReservation" and "cancel"; the alert "reservationAlert".
#pragma once

#include <QDialog>
#include <memory>

#include "tv-app/ui/reservations/reservation_window_controller.h"

class QCheckBox;
class QComboBox;
class QDateTimeEdit;
class QLabel;
class QLineEdit;
class QPushButton;
class QStandardItemModel;
class QTableView;

namespace mirsk {

class ReservationDialog : public QDialog, public ReservationWindowView {
 public:
  explicit ReservationDialog(std::unique_ptr<ReservationWindowController> controller, QWidget* parent = nullptr);
  ~ReservationDialog() override;

  ReservationWindowController& controller() { return *controller_; }

  void showAlert(const std::string& message) override;
  void close() override;

  // The image of a duplicated preview entry ("ic_chofuku").
  static QPixmap duplicationImage();
  // The picker's value of a moment (its Japan time shown as it stands) and back.
  static QDateTime pickerDateTime(double utc_seconds);
  static double pickerSeconds(const QDateTime& value);

 private:
  void build();
  void refresh();
  void fillPreview(QStandardItemModel* model);
  void applyLayout();

  std::unique_ptr<ReservationWindowController> controller_;
  ProgramReservationWindowController* program_ = nullptr;
  TimeReservationWindowController* time_ = nullptr;
  bool built_ = false;
  bool storing_ = false;

  QWidget *errorView_ = nullptr, *baseView_ = nullptr, *repeatView_ = nullptr, *limitedView_ = nullptr;
  QLabel *title_ = nullptr, *previousError_ = nullptr, *errorCount_ = nullptr;
  QLabel *date_ = nullptr, *service_ = nullptr, *genre_ = nullptr;
  QCheckBox* timeMigration_ = nullptr;
  QComboBox *waves_ = nullptr, *services_ = nullptr;
  QDateTimeEdit *start_ = nullptr, *end_ = nullptr;
  QLineEdit* label_ = nullptr;
  QCheckBox *protect_ = nullptr, *repeatOn_ = nullptr;
  QCheckBox* days_[7] = {};
  QComboBox *weeks_ = nullptr, *types_ = nullptr;
  QTableView *table_ = nullptr, *scheduleTable_ = nullptr;
  QStandardItemModel *tableModel_ = nullptr, *scheduleModel_ = nullptr;
  QPushButton *store_ = nullptr, *cancel_ = nullptr;
};

// The windows, made but not shown (tests and the UI probe drive them).
std::unique_ptr<ReservationDialog> makeProgramReservationDialog(const EPGItemRef& programme);
// A reservation to edit, or null for a new time reservation.
std::unique_ptr<ReservationDialog> makeTimeReservationDialog(const ReservationItemRef& reservation);
std::unique_ptr<ReservationDialog> makeReservationDialog(const ReservationItemRef& reservation);

}  // namespace mirsk
