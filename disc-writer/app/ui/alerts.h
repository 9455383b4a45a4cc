// The disc writer's modal messages. Every alert runs through runModalWithNotification, which
// posts the local notification "AlertNotificationName" with the object true before the alert
// and false after it, on an alert service: the toolkit's modal alert in the application, a
// scripted one in tests. Results follow the alert convention: the default (first) button 1,
// the alternate (second) 0. A missing message or information is an empty text; information
// is shown as given, never read as a format.
#pragma once

#include <optional>
#include <string>

#include "platform/ui/alert.h"

namespace tolva {

inline constexpr const char* kAlertNotificationName = "AlertNotificationName";

class AlertService {
 public:
  virtual ~AlertService() = default;
  // Runs the alert modally on the calling thread; the toolkit's answer (1000 for the first
  // button, 1001 for the second, ...).
  virtual int runModal(const quarn::ui::AlertContent& content) = 0;
  // The same alert, closed by itself when `seconds` pass without an answer (its answer is
  // then the toolkit's abort answer). A service without a timer runs it as runModal.
  virtual int runModalWithTimeout(const quarn::ui::AlertContent& content, int seconds) {
    (void)seconds;
    return runModal(content);
  }
};

// Installs the service (null: none; alerts then show nothing and answer -1). The service must
// outlive its installation.
void setAlertService(AlertService* service);

// Posts "AlertNotificationName" (true), runs the alert, posts it again (false); 1 for the
// first button, 0 for the second, the toolkit's answer otherwise.
int runModalWithNotification(const quarn::ui::AlertContent& content);

// Keys of the "Errors" table; the buttons from the main table.
int ErrorAlert(const std::optional<std::string>& messageKey, const std::optional<std::string>& informationKey);
int ErrorDialog(const std::optional<std::string>& messageKey, const std::optional<std::string>& informationKey);
int ErrorAlertOnMainThread(const std::optional<std::string>& messageKey,
                           const std::optional<std::string>& informationKey);
// Ready texts and button titles.
int AlertDialog(const std::optional<std::string>& message, const std::optional<std::string>& information,
                const std::string& defaultTitle, const std::optional<std::string>& alternateTitle);
int AlertDialogWithDefaultCancelButton(const std::optional<std::string>& message,
                                       const std::optional<std::string>& information, const std::string& defaultTitle,
                                       const std::optional<std::string>& alternateTitle);
// On the main run loop; the caller waits when `wait` is set (or when it is the main thread).
void AlertOnMainThreadWait(const std::optional<std::string>& message, const std::optional<std::string>& information,
                           const std::string& defaultTitle, const std::optional<std::string>& alternateTitle,
                           bool wait);
void AlertOnMainThread(const std::optional<std::string>& message, const std::optional<std::string>& information,
                       const std::string& defaultTitle, const std::optional<std::string>& alternateTitle);
void AlertOnMainThreadWithDefalutCancelButton(const std::optional<std::string>& message,
                                              const std::optional<std::string>& information,
                                              const std::string& defaultTitle,
                                              const std::optional<std::string>& alternateTitle);

// The timed alert: shown on the main run loop (the caller waits), closed by itself after
// `seconds` without an answer; the alert's result as runModalWithNotification gives it.
int runAlertMainWithAbortTimer(const std::optional<std::string>& message, const std::optional<std::string>& information,
                               const std::string& defaultTitle, const std::optional<std::string>& alternateTitle,
                               const std::optional<std::string>& otherTitle, int seconds);

}  // namespace tolva
