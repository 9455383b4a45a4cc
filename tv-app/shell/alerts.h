// The application's modal alerts. Every modal run goes through runModalWithNotification, which
// posts "AlertNotificationName" on the default centre with YES (user information
// {kAlertNotificationValueKey: YES}) before the alert shows and NO after it ends, aborted or
// not. Texts given as keys are looked up in the bundle's string tables (the default table
// unless "Errors" is named); a text that is no key stays as it is. Informative texts are shown
// literally, never read as a format. Responses: 1000 for the first button, 1001 for the
// second, -1001 when aborted.
//
// AlertDialog, ErrorAlert, ErrorAlertOnMainThread, ErrorDialog and
// AlertDialogWithDefaultCancelButton run on the calling thread, which must be the main thread.
// The AlertOnMainThread forms run on the main thread from any thread; with waiting, a caller on
// the main thread runs the alert at once.
#pragma once

#include <string>

namespace quarn::ui {
class ModalAlert;
}

namespace mirsk {

inline constexpr const char* kAlertNotificationName = "AlertNotificationName";
inline constexpr const char* kAlertNotificationValueKey = "value";
inline constexpr const char* kErrorsStringTable = "Errors";

// The text of key in the table ("" = the default table), or key itself.
std::string localizedString(const std::string& key, const std::string& table = "");

int runModalWithNotification(quarn::ui::ModalAlert& alert);

// Empty button titles are "none".
int AlertDialog(const std::string& message, const std::string& informative,
                const std::string& first_button = "", const std::string& second_button = "");
void ErrorAlert(const std::string& message_key, const std::string& informative_key);
void ErrorAlertOnMainThread(const std::string& message_key, const std::string& informative_key);
int ErrorDialog(const std::string& message_key, const std::string& informative_key);
int AlertDialogWithDefaultCancelButton(const std::string& message, const std::string& informative,
                                       const std::string& first_button = "",
                                       const std::string& second_button = "");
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
