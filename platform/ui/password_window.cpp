/*
 * Builds the dialog on the stack, runs it in a nested event loop and translates how it ended into
 * the caller's result. The button handlers capture locals by reference, which holds because exec()
 * returns before those locals go.
 */
#include "platform/ui/password_window.h"

#include <QDialog>
#include <QDialogButtonBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace quarn::ui {

int run_password_window(const std::string& title, const std::string& user_name,
                        const std::string& refused_note,
                        const std::function<bool(const std::string& password)>& submit) {
  QDialog dialog;
  dialog.setObjectName("passwordWindow");
  dialog.setWindowTitle(QString::fromStdString(title));
  dialog.setWindowModality(Qt::ApplicationModal);
  auto* layout = new QVBoxLayout(&dialog);
  auto* user = new QLineEdit(QString::fromStdString(user_name), &dialog);
  user->setObjectName("userNameField");
  user->setReadOnly(true);
  auto* password = new QLineEdit(&dialog);
  password->setObjectName("passwordField");
  password->setEchoMode(QLineEdit::Password);
  auto* refused = new QLabel(QString::fromStdString(refused_note), &dialog);
  refused->setObjectName("passwordIsInvalidField");
  refused->setTextFormat(Qt::PlainText);
  refused->hide();
  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, &dialog);
  layout->addWidget(user);
  layout->addWidget(password);
  layout->addWidget(refused);
  layout->addWidget(buttons);
  // Codes of our own: QDialog answers 0 for a window closed any other way.
  constexpr int kAccepted = 10, kCancelled = 11;
  QObject::connect(buttons, &QDialogButtonBox::rejected, &dialog, [&] { dialog.done(kCancelled); });
  // Only an accepted password ends the loop. After a refusal the typed text stays in the field,
  // the note remains visible, and OK can be pressed again.
  QObject::connect(buttons, &QDialogButtonBox::accepted, &dialog, [&] {
    if (submit(password->text().toStdString())) {
      dialog.done(kAccepted);
    } else {
      refused->show();
    }
  });
  password->setFocus();
  const int code = dialog.exec();
  // 10 becomes 0 and 11 becomes 1. Escape or the window's close button leaves QDialog's own 0,
  // which becomes 2.
  if (code == kAccepted) return 0;
  if (code == kCancelled) return 1;
  return 2;
}

}  // namespace quarn::ui
