/*
 * Builds alerts from texts or error keys, shows them through a replaceable service and turns the
 * pressed button into 1, 0 or a raw answer. The dialog functions run the modal on the calling
 * thread and return that answer. Those built on onMain move it to the main run loop and drop the
 * answer, while the timed variant brings the answer back from there. A notification carries true
 * before each modal run and false after it. setAlertService has to come first: with no service
 * set, nothing is shown and the answer is -1.
 */
#include "disc-writer/app/ui/alerts.h"

#include <atomic>
#include <future>

#include "disc-writer/app/ui/dw_events.h"
#include "disc-writer/app/util/app_utilities.h"
#include "platform/foundation/notification_center.h"
#include "platform/foundation/run_loop.h"

namespace tolva {

namespace {

// Not owned: nothing here deletes the service, so it has to outlive an alert in progress. Atomic
// because alerts can run on other threads than the one that sets it.
std::atomic<AlertService*> gService{nullptr};

// The default title must stay first and the alternate second, because answers are mapped by button
// position.
quarn::ui::AlertContent content(const std::optional<std::string>& message, const std::optional<std::string>& information,
                                const std::string& defaultTitle, const std::optional<std::string>& alternateTitle,
                                bool alternateIsDefault) {
  quarn::ui::AlertContent c;
  c.message = message.value_or("");
  c.informative = information.value_or("");
  c.buttons.push_back(defaultTitle);
  if (alternateTitle) c.buttons.push_back(*alternateTitle);
  // alternateIsDefault only moves the preselection to index 1; the first button still answers 1.
  // Without an alternate title the index stays 0, so it cannot point past the list.
  c.default_button = alternateIsDefault && c.buttons.size() >= 2 ? 1 : 0;
  return c;
}

// The keys of an error alert, for the outside view.
void alertEvent(const std::optional<std::string>& messageKey, const std::optional<std::string>& informationKey) {
  dwEvent("alert", {{"message", messageKey.value_or("")}, {"information", informationKey.value_or("")}});
}

// A missing key is not looked up; it stays missing and becomes an empty text in content.
std::optional<std::string> errorText(const std::optional<std::string>& key) {
  if (!key) return std::nullopt;
  return localizedString(*key, kErrorsStringTable);
}

void onMain(quarn::ui::AlertContent c, bool wait) {
  quarn::RunLoop& main = quarn::RunLoop::main();
  if (main.is_current()) {
    // Waiting here for a posted task would block the very loop that has to run it, so on the main
    // thread the alert runs directly, whatever wait says.
    runModalWithNotification(c);
    return;
  }
  if (!wait) {
    main.post([c = std::move(c)] { runModalWithNotification(c); });
    return;
  }
  // Shared so that the promise lives until the task has returned from set_value, even if the
  // waiting caller wakes and leaves first.
  auto done = std::make_shared<std::promise<void>>();
  auto finished = done->get_future();
  main.post([c = std::move(c), done] {
    runModalWithNotification(c);
    done->set_value();
  });
  finished.wait();
}

}  // namespace

void setAlertService(AlertService* service) { gService = service; }

int runModalWithNotification(const quarn::ui::AlertContent& c) {
  auto& center = quarn::NotificationCenter::default_center();
  center.post(kAlertNotificationName, nullptr, quarn::Value(true));
  // Loaded once, so the null test and the call use the same pointer even if the service is
  // replaced in between.
  AlertService* service = gService.load();
  const int answer = service ? service->runModal(c) : -1;
  center.post(kAlertNotificationName, nullptr, quarn::Value(false));
  if (answer == quarn::ui::kAlertFirstButtonReturn) return 1;
  if (answer == quarn::ui::kAlertSecondButtonReturn) return 0;
  return answer;
}

int ErrorAlert(const std::optional<std::string>& messageKey, const std::optional<std::string>& informationKey) {
  // The event carries the untranslated keys, so it does not depend on the language of the texts
  // shown.
  alertEvent(messageKey, informationKey);
  return AlertDialog(errorText(messageKey), errorText(informationKey), localizedString("OK"), std::nullopt);
}

int ErrorDialog(const std::optional<std::string>& messageKey, const std::optional<std::string>& informationKey) {
  alertEvent(messageKey, informationKey);
  return AlertDialog(errorText(messageKey), errorText(informationKey), localizedString("OK"),
                     localizedString("Cancel"));
}

int ErrorAlertOnMainThread(const std::optional<std::string>& messageKey,
                           const std::optional<std::string>& informationKey) {
  return ErrorAlert(messageKey, informationKey);
}

int AlertDialog(const std::optional<std::string>& message, const std::optional<std::string>& information,
                const std::string& defaultTitle, const std::optional<std::string>& alternateTitle) {
  return runModalWithNotification(content(message, information, defaultTitle, alternateTitle, false));
}

int AlertDialogWithDefaultCancelButton(const std::optional<std::string>& message,
                                       const std::optional<std::string>& information, const std::string& defaultTitle,
                                       const std::optional<std::string>& alternateTitle) {
  return runModalWithNotification(content(message, information, defaultTitle, alternateTitle, true));
}

// With wait false, a caller off the main thread returns before the alert is shown. The pressed
// button is not reported in either case.
void AlertOnMainThreadWait(const std::optional<std::string>& message, const std::optional<std::string>& information,
                           const std::string& defaultTitle, const std::optional<std::string>& alternateTitle,
                           bool wait) {
  onMain(content(message, information, defaultTitle, alternateTitle, false), wait);
}

void AlertOnMainThread(const std::optional<std::string>& message, const std::optional<std::string>& information,
                       const std::string& defaultTitle, const std::optional<std::string>& alternateTitle) {
  onMain(content(message, information, defaultTitle, alternateTitle, false), true);
}

void AlertOnMainThreadWithDefalutCancelButton(const std::optional<std::string>& message,
                                              const std::optional<std::string>& information,
                                              const std::string& defaultTitle,
                                              const std::optional<std::string>& alternateTitle) {
  onMain(content(message, information, defaultTitle, alternateTitle, true), true);
}

int runAlertMainWithAbortTimer(const std::optional<std::string>& message, const std::optional<std::string>& information,
                               const std::string& defaultTitle, const std::optional<std::string>& alternateTitle,
                               const std::optional<std::string>& otherTitle, int seconds) {
  quarn::ui::AlertContent c = content(message, information, defaultTitle, alternateTitle, false);
  // Added after content has chosen the preselection, which stays on the first button. With an
  // alternate title this is the third button and its answer is returned unmapped; without one it
  // is the second and answers 0.
  if (otherTitle) c.buttons.push_back(*otherTitle);
  auto run = [c, seconds] {
    auto& center = quarn::NotificationCenter::default_center();
    center.post(kAlertNotificationName, nullptr, quarn::Value(true));
    AlertService* service = gService.load();
    const int answer = service ? service->runModalWithTimeout(c, seconds) : -1;
    center.post(kAlertNotificationName, nullptr, quarn::Value(false));
    if (answer == quarn::ui::kAlertFirstButtonReturn) return 1;
    if (answer == quarn::ui::kAlertSecondButtonReturn) return 0;
    return answer;
  };
  quarn::RunLoop& main = quarn::RunLoop::main();
  if (main.is_current()) return run();
  auto done = std::make_shared<std::promise<int>>();
  auto answer = done->get_future();
  // The task owns copies of the alert and the timeout, and the promise carries the mapped answer
  // back to the blocked caller.
  main.post([run, done] { done->set_value(run()); });
  return answer.get();
}

}  // namespace tolva
