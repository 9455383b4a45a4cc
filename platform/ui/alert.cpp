/*
 * Builds a message box inside a blocking call, runs it in a nested event loop and maps the pressed
 * button to a number. The running call and a cancelling thread share one mutex-guarded record: a
 * flag that stays set once raised, and a pointer to the box while it is up.
 */
#include "platform/ui/alert.h"

#include <QApplication>
#include <QKeySequence>
#include <QLabel>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <mutex>

#include "platform/ui/window_identity.h"

namespace quarn::ui {

struct ModalAlert::State {
  std::mutex mutex;
  bool aborted = false;
  QPointer<QMessageBox> box;  // while run() shows it
};

ModalAlert::ModalAlert(AlertContent content)
    : content_(std::move(content)), state_(std::make_shared<State>()) {}

ModalAlert::~ModalAlert() = default;

int ModalAlert::run() {
  QMessageBox box;
  box.setWindowTitle(QApplication::applicationDisplayName());
  box.setTextFormat(Qt::PlainText);
  box.setText(QString::fromStdString(content_.message));
  if (!content_.informative.empty()) {
    box.setInformativeText(QString::fromStdString(content_.informative));
  }
  std::vector<QPushButton*> buttons;
  if (content_.buttons.empty()) {
    buttons.push_back(box.addButton(QMessageBox::Ok));
  } else {
    for (const std::string& title : content_.buttons) {
      buttons.push_back(box.addButton(QString::fromStdString(title), QMessageBox::AcceptRole));
    }
  }
  for (size_t i = 0; i < buttons.size() && i < content_.keys.size(); ++i) {
    if (!content_.keys[i].empty()) buttons[i]->setShortcut(QKeySequence(QString::fromStdString(content_.keys[i])));
  }
  // The list holds at least the OK button here, so index 0 is valid: with two buttons, a
  // default_button of 5 falls back to the first.
  box.setDefaultButton(buttons[content_.default_button < buttons.size() ? content_.default_button : 0]);
  // The informative label must stay plain text too (setTextFormat covers only the message).
  for (QObject* child : box.children()) {
    if (auto* label = qobject_cast<QLabel*>(child)) label->setTextFormat(Qt::PlainText);
  }
  box.setWindowModality(Qt::ApplicationModal);
  if (!identity_.empty()) setWindowIdentity(&box, identity_);
  if (!content_.identity.empty()) setWindowIdentity(&box, content_.identity);
  {
    // One lock covers the check and the publishing of the box, so an abort() is either seen here
    // or finds the box and queues a close that exec() then delivers.
    std::lock_guard<std::mutex> lock(state_->mutex);
    if (state_->aborted) return kAlertAbortResponse;
    state_->box = &box;
  }
  box.exec();
  {
    std::lock_guard<std::mutex> lock(state_->mutex);
    state_->box = nullptr;
  }
  QAbstractButton* clicked = box.clickedButton();
  // The third button gives 1000 + 2; a box closed by abort() has no clicked button and falls
  // through.
  for (size_t i = 0; i < buttons.size(); ++i) {
    if (clicked && clicked == buttons[i]) return kAlertFirstButtonReturn + static_cast<int>(i);
  }
  return kAlertAbortResponse;
}

void ModalAlert::abort() {
  // The queued closure holds its own reference, so the state outlives an alert destroyed before
  // the closure runs.
  std::shared_ptr<State> state = state_;
  {
    std::lock_guard<std::mutex> lock(state->mutex);
    state->aborted = true;
    if (!state->box) return;
  }
  // The box lives on the main thread: it is closed there, and only if it still runs.
  QMetaObject::invokeMethod(qApp, [state] {
    std::lock_guard<std::mutex> lock(state->mutex);
    if (state->box) state->box->done(QDialog::Rejected);
  }, Qt::QueuedConnection);
}

}  // namespace quarn::ui
