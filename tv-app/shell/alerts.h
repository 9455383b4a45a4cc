// The application's modal alerts. Every modal run goes through runModalWithNotification, which
// posts "AlertNotificationName" on the default centre with YES (user information
// {kAlertNotificationValueKey: YES}) before the alert shows and NO after it ends, aborted or
// not. The looked-up forms take keys of the bundle's string tables (the default table unless
// "Errors" is named; a key the table lacks is a miss of the tables); a caller whose text is
// localised already says so with AlertText::localized, and that text is shown as it stands.
// Informative texts are shown literally, never read as a format. Responses: 1000 for the first button, 1001 for the
// second, -1001 when aborted.
//
// AlertDialog, ErrorAlert, ErrorAlertOnMainThread, ErrorDialog and
// AlertDialogWithDefaultCancelButton run on the calling thread, which must be the main thread.
// The AlertOnMainThread forms run on the main thread from any thread; with waiting, a caller on
// the main thread runs the alert at once.
#pragma once

#include <string>
#include <utility>

namespace quarn::ui {
class ModalAlert;
}

namespace mirsk {

inline constexpr const char* kAlertNotificationName = "AlertNotificationName";
inline constexpr const char* kAlertNotificationValueKey = "value";
inline constexpr const char* kErrorsStringTable = "Errors";

// The text of key in the table ("" = the default table), or key itself.
std::string localizedString(const std::string& key, const std::string& table = "");

// A text of a looked-up alert: a key, or (localized) a text the caller localised already.
class AlertText {
 public:
  AlertText(std::string key) : text_(std::move(key)) {}  // NOLINT: a key converts implicitly
  AlertText(const char* key) : text_(key ? key : "") {}   // NOLINT
  static AlertText localized(std::string text) {
    AlertText t(std::move(text));
    t.localized_ = true;
    return t;
  }
  // The text shown: the table's text of the key ("" = the default table), or the localised
  // text as it stands; empty stays empty.
  std::string shown(const std::string& table = "") const;

 private:
  std::string text_;
  bool localized_ = false;
};

int runModalWithNotification(quarn::ui::ModalAlert& alert);

// Empty button titles are "none".
int AlertDialog(const AlertText& message, const AlertText& informative, const AlertText& first_button = "",
                const AlertText& second_button = "");
void ErrorAlert(const AlertText& message_key, const AlertText& informative_key);
void ErrorAlertOnMainThread(const AlertText& message_key, const AlertText& informative_key);
int ErrorDialog(const AlertText& message_key, const AlertText& informative_key);
int AlertDialogWithDefaultCancelButton(const AlertText& message, const AlertText& informative,
                                       const AlertText& first_button = "", const AlertText& second_button = "");
void AlertOnMainThreadWait(const std::string& message, const std::string& informative,
                           const std::string& default_button, const std::string& alternate_button,
                           bool wait);
void AlertOnMainThread(const std::string& message, const std::string& informative,
                       const std::string& default_button, const std::string& alternate_button);
void AlertOnMainThreadWithDefalutCancelButton(const std::string& message,
                                              const std::string& informative,
                                              const std::string& default_button,
                                              const std::string& alternate_button);

}  // namespace mirsk
