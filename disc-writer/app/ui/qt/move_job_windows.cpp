/*
 * Shows a move's progress, the change of disc and a recording's details in three toolkit windows
 * that take no decisions themselves. A state struct arrives whole, and the matching "Changed"
 * method copies it into the widgets and shows or raises the window from its flags. In the two move
 * dialogs the user's actions go to the controller, and the dialog stays open until a state with
 * `visible` false hides it; without a controller those actions are dropped. The information panel
 * instead holds its controller by reference and registers itself as the view.
 */
#include "disc-writer/app/ui/qt/move_job_windows.h"

#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

#include "disc-writer/app/util/app_utilities.h"
#include "platform/ui/window_identity.h"

namespace tolva {

namespace {

QString q(const std::string& s) { return QString::fromStdString(s); }

QLabel* label(QWidget* parent, const char* name) {
  auto* l = new QLabel(parent);
  l->setObjectName(name);
  return l;
}

}  // namespace

// Handles pending events for at most 50 ms and returns sooner when none are left. User input is
// included, so a click on Cancel can run the controller's cancel() before this returns; callers
// must allow for that re-entry.
void pumpToolkit() { QCoreApplication::processEvents(QEventLoop::AllEvents, 50); }

// ---- The progress window ----

MoveProgressWindow::MoveProgressWindow(QWidget* parent) : QDialog(parent) {
  quarn::ui::setWindowIdentity(this, kMoveProgressWindowIdentity);
  // Blocks input to the application's other windows while shown, yet show() returns at once, so
  // the caller keeps running.
  setWindowModality(Qt::ApplicationModal);
  auto* layout = new QVBoxLayout(this);
  operation_ = label(this, "Operation");
  layout->addWidget(operation_);
  bar_ = new QProgressBar(this);
  bar_->setObjectName("Progress");
  bar_->setRange(0, 1000);
  bar_->setTextVisible(false);
  layout->addWidget(bar_);
  auto* row = new QHBoxLayout;
  percent_ = label(this, "Percent");
  counter_ = label(this, "OperationCount");
  row->addWidget(percent_);
  row->addStretch(1);
  row->addWidget(counter_);
  layout->addLayout(row);
  cancel_ = new QPushButton(q(localizedString("Cancel")), this);
  cancel_->setObjectName("Cancel");
  // A push button in a dialog is auto-default unless told otherwise, and Enter would then press
  // Cancel.
  cancel_->setAutoDefault(false);
  auto* buttons = new QHBoxLayout;
  buttons->addStretch(1);
  buttons->addWidget(cancel_);
  layout->addLayout(buttons);
  QObject::connect(cancel_, &QPushButton::clicked, this, [this] {
    if (controller_) controller_->cancel();
  });
  resize(420, 140);
}

void MoveProgressWindow::progressWindowChanged(const MoveProgressWindowState& s) {
  operation_->setText(q(s.operationText));
  // Tenths of a percent on the bar's 0 to 1000 range: 42.57 becomes 425, the fraction cut off.
  // QProgressBar ignores a value outside its range and keeps the previous one.
  bar_->setValue(static_cast<int>(s.progress * 10));
  percent_->setText(q(s.percentText));
  counter_->setText(q(s.counterText));
  cancel_->setEnabled(s.cancelEnabled);
  // Only a change of visibility acts here, so frequent progress updates don't raise the window or
  // take the focus again.
  if (s.visible && !isVisible()) {
    show();
    raise();
    activateWindow();
  } else if (!s.visible && isVisible()) {
    hide();
  }
}

void MoveProgressWindow::beep() { QApplication::beep(); }

// Escape and the window's close button both end up here. The base reject() is not called, so the
// dialog stays up until the controller hides it, and a disabled Cancel button blocks these two
// ways as well.
void MoveProgressWindow::reject() {
  if (controller_ && cancel_->isEnabled()) controller_->cancel();
}

// ---- The change-disc window ----

ChangeDiscWindow::ChangeDiscWindow(QWidget* parent) : QDialog(parent) {
  quarn::ui::setWindowIdentity(this, kChangeDiscWindowIdentity);
  setWindowModality(Qt::ApplicationModal);
  auto* layout = new QVBoxLayout(this);
  finished_ = label(this, "NumberOfFinishedDisc");
  layout->addWidget(finished_);
  auto* form = new QFormLayout;
  drive_ = label(this, "Drive");
  form->addRow(q(localizedString("Drive")), drive_);
  auto* state = new QHBoxLayout;
  spinner_ = new QProgressBar(this);
  // An equal minimum and maximum make QProgressBar a busy indicator with no percentage.
  spinner_->setRange(0, 0);
  spinner_->setMaximumWidth(60);
  spinner_->hide();
  driveState_ = label(this, "DriveState");
  state->addWidget(spinner_);
  state->addWidget(driveState_, 1);
  layout->addLayout(form);
  layout->addLayout(state);
  auto* figures = new QFormLayout;
  discType_ = label(this, "DiscType");
  freeSpace_ = label(this, "FreeDiscSpace");
  figures->addRow(q(localizedString("DiscType")), discType_);
  figures->addRow(q(localizedString("FreeDiscSpace")), freeSpace_);
  layout->addLayout(figures);
  format_ = new QCheckBox(q(localizedString("MSG_MOVE_FORMAT_DISC")), this);
  format_->setObjectName("Format");
  layout->addWidget(format_);
  eject_ = new QPushButton(q(localizedString("Eject")), this);
  eject_->setObjectName("Eject");
  eject_->setAutoDefault(false);
  cancel_ = new QPushButton(q(localizedString("Cancel")), this);
  cancel_->setObjectName("Cancel");
  cancel_->setAutoDefault(false);
  resume_ = new QPushButton(q(localizedString("ResumeMove")), this);
  resume_->setObjectName("ResumeMove");
  // Enter resumes the move; Eject and Cancel have auto-default off so that they can't take over
  // that key when focused.
  resume_->setDefault(true);
  auto* buttons = new QHBoxLayout;
  buttons->addWidget(eject_);
  buttons->addStretch(1);
  buttons->addWidget(cancel_);
  buttons->addWidget(resume_);
  layout->addLayout(buttons);
  QObject::connect(eject_, &QPushButton::clicked, this, [this] {
    if (controller_) controller_->loadEjectDisc();
  });
  QObject::connect(cancel_, &QPushButton::clicked, this, [this] {
    if (controller_) controller_->cancel();
  });
  QObject::connect(resume_, &QPushButton::clicked, this, [this] {
    if (controller_) controller_->resumeMove();
  });
  // Unlike `toggled`, `clicked` is not emitted by setChecked(), so a state being shown does not
  // come back to the controller as the user's choice.
  QObject::connect(format_, &QCheckBox::clicked, this, [this](bool on) {
    if (controller_ && !rendering_) controller_->format(on);
  });
  resize(420, 220);
}

void ChangeDiscWindow::changeDiscWindowChanged(const ChangeDiscWindowState& s) {
  rendering_ = true;
  finished_->setText(q(s.finishedText));
  drive_->setText(q(s.driveText));
  driveState_->setText(q(s.driveStateText));
  discType_->setText(q(s.discTypeText));
  freeSpace_->setText(q(s.freeSpaceText));
  format_->setChecked(s.formatOn);
  format_->setEnabled(s.formatEnabled);
  resume_->setEnabled(s.resumeEnabled);
  eject_->setEnabled(s.ejectEnabled);
  spinner_->setVisible(s.spinning);
  rendering_ = false;
  if (s.visible && !isVisible()) {
    show();
    raise();
    activateWindow();
    resume_->setFocus();
  } else if (!s.visible && isVisible()) {
    hide();
  }
}

// Replaces the closing of the dialog by a cancel request, with no check of the button, since
// Cancel is never disabled in this window.
void ChangeDiscWindow::reject() {
  if (controller_) controller_->cancel();
}

// ---- The information panel ----

InfoPanel::InfoPanel(InfoPanelController& controller, QWidget* parent) : QDialog(parent), controller_(controller) {
  quarn::ui::setWindowIdentity(this, kInfoPanelIdentity);
  auto* form = new QFormLayout(this);
  auto field = [&](const char* key, const char* name) {
    auto* f = new QLineEdit(this);
    f->setObjectName(name);
    f->setReadOnly(true);
    form->addRow(q(localizedString(key)), f);
    return f;
  };
  title_ = field("Title", "Title");
  serviceName_ = field("ServiceName", "ServiceName");
  recordDate_ = field("RecordStartTime", "RecordStartTime");
  videoQuality_ = field("VideoQuality", "VideoQuality");
  fileSize_ = field("Size", "FileSize");
  genre_ = field("Genre", "Genre");
  event_ = new QPlainTextEdit(this);
  event_->setObjectName("EventText");
  event_->setReadOnly(true);
  form->addRow(event_);
  resize(360, 400);
  // Registered last, when every field exists, because from here on the controller may call
  // infoPanelChanged().
  controller_.setView(this);
}

// The controller has to outlive the panel, and it must let go of this view before the widgets are
// destroyed.
InfoPanel::~InfoPanel() { controller_.setView(nullptr); }

void InfoPanel::infoPanelChanged(const InfoPanelState& s) {
  title_->setText(q(s.title));
  serviceName_->setText(q(s.serviceName));
  recordDate_->setText(q(s.recordDate));
  videoQuality_->setText(q(s.videoQuality));
  fileSize_->setText(q(s.fileSize));
  genre_->setText(q(s.genre));
  // Setting the text again would reset the cursor and the scroll position, so an unchanged text is
  // left alone.
  if (event_->toPlainText().toStdString() != s.eventText) event_->setPlainText(q(s.eventText));
  for (QLineEdit* f : {title_, serviceName_, recordDate_, videoQuality_, fileSize_, genre_}) f->setReadOnly(!s.editable);
  event_->setReadOnly(!s.editable);
  if (s.visible && !isVisible()) show();
  // Brings the panel forward even if it was already visible; without `key` it is shown or updated
  // but not raised here.
  if (s.visible && s.key) {
    raise();
    activateWindow();
  }
}

void InfoPanel::closeEvent(QCloseEvent* event) {
  controller_.windowWillClose();
  event->accept();
}

}  // namespace tolva
