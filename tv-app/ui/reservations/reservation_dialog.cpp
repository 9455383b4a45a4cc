// The reservation windows in Qt: the sections, the bindings to the controller, the preview
// tables, the refusal alert, the layout and the modal runners.
#include "tv-app/ui/reservations/reservation_dialog.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDateTimeEdit>
#include <QFormLayout>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPainter>
#include <QPushButton>
#include <QScreen>
#include <QStandardItemModel>
#include <QTableView>
#include <QVBoxLayout>

#include "platform/ui/window_identity.h"
#include "tv-app/remote/product_name_manager.h"
#include "tv-app/shell/alerts.h"
#include "tv-app/shell/reservation_windows.h"

namespace mirsk {

namespace {

// Sizes in pixels. The error, base and repeat sections stack to 44 + 176 + 232 = 452, the dialog's
// initial height; the weekday and type sections share kRepeatHeight because they take the same
// place.
constexpr int kWidth = 480;
constexpr int kErrorHeight = 44;
constexpr int kBaseHeight = 176;
constexpr int kRepeatHeight = 232;
constexpr int kHeaderHeight = 30;  // what stays of the repeat view while repetition is off
constexpr int64_t kJapanOffset = 9 * 3600;
// The family the caption font loader registers; Qt falls back to a system font without it.
constexpr const char* kBroadcastFontFamily = "TAVREL_RGothic-Regular";
// These go into object names such as "reserveOnSunday" and are not shown, so they stay
// untranslated.
const char* const kDayNames[7] = {"Sunday", "Monday", "Tuesday", "Wednesday", "Thursday", "Friday", "Saturday"};
// The weekdays' short names are the date formatter's ("WeekdayShort0" is Sunday).

QString text(const std::string& key) { return QString::fromStdString(localizedString(key)); }
// For text that is ready to show; text() above looks its argument up as a localisation key first.
QString qs(const std::string& s) { return QString::fromStdString(s); }

// Setting a model does not hand it to the view, so the caller gives the model a parent of its own.
QTableView* previewTable(const char* name, QStandardItemModel* model, QWidget* parent) {
  auto* table = new QTableView(parent);
  table->setObjectName(name);
  table->setModel(model);
  table->verticalHeader()->hide();
  table->horizontalHeader()->hide();
  table->setSelectionMode(QAbstractItemView::NoSelection);
  table->setEditTriggers(QAbstractItemView::NoEditTriggers);
  table->setShowGrid(false);
  return table;
}

// The header items carry column ids under UserRole and no visible text; previewTable hides the
// headers.
QStandardItemModel* previewModel(QObject* parent) {
  auto* model = new QStandardItemModel(0, 2, parent);
  const char* const ids[2] = {"scheduleColumn", "duplicationColumn"};
  for (int c = 0; c < 2; ++c) {
    auto* header = new QStandardItem();
    header->setData(QString(ids[c]), Qt::UserRole);
    model->setHorizontalHeaderItem(c, header);
  }
  return model;
}

// Runs f with the widget's signals blocked, so that values written from the controller are not
// sent back to it as user edits. The earlier blocking state is restored rather than cleared, which
// lets calls nest.
template <typename W>
void quietly(W* w, const std::function<void()>& f) {
  const bool was = w->blockSignals(true);
  f();
  w->blockSignals(was);
}

}  // namespace

QPixmap ReservationDialog::duplicationImage() {
  QPixmap p(16, 16);
  // A new pixmap starts with undefined content, so it is cleared before the badge is painted.
  p.fill(Qt::transparent);
  QPainter painter(&p);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setBrush(QColor(220, 40, 40));
  painter.setPen(Qt::NoPen);
  painter.drawRoundedRect(QRectF(1, 1, 14, 14), 3, 3);
  painter.setPen(Qt::white);
  QFont f = painter.font();
  f.setPixelSize(11);
  f.setBold(true);
  painter.setFont(f);
  painter.drawText(QRectF(1, 1, 14, 14), Qt::AlignCenter, "!");
  return p;
}

// Moment 0 shows as 1970-01-01 09:00. Fractions below a millisecond are dropped.
QDateTime ReservationDialog::pickerDateTime(double utc_seconds) {
  // The picker shows Japan time whatever the host's zone: the moment moved by nine hours in UTC.
  return QDateTime::fromMSecsSinceEpoch(static_cast<qint64>(utc_seconds * 1000) + kJapanOffset * 1000, Qt::UTC);
}

// The inverse of pickerDateTime: 09:00 on 1970-01-01 in the picker gives 0. It holds for values in
// UTC, which build() sets on both pickers.
double ReservationDialog::pickerSeconds(const QDateTime& value) {
  return static_cast<double>(value.toMSecsSinceEpoch()) / 1000.0 - static_cast<double>(kJapanOffset);
}

ReservationDialog::ReservationDialog(std::unique_ptr<ReservationWindowController> controller, QWidget* parent)
    : QDialog(parent), controller_(std::move(controller)) {
  // The controller must be one of these two kinds. Code below tests program_ alone and uses time_
  // whenever program_ is null.
  program_ = dynamic_cast<ProgramReservationWindowController*>(controller_.get());
  time_ = dynamic_cast<TimeReservationWindowController*>(controller_.get());
  quarn::ui::setWindowIdentity(this, program_ ? "ProgramReservationWindowController" : "TimeReservationWindowController");
  setWindowTitle(text(program_ ? "ProgramReservationWindowTitle" : "TimeReservationWindowTitle"));
  controller_->setView(this);
  build();
  // Hooked up after build(), because refresh() writes to widgets that build() creates; built_
  // guards the same condition inside refresh().
  controller_->changed = [this] { refresh(); };
  built_ = true;
  refresh();
  // The default frame and origins, measured from the bottom-left as the layout rules take them.
  const int content = kErrorHeight + kBaseHeight + kRepeatHeight;
  ReservationWindowController::LayoutDefaults d;
  d.window = quarn::ui::Rect{0, 0, double(kWidth), double(content)};
  // With a height of 452 the error section starts at 408, the base section at 232 and both repeat
  // sections at 0; these are bottom edges.
  d.errorY = content - kErrorHeight;
  d.baseY = content - kErrorHeight - kBaseHeight;
  d.repeatY = 0;
  d.limitedY = 0;
  d.repeatHeight = kRepeatHeight;
  d.errorHeight = kErrorHeight;
  controller_->recordLayoutDefaults(d);
  resize(kWidth, content);
  // The layout is applied once more now that the controller has the defaults; applyLayout()
  // returns early as long as it reports them unread.
  applyLayout();
}

// The controller is destroyed after this body has run. Clearing the callback and the view first
// keeps it from reaching a dialog that is already being torn down.
ReservationDialog::~ReservationDialog() {
  controller_->changed = nullptr;
  controller_->setView(nullptr);
}

// Creates the widgets and connections once; values, enabled states and the preview rows are left
// to refresh(). The member pointers of the kind not in use get no widget, so later code must
// branch on program_ before touching them.
void ReservationDialog::build() {
  errorView_ = new QWidget(this);
  errorView_->setObjectName("errorView");
  auto* errors = new QVBoxLayout(errorView_);
  errors->setContentsMargins(12, 4, 12, 4);
  previousError_ = new QLabel(errorView_);
  previousError_->setObjectName("previousErrorLabel");
  errorCount_ = new QLabel(errorView_);
  errorCount_->setObjectName("errorCountLabel");
  for (QLabel* l : {previousError_, errorCount_}) {
    l->setStyleSheet("color: #c00000");
    errors->addWidget(l);
  }

  baseView_ = new QWidget(this);
  baseView_->setObjectName("baseSettingView");
  auto* base = new QFormLayout(baseView_);
  base->setContentsMargins(12, 6, 12, 6);
  title_ = new QLabel(baseView_);
  title_->setObjectName("titleLabel");
  QFont broadcast(kBroadcastFontFamily);
  broadcast.setPixelSize(16);
  title_->setFont(broadcast);
  base->addRow(title_);
  if (program_) {
    date_ = new QLabel(baseView_);
    date_->setObjectName("dateLabel");
    service_ = new QLabel(baseView_);
    service_->setObjectName("serviceLabel");
    genre_ = new QLabel(baseView_);
    genre_->setObjectName("genreLabel");
    base->addRow(date_);
    base->addRow(service_);
    base->addRow(genre_);
    // Created here but placed in the options row further down, beside the label and the protection
    // box.
    timeMigration_ = new QCheckBox(text("FollowProgram"), baseView_);
    timeMigration_->setObjectName("timeMigration");
    connect(timeMigration_, &QCheckBox::toggled, this, [this](bool v) { program_->setTimeMigration(v); });
  } else {
    auto* row = new QHBoxLayout();
    waves_ = new QComboBox(baseView_);
    waves_->setObjectName("broadcastTypePopUp");
    waves_->setSizeAdjustPolicy(QComboBox::AdjustToContents);
    services_ = new QComboBox(baseView_);
    services_->setObjectName("servicePopUp");
    row->addWidget(waves_);
    row->addWidget(services_, 1);
    base->addRow(row);
    start_ = new QDateTimeEdit(baseView_);
    start_->setObjectName("startTimePicker");
    end_ = new QDateTimeEdit(baseView_);
    end_->setObjectName("endTimePicker");
    for (QDateTimeEdit* e : {start_, end_}) {
      // The pickers must work in UTC, as pickerDateTime has already added the nine hours; in local
      // time the host's offset would come on top.
      e->setTimeSpec(Qt::UTC);
      e->setDisplayFormat("yyyy/MM/dd HH:mm");
    }
    auto* times = new QHBoxLayout();
    times->addWidget(start_);
    times->addWidget(new QLabel(text("~"), baseView_));
    times->addWidget(end_);
    base->addRow(times);
    connect(waves_, &QComboBox::currentIndexChanged, this, [this](int i) { time_->setSelectedBroadcastTypeIndex(i); });
    connect(services_, &QComboBox::currentIndexChanged, this, [this](int i) { time_->setSelectedServiceIndex(i); });
    connect(start_, &QDateTimeEdit::dateTimeChanged, this,
            [this](const QDateTime& v) { time_->setStartTime(pickerSeconds(v)); });
    connect(end_, &QDateTimeEdit::dateTimeChanged, this,
            [this](const QDateTime& v) { time_->setEndTime(pickerSeconds(v)); });
  }
  auto* options = new QHBoxLayout();
  label_ = new QLineEdit(baseView_);
  label_->setObjectName("reservationLabel");
  label_->setPlaceholderText(text("ReservationLabel"));
  protect_ = new QCheckBox(text("Protect"), baseView_);
  protect_->setObjectName("protect");
  options->addWidget(label_, 1);
  options->addWidget(protect_);
  // Present for programme reservations alone.
  if (timeMigration_) options->addWidget(timeMigration_);
  base->addRow(options);
  // textEdited reports typing but not setText, so refresh() can write the label without blocking
  // signals. The new text is stored before labelTextDidChange is told, which identifies the field
  // by its object name.
  connect(label_, &QLineEdit::textEdited, this, [this](const QString& v) {
    controller_->setLabelString(v.toStdString());
    controller_->labelTextDidChange(label_->objectName().toStdString());
  });
  connect(protect_, &QCheckBox::toggled, this, [this](bool v) { controller_->setProtect(v); });

  // Weekday mode: the header row (repetition and the buttons) stays when repetition is off.
  repeatView_ = new QWidget(this);
  repeatView_->setObjectName("repeatSettingView");
  repeatOn_ = new QCheckBox(text("Repeat"), repeatView_);
  repeatOn_->setObjectName("repeatOn");
  repeatOn_->setGeometry(12, 4, 200, 22);
  connect(repeatOn_, &QCheckBox::toggled, this, [this](bool v) { controller_->setRepeatOn(v); });
  for (int d = 0; d < 7; ++d) {
    days_[d] = new QCheckBox(text("WeekdayShort" + std::to_string(d)), repeatView_);
    days_[d]->setObjectName(QString("reserveOn") + kDayNames[d]);
    // Steps of 54 put the last day at x 336 to 388, inside the width of 480.
    days_[d]->setGeometry(12 + d * 54, kHeaderHeight + 2, 52, 22);
    connect(days_[d], &QCheckBox::toggled, this, [this, d](bool v) { controller_->setReserveOn(d, v); });
  }
  weeks_ = new QComboBox(repeatView_);
  weeks_->setObjectName("repeatWeekCountPopUp");
  // Filled before the signal is connected: adding the first item makes index 0 current, and that
  // change would otherwise reach the controller as a choice.
  for (const std::string& w : controller_->repeatWeekCounts()) weeks_->addItem(qs(w));
  weeks_->setGeometry(12, kHeaderHeight + 28, 140, 24);
  connect(weeks_, &QComboBox::currentIndexChanged, this,
          [this](int i) { controller_->setSelectedRepeatWeekIndex(i); });
  tableModel_ = previewModel(this);
  table_ = previewTable("tableView", tableModel_, repeatView_);
  // Starts at 86 and is 142 high, so it ends at 228, four pixels above the section's lower edge.
  table_->setGeometry(12, kHeaderHeight + 56, kWidth - 24, kRepeatHeight - kHeaderHeight - 60);

  // Type mode.
  limitedView_ = new QWidget(this);
  limitedView_->setObjectName("limitedRepeatSettingView");
  types_ = new QComboBox(limitedView_);
  types_->setObjectName("repeatTypePopUp");
  // Filled before connecting for the same reason as the week counts.
  for (const RepeatTypeObject& t : controller_->repeatTypes()) types_->addItem(qs(t.description()));
  types_->setGeometry(12, kHeaderHeight + 2, 200, 24);
  connect(types_, &QComboBox::currentIndexChanged, this, [this](int i) {
    // The combo box reports -1 when nothing is selected, which must not be used as an index.
    if (i >= 0 && i < static_cast<int>(controller_->repeatTypes().size()))
      controller_->selectRepeatType(controller_->repeatTypes()[i].repeatType);
  });
  scheduleModel_ = previewModel(this);
  scheduleTable_ = previewTable("scheduleTableView", scheduleModel_, limitedView_);
  // Starts higher than the weekday table, at 60 with height 168, and ends at the same 228.
  scheduleTable_->setGeometry(12, kHeaderHeight + 30, kWidth - 24, kRepeatHeight - kHeaderHeight - 34);

  // The buttons belong to the dialog rather than to a section, so they stay when the weekday and
  // type views swap. Being created last, they stack above the header row they overlap.
  cancel_ = new QPushButton(text("Cancel"), this);
  cancel_->setObjectName("cancel");
  store_ = new QPushButton(text("SetReservation"), this);
  store_->setObjectName("setReservation");
  store_->setDefault(true);
  connect(cancel_, &QPushButton::clicked, this, [this] { controller_->cancel(); });
  connect(store_, &QPushButton::clicked, this, [this] {
    // While the flag is set, a call to close() counts as acceptance. If the controller does not
    // close the dialog, for instance after an alert, the flag falls back and the window stays open
    // for another try.
    storing_ = true;
    controller_->storeReservation();
    storing_ = false;
  });
}

void ReservationDialog::fillPreview(QStandardItemModel* model) {
  const std::vector<ScheduledReservation>& entries = controller_->scheduledReservations();
  // Removes the rows but keeps the columns and their header ids, which clear() would discard.
  model->setRowCount(0);
  for (const ScheduledReservation& e : entries) {
    auto* schedule = new QStandardItem(qs(e.scheduleString));
    schedule->setForeground(e.isDuplicated ? QColor(Qt::red) : QColor(Qt::black));
    auto* duplication = new QStandardItem();
    if (e.isDuplicated) duplication->setIcon(QIcon(duplicationImage()));
    // The model takes ownership of both items; a row without a conflict still gets an empty second
    // cell.
    model->appendRow({schedule, duplication});
  }
}

// Copies the controller's whole state into the widgets, whichever part changed. A new widget whose
// change signal leads to the controller should be written through quietly(), or the refresh would
// call back into the controller it is reading.
void ReservationDialog::refresh() {
  if (!built_) return;
  ReservationWindowController& c = *controller_;
  title_->setText(qs(c.title().value_or("")));
  previousError_->setText(qs(c.previousErrorString().value_or("")));
  errorCount_->setText(qs(c.errorCountString().value_or("")));
  if (program_) {
    date_->setText(qs(program_->date()));
    service_->setText(qs(program_->serviceName()));
    genre_->setText(qs(program_->genre().value_or("")));
    quietly(timeMigration_, [&] { timeMigration_->setChecked(program_->timeMigration()); });
    timeMigration_->setEnabled(program_->canEditTimeMigration());
  } else {
    // The list is rebuilt from empty, which moves the current index to -1 and then 0 before the
    // right one is set; blocking keeps those steps from the controller.
    quietly(waves_, [&] {
      waves_->clear();
      for (const std::string& n : time_->broadcastTypeNames()) waves_->addItem(qs(n));
      waves_->setCurrentIndex(static_cast<int>(time_->selectedBroadcastTypeIndex()));
    });
    quietly(services_, [&] {
      services_->clear();
      for (const std::string& n : time_->serviceNames()) services_->addItem(qs(n));
      services_->setCurrentIndex(static_cast<int>(time_->selectedServiceIndex()));
    });
    quietly(start_, [&] {
      // The range goes first, so the time below is judged against the new limits and not the old
      // ones. Changing the range can itself shift the shown time, hence it is inside the block as
      // well.
      start_->setDateTimeRange(pickerDateTime(time_->minStartTime()), pickerDateTime(time_->maxStartTime()));
      // Without a start time the picker keeps what it shows.
      if (time_->startTime()) start_->setDateTime(pickerDateTime(*time_->startTime()));
    });
    quietly(end_, [&] {
      end_->setDateTimeRange(pickerDateTime(time_->minEndTime()), pickerDateTime(time_->maxEndTime()));
      if (time_->endTime()) end_->setDateTime(pickerDateTime(*time_->endTime()));
    });
    for (QWidget* w : {static_cast<QWidget*>(waves_), static_cast<QWidget*>(services_),
                       static_cast<QWidget*>(start_), static_cast<QWidget*>(end_)})
      w->setEnabled(c.canEdit());
  }
  // Written only when different, since setText moves the cursor to the end and would disturb
  // typing in the middle of the label.
  if (label_->text().toStdString() != c.labelString()) label_->setText(qs(c.labelString()));
  label_->setEnabled(c.canEditLabel());
  quietly(protect_, [&] { protect_->setChecked(c.protect()); });
  protect_->setEnabled(c.canEditProtect());
  quietly(repeatOn_, [&] { repeatOn_->setChecked(c.repeatOn()); });
  repeatOn_->setEnabled(c.canEdit());
  for (int d = 0; d < 7; ++d) {
    quietly(days_[d], [&] { days_[d]->setChecked(c.reserveOn(d)); });
    // A day can be changed when the reservation is editable, repetition is on and the controller
    // allows that particular day.
    days_[d]->setEnabled(c.canEdit() && c.repeatOn() && c.canChangeReserveOn(d));
  }
  quietly(weeks_, [&] { weeks_->setCurrentIndex(static_cast<int>(c.selectedRepeatWeekIndex())); });
  weeks_->setEnabled(c.canEdit() && c.repeatOn());
  quietly(types_, [&] {
    // Stays -1 when no listed type matches, which leaves the combo box without a selection.
    int index = -1;
    for (size_t i = 0; i < c.repeatTypes().size(); ++i)
      if (c.selectedRepeatType() == c.repeatTypes()[i].repeatType) index = static_cast<int>(i);
    types_->setCurrentIndex(index);
  });
  types_->setEnabled(c.canEdit());
  // Just the table of the current mode is filled. The other may hold old rows while hidden; the
  // refresh that follows a change of mode fills it.
  fillPreview(c.isRepeatTypeLimited() ? scheduleModel_ : tableModel_);
  store_->setEnabled(c.canEdit());
  // Comes last because a change of mode or repetition may call for another section or window
  // height.
  applyLayout();
}

// Shows the section for the current mode, gives the window's frame to the controller and applies
// the layout it returns. The controller reckons from the bottom-left and Qt from the top-left, so
// positions are flipped on the way in and on the way out.
void ReservationDialog::applyLayout() {
  if (!controller_->viewDefaultPositionRead()) return;
  const bool limited = controller_->isRepeatTypeLimited();
  repeatView_->setVisible(!limited);
  limitedView_->setVisible(limited);
  // The frame in bottom-left measures of the screen, as the rules take it, and back.
  const QScreen* screen = this->screen() ? this->screen() : QGuiApplication::primaryScreen();
  // The same screen height has to serve both conversions; 1080 stands in when there is no screen.
  const double screenHeight = screen ? screen->geometry().height() : 1080;
  const QRect g = geometry();
  const quarn::ui::Rect current =
      quarn::ui::bottomLeftFromTopLeft(quarn::ui::Rect{double(g.x()), double(g.y()), double(g.width()), double(g.height())},
                                       screenHeight);
  std::optional<ReservationWindowController::Layout> layout = controller_->updateLayout(current);
  // No layout means the sections and the window stay where they are, though the visible section
  // has already been switched.
  if (!layout) return;
  const double h = layout->window.height;
  // Turns a bottom edge into Qt's top edge. In a window 452 high, the base section at 232 with
  // height 176 lands at 452 - 408 = 44, right below the error section.
  auto place = [h](QWidget* w, double y, int height) {
    w->setGeometry(0, static_cast<int>(h - (y + height)), kWidth, height);
  };
  place(errorView_, layout->errorY, kErrorHeight);
  place(baseView_, layout->baseY, kBaseHeight);
  // Sections keep their full height and are not shrunk. In a window 250 high, an origin of -202
  // would put the top at 220 and leave just the 30 pixels of the header row in view.
  place(repeatView_, layout->repeatY, kRepeatHeight);
  place(limitedView_, layout->limitedY, kRepeatHeight);
  // The buttons sit on the header row of the repeat section shown.
  const int header = static_cast<int>(h - ((limited ? layout->limitedY : layout->repeatY) + kRepeatHeight));
  // The buttons take x 260 to 360 and 368 to 468, clear of the repeat box, which ends at 212.
  store_->setGeometry(kWidth - 112, header + 3, 100, 24);
  cancel_->setGeometry(kWidth - 220, header + 3, 100, 24);
  const quarn::ui::Rect frame = quarn::ui::topLeftFromBottomLeft(layout->window, screenHeight);
  // A fixed size also keeps the user from resizing a window whose sections have fixed places.
  setFixedSize(kWidth, static_cast<int>(h));
  // Before the dialog is shown its position is left to the window system.
  if (isVisible()) move(static_cast<int>(frame.x), static_cast<int>(frame.y));
}

// open() returns at once, so the controller's call continues while the box is up. The box blocks
// this dialog and deletes itself when closed.
void ReservationDialog::showAlert(const std::string& message) {
  auto* box = new QMessageBox(QMessageBox::NoIcon, QString(), qs(message), QMessageBox::Ok, this);
  box->setObjectName("reservationAlert");
  box->button(QMessageBox::Ok)->setText(text("OK"));
  box->setWindowModality(Qt::WindowModal);
  box->setAttribute(Qt::WA_DeleteOnClose);
  box->open();
}

// Ends exec() with a result: Accepted when called from within storeReservation(), Rejected
// otherwise, as after the cancel button. runModal turns that into its return value.
void ReservationDialog::close() {
  if (storing_)
    accept();
  else
    reject();
}

std::unique_ptr<ReservationDialog> makeProgramReservationDialog(const EPGItemRef& programme) {
  return std::make_unique<ReservationDialog>(std::make_unique<ProgramReservationWindowController>(programme));
}

// A null reservation is allowed here and stands for entering a new one, as
// runTimeReservationWindow does.
std::unique_ptr<ReservationDialog> makeTimeReservationDialog(const ReservationItemRef& reservation) {
  return std::make_unique<ReservationDialog>(std::make_unique<TimeReservationWindowController>(reservation));
}

// Picks the window by the reservation's type. A null reservation or any other type gives no
// dialog, which runModal accepts.
std::unique_ptr<ReservationDialog> makeReservationDialog(const ReservationItemRef& reservation) {
  if (!reservation) return nullptr;
  if (reservation->type() == ReservationItem::kProgramReservation)
    return std::make_unique<ReservationDialog>(std::make_unique<ProgramReservationWindowController>(reservation));
  if (reservation->type() == ReservationItem::kTimeReservation) return makeTimeReservationDialog(reservation);
  return nullptr;
}

namespace {
// Owns the dialog for the length of the modal loop and destroys it on return. False covers both a
// cancelled window and a missing dialog, so callers cannot tell them apart.
bool runModal(std::unique_ptr<ReservationDialog> dialog) {
  if (!dialog) return false;
  dialog->setWindowModality(Qt::ApplicationModal);
  return dialog->exec() == QDialog::Accepted;
}
}  // namespace

ReservationItemRef reservationItemWithEPGItem(const EPGItem& programme) {
  return ProgramReservationWindowController::reservationItemWithEPGItem(programme);
}

bool runProgramReservationWindow(const EPGItemRef& programme) {
  return runModal(makeProgramReservationDialog(programme));
}
bool runTimeReservationWindow() { return runModal(makeTimeReservationDialog(nullptr)); }
// For an existing reservation: true means it was stored again, false that it was cancelled or that
// its type has no window.
bool runReservationWindow(const ReservationItemRef& reservation) {
  return runModal(makeReservationDialog(reservation));
}

}  // namespace mirsk
