#include "tv-app/ui/settings/passcode_window.h"

#include <QApplication>
#include <QDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QRegularExpressionValidator>
#include <QVBoxLayout>
#include <cctype>
#include <mutex>

#include "tv-app/model/control.h"
#include "tv-app/shell/alerts.h"
#include "tv-app/ui/settings/view_text.h"

namespace mirsk {

namespace {

constexpr int kAgeLimitOnNewPasscode = 4;

class ControlPasscodeStore : public PasscodeStore {
 public:
  int16_t parentalPin() override { return Control::sharedInstance().parentalPin(); }
  void setParentalPin(int64_t pin) override { Control::sharedInstance().setParentalPin(pin); }
  void setParentalAge(int64_t age) override { Control::sharedInstance().setParentalAge(age); }
};

}  // namespace

std::unique_ptr<PasscodeStore> makeControlPasscodeStore() { return std::make_unique<ControlPasscodeStore>(); }

void PasscodeLogic::setInputMode(int mode) {
  mode_ = mode;
  switch (mode) {
    case 0:
      texts_ = {"PasscodeSettingWindowTitle", "PasscodeSettingMessage", "BadPasscodeFormat"};
      break;
    case 1:
      texts_ = {"ParentalControlDisableWindowTitle", "ParentalControlDisableMessage", "IncorrectPasscode"};
      break;
    case 2:
      texts_ = {"PasscodeInputWindowTitle", "PasscodeInputMessage", "IncorrectPasscode"};
      break;
    case 3:
      texts_ = {"ParentalUnlockWindowTitle", "ParentalUnlockMessage", "IncorrectPasscode"};
      break;
    default:
      break;
  }
}

bool PasscodeLogic::wellFormed(const std::string& entry) {
  if (entry.size() != 4) return false;
  for (char c : entry)
    if (!std::isdigit(static_cast<unsigned char>(c))) return false;
  return true;
}

std::optional<int> PasscodeLogic::ok(const std::string& entry) {
  const bool good = wellFormed(entry);
  const int16_t stored = store_.parentalPin();
  if (stored == -1) {
    if (!good) return std::nullopt;
    store_.setParentalPin(std::stoi(entry));
    store_.setParentalAge(kAgeLimitOnNewPasscode);
    return 0;
  }
  // By number: "0042" matches a stored 42.
  if (good && std::stoi(entry) == stored) return 1;
  return std::nullopt;
}

struct PasscodeAbort {
  std::mutex mutex;
  bool aborted = false;
  QPointer<QDialog> running;
};

PasscodeDialog::PasscodeDialog(PasscodeMode mode, std::unique_ptr<PasscodeStore> store)
    : store_(std::move(store)), logic_(*store_), dialog_(std::make_unique<QDialog>()),
      abort_(std::make_shared<PasscodeAbort>()) {
  dialog_->setObjectName("PasscodeWindowController");
  dialog_->setWindowRole("PasscodeWindowController");
  dialog_->setWindowModality(Qt::ApplicationModal);
  messageField_ = new QLabel(dialog_.get());
  messageField_->setWordWrap(true);
  codeField_ = new QLineEdit(dialog_.get());
  codeField_->setObjectName("codeField");
  // Only the digits 0 to 9, at most four of them.
  codeField_->setValidator(new QRegularExpressionValidator(QRegularExpression("[0-9]{0,4}"), codeField_));
  codeField_->setMaxLength(4);
  codeField_->setEchoMode(QLineEdit::Password);
  errorMessage_ = new QLabel(dialog_.get());
  errorMessage_->setObjectName("errorMessage");
  errorMessage_->setStyleSheet("color: #d00000;");
  errorMessage_->hide();
  okButton_ = new QPushButton(dialog_.get());
  okButton_->setObjectName("okButton");
  okButton_->setDefault(true);
  cancelButton_ = new QPushButton(dialog_.get());
  cancelButton_->setObjectName("cancelButton");
  auto* buttons = new QHBoxLayout;
  buttons->addStretch(1);
  buttons->addWidget(cancelButton_);
  buttons->addWidget(okButton_);
  auto* layout = new QVBoxLayout(dialog_.get());
  layout->addWidget(messageField_);
  layout->addWidget(codeField_);
  layout->addWidget(errorMessage_);
  layout->addLayout(buttons);
  QObject::connect(okButton_, &QPushButton::clicked, dialog_.get(), [this] { okPressed(); });
  QObject::connect(cancelButton_, &QPushButton::clicked, dialog_.get(), [this] { dialog_->done(0); });
  logic_.setInputMode(static_cast<int>(mode));
  updateAppearance();
  cancelButton_->show();
}

PasscodeDialog::~PasscodeDialog() = default;

void PasscodeDialog::updateAppearance() {
  const PasscodeTexts& t = logic_.texts();
  dialog_->setWindowTitle(text(t.title));
  messageField_->setText(text(t.message));
  errorMessage_->setText(text(t.error));
  okButton_->setText(text("OK"));
  cancelButton_->setText(text("Cancel"));
}

void PasscodeDialog::okPressed() {
  const std::optional<int> result = logic_.ok(codeField_->text().toStdString());
  if (!result) {
    errorMessage_->show();
    return;
  }
  errorMessage_->hide();
  dialog_->done(*result);
}

int PasscodeDialog::run() {
  codeField_->clear();
  errorMessage_->hide();
  {
    std::lock_guard<std::mutex> g(abort_->mutex);
    if (abort_->aborted) return kModalAborted;
    abort_->running = dialog_.get();
  }
  // Closing the window counts as Cancel.
  const int result = dialog_->exec();
  std::lock_guard<std::mutex> g(abort_->mutex);
  abort_->running = nullptr;
  return abort_->aborted && result == kModalAborted ? kModalAborted : (result == 1 ? 1 : 0);
}

void PasscodeDialog::abort() {
  std::shared_ptr<PasscodeAbort> state = abort_;
  {
    std::lock_guard<std::mutex> g(state->mutex);
    state->aborted = true;
    if (!state->running) return;
  }
  // The dialog lives on the main thread: it is ended there, if it still runs.
  QMetaObject::invokeMethod(
      qApp,
      [state] {
        std::lock_guard<std::mutex> g(state->mutex);
        if (state->running) state->running->done(kModalAborted);
      },
      Qt::QueuedConnection);
}

std::unique_ptr<ModalPrompt> makePasscodeWindowController(PasscodeMode mode) {
  return std::make_unique<PasscodeDialog>(mode, makeControlPasscodeStore());
}

}  // namespace mirsk
