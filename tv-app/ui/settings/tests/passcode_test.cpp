// The passcode window (label ui-player): what OK does with the entry in each mode, and the
// dialog's entry field and buttons offscreen, driven with QTest.
#include <QApplication>
#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "platform/ui/application.h"
#include "tv-app/ui/settings/passcode_window.h"

namespace {

// Keeps one application object alive around all tests, since widgets cannot be created without it.
// The argument count and array are members because a Qt application goes on using them after its
// constructor returns.
class OffscreenEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    // Must come before the application is built, as Qt picks its platform plugin then. The 1
    // replaces a value already in the environment.
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    app_ = std::make_unique<quarn::ui::Application>(argc_, argv_);
  }
  void TearDown() override { app_.reset(); }

 private:
  int argc_ = 1;
  char arg0_[16] = "passcode";
  char* argv_[2] = {arg0_, nullptr};
  std::unique_ptr<quarn::ui::Application> app_;
};

// Registered during static initialisation, before the tests run. GoogleTest owns and deletes the
// environment.
const auto* const g_env = ::testing::AddGlobalTestEnvironment(new OffscreenEnvironment);

// A pin of -1 stands for no stored passcode, and an age of -1 shows that no age limit was written.
struct FakePasscodeStore : mirsk::PasscodeStore {
  int16_t pin = -1;
  int64_t age = -1;
  int16_t parentalPin() override { return pin; }
  void setParentalPin(int64_t p) override { pin = static_cast<int16_t>(p); }
  void setParentalAge(int64_t a) override { age = a; }
};

TEST(PasscodeLogicTest, ModesAndWhatOkDoesWithTheEntry) {
  FakePasscodeStore store;
  mirsk::PasscodeLogic logic(store);
  struct Mode {
    int mode;
    mirsk::PasscodeTexts texts;
  } modes[] = {
      {0, {"PasscodeSettingWindowTitle", "PasscodeSettingMessage", "BadPasscodeFormat"}},
      {1, {"ParentalControlDisableWindowTitle", "ParentalControlDisableMessage", "IncorrectPasscode"}},
      {2, {"PasscodeInputWindowTitle", "PasscodeInputMessage", "IncorrectPasscode"}},
      {3, {"ParentalUnlockWindowTitle", "ParentalUnlockMessage", "IncorrectPasscode"}},
      {7, {"ParentalUnlockWindowTitle", "ParentalUnlockMessage", "IncorrectPasscode"}},  // unknown: kept
  };
  // The rows share one logic object and their order matters: mode 7 is expected to keep the texts
  // that mode 3 set just before.
  for (const Mode& m : modes) {
    logic.setInputMode(m.mode);
    EXPECT_EQ(logic.texts().title, m.texts.title) << m.mode;
    EXPECT_EQ(logic.texts().message, m.texts.message) << m.mode;
    EXPECT_EQ(logic.texts().error, m.texts.error) << m.mode;
  }

  // No stored passcode: a well-formed entry is stored with the age limit 4, whatever the mode.
  struct Entry {
    // No result means refused, 0 means newly stored and 1 means matched. "0042" is stored as 42,
    // yet "42" does not match it: four digits are required before the numbers are compared.
    int16_t stored;
    std::string entry;
    std::optional<int> result;
  } entries[] = {
      {-1, "123", std::nullopt}, {-1, "12a4", std::nullopt}, {-1, "", std::nullopt}, {-1, "0042", 0},
      {42, "0042", 1},           {42, "0043", std::nullopt}, {42, "42", std::nullopt}, {1234, "1234", 1},
  };
  for (const Entry& e : entries) {
    store.pin = e.stored;
    store.age = -1;
    EXPECT_EQ(logic.ok(e.entry), e.result) << e.stored << " " << e.entry;
    if (e.stored == -1 && e.result) {
      EXPECT_EQ(store.pin, 42);
      EXPECT_EQ(store.age, 4);
    } else {
      EXPECT_EQ(store.age, -1);
    }
  }
}

struct StoredPin : mirsk::PasscodeStore {
  int16_t pin = 1245;
  int16_t parentalPin() override { return pin; }
  void setParentalPin(int64_t p) override { pin = static_cast<int16_t>(p); }
  void setParentalAge(int64_t) override {}
};

TEST(PasscodeDialogTest, TheEntryTakesFourDigitsAndOkChecksThem) {
  mirsk::PasscodeDialog dialog(mirsk::PasscodeMode::kParentalUnlock, std::make_unique<StoredPin>());
  EXPECT_EQ(dialog.dialog()->objectName(), "PasscodeWindowController");
  bool wrongShown = false;
  // run() blocks, so the clicks are queued first and happen inside its event loop. The wrong code
  // must leave the dialog open, or the second entry could not be made.
  QTimer::singleShot(0, [&] {
    QTest::keyClicks(dialog.codeField(), "1234");
    QTest::mouseClick(dialog.okButton(), Qt::LeftButton);
    wrongShown = dialog.errorMessage()->isVisible() && dialog.dialog()->isVisible();
    dialog.codeField()->clear();
    // The field drops the letter, leaving 1245, the stored passcode.
    QTest::keyClicks(dialog.codeField(), "12a45");
    EXPECT_EQ(dialog.codeField()->text().toStdString(), "1245");
    QTest::mouseClick(dialog.okButton(), Qt::LeftButton);
  });
  EXPECT_EQ(dialog.run(), 1);
  EXPECT_TRUE(wrongShown);

  QTimer::singleShot(0, [&] { QTest::mouseClick(dialog.cancelButton(), Qt::LeftButton); });
  EXPECT_EQ(dialog.run(), 0);
  // An abort from another thread ends the run.
  std::thread aborter;
  // The thread starts from inside the loop, so the abort arrives while run() is waiting. It is
  // joined once run() has returned.
  QTimer::singleShot(0, [&] { aborter = std::thread([&] { dialog.abort(); }); });
  EXPECT_EQ(dialog.run(), mirsk::kModalAborted);
  aborter.join();
  EXPECT_EQ(dialog.run(), mirsk::kModalAborted);  // aborted before: at once
}

}  // namespace
