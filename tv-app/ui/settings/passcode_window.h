// The passcode window of the parental control: a small modal window in which the viewer sets a
// new four-digit passcode (none is stored) or enters the stored one (to switch the control
// off, to change the age limit, or to unlock a programme above the limit).
//
// PasscodeLogic is the window's toolkit-free part: the texts of each mode and what OK does with
// the entry. PasscodeDialog is its Qt view, a QDialog whose entry takes only digits, at most
// four. Main thread.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "tv-app/shell/viewer_panes.h"

class QDialog;
class QLabel;
class QLineEdit;
class QPushButton;

namespace mirsk {

// Where the passcode is kept (the receiver model through Control in the product).
class PasscodeStore {
 public:
  virtual ~PasscodeStore() = default;
  // -1 when none is stored.
  virtual int16_t parentalPin() = 0;
  virtual void setParentalPin(int64_t pin) = 0;
  virtual void setParentalAge(int64_t age) = 0;
};
std::unique_ptr<PasscodeStore> makeControlPasscodeStore();

struct PasscodeTexts {
  std::string title, message, error;
};

class PasscodeLogic {
 public:
  explicit PasscodeLogic(PasscodeStore& store) : store_(store) {}

  void setInputMode(int mode);
  int inputMode() const { return mode_; }
  // The localisation keys of the mode's title, message and error (mode 0 until another known
  // mode is set; an unknown mode keeps the texts).
  const PasscodeTexts& texts() const { return texts_; }

  // OK with the entry: the modal result to end with, or none when the error shows and the
  // window stays open. Without a stored passcode a well-formed entry is stored with the age
  // limit 4 (result 0); with one, the entry must equal it by number (result 1).
  std::optional<int> ok(const std::string& entry);
  static bool wellFormed(const std::string& entry);

 private:
  PasscodeStore& store_;
  int mode_ = 0;
  PasscodeTexts texts_{"PasscodeSettingWindowTitle", "PasscodeSettingMessage", "BadPasscodeFormat"};
};

// The window. run() shows it application-modal and answers 1, 0, or kModalAborted after
// abort().
class PasscodeDialog : public ModalPrompt {
 public:
  PasscodeDialog(PasscodeMode mode, std::unique_ptr<PasscodeStore> store);
  ~PasscodeDialog() override;
  int run() override;
  void abort() override;

  // The Qt parts, for tests that drive the window.
  QDialog* dialog() const { return dialog_.get(); }
  QLineEdit* codeField() const { return codeField_; }
  QLabel* errorMessage() const { return errorMessage_; }
  QLabel* messageField() const { return messageField_; }
  QPushButton* okButton() const { return okButton_; }
  QPushButton* cancelButton() const { return cancelButton_; }
  PasscodeLogic& logic() { return logic_; }

 private:
  void updateAppearance();
  void okPressed();

  std::unique_ptr<PasscodeStore> store_;
  PasscodeLogic logic_;
  std::unique_ptr<QDialog> dialog_;
  QLabel* messageField_ = nullptr;
  QLineEdit* codeField_ = nullptr;
  QLabel* errorMessage_ = nullptr;
  QPushButton* okButton_ = nullptr;
  QPushButton* cancelButton_ = nullptr;
  std::shared_ptr<struct PasscodeAbort> abort_;
};

}  // namespace mirsk
