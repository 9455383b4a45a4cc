/*
 * Builds each alert's content and runs it modally, with a notification on either side of the run.
 * The looked-up forms pass through looked_up on the calling thread and can return the response;
 * the main-thread forms take finished texts through unchanged, and on_main_thread queues them and
 * drops the response. Both paths leave out empty button titles and meet in run_alert. The
 * application's quit handler, kept in one variable here, is separate from the alerts.
 */
#include "tv-app/shell/alerts.h"

#include <functional>
#include <memory>
#include <vector>

#include "platform/foundation/dispatch.h"
#include "platform/foundation/notification_center.h"
#include "platform/ui/alert.h"
#include "platform/ui/application.h"
#include "platform/ui/strings.h"
#include "tv-app/shell/quit.h"

namespace mirsk {

namespace {

// Empty until setQuitHandler gives one; while it is empty, quitApplication ends the application
// through the platform.
std::function<void()> g_quit_handler;

void post_alert_state(bool shown) {
  quarn::NotificationCenter::default_center().post(
      kAlertNotificationName, nullptr,
      quarn::Value(quarn::Dictionary{{kAlertNotificationValueKey, quarn::Value(shown)}}));
}

// Empty titles are left out, not kept as blanks, so positions can shift: ("", "No") gives one
// button, "No", at index 0.
std::vector<std::string> titles(const std::string& first, const std::string& second) {
  std::vector<std::string> out;
  if (!first.empty()) out.push_back(first);
  if (!second.empty()) out.push_back(second);
  return out;
}

int run_alert(quarn::ui::AlertContent content) {
  quarn::ui::ModalAlert alert(std::move(content));
  return runModalWithNotification(alert);
}

// Texts looked up in table and buttons in the default table; second_default: the second button
// takes Return. An empty button is none.
int looked_up(const std::string& table, const AlertText& message, const AlertText& informative,
              const AlertText& first, const AlertText& second, bool second_default) {
  // The message and the informative text use the caller's table, while the buttons call shown()
  // without one. An error alert thus takes its message from "Errors" but its "OK" from the default
  // table.
  quarn::ui::AlertContent c;
  c.message = message.shown(table);
  c.informative = informative.shown(table);
  for (const AlertText* b : {&first, &second})
    if (std::string title = b->shown(); !title.empty()) c.buttons.push_back(std::move(title));
  // Index 1 exists only when both titles survived; with one button left the default stays at the
  // first.
  if (second_default && c.buttons.size() >= 2) c.default_button = 1;
  return run_alert(std::move(c));
}

// The content is captured by value because with async the work can outlive this call and the
// caller's strings. The lambda is mutable so that it can move its own copy into the alert.
void on_main_thread(quarn::ui::AlertContent content, bool wait) {
  auto work = [content]() mutable { run_alert(std::move(content)); };
  // sync() on the main thread runs the work at once: no deadlock for a caller there.
  if (wait) {
    quarn::DispatchQueue::main().sync(work);
  } else {
    quarn::DispatchQueue::main().async(work);
  }
}

// No table lookup here: the caller passes texts that are ready to show.
quarn::ui::AlertContent unchanged(const std::string& message, const std::string& informative,
                                  const std::string& default_button,
                                  const std::string& alternate_button, bool second_default) {
  quarn::ui::AlertContent c{message, informative, titles(default_button, alternate_button), 0};
  if (second_default && c.buttons.size() >= 2) c.default_button = 1;
  return c;
}

}  // namespace

void quitApplication() {
  if (g_quit_handler) {
    g_quit_handler();
  } else {
    quarn::ui::Application::quit();
  }
}

// An empty function is accepted and brings back the platform's own quit.
void setQuitHandler(std::function<void()> handler) { g_quit_handler = std::move(handler); }

std::string localizedString(const std::string& key, const std::string& table) {
  return quarn::ui::localized_string(key, table.empty() ? quarn::ui::kDefaultStringTable : table);
}

// An empty text is returned before the lookup, so that a missing button or informative text never
// becomes a search for an empty key.
std::string AlertText::shown(const std::string& table) const {
  if (text_.empty() || localized_) return text_;
  return localizedString(text_, table);
}

// run() blocks until the alert ends, so the two posts enclose the whole time it is on screen. Code
// that runs a ModalAlert of its own should come through here, or observers will not hear of it.
int runModalWithNotification(quarn::ui::ModalAlert& alert) {
  post_alert_state(true);
  const int response = alert.run();
  post_alert_state(false);
  return response;
}

int AlertDialog(const AlertText& message, const AlertText& informative, const AlertText& first_button,
                const AlertText& second_button) {
  return looked_up("", message, informative, first_button, second_button, false);
}

// With a single button there is nothing to choose, so the response is dropped; ErrorDialog is the
// form that returns one.
void ErrorAlert(const AlertText& message_key, const AlertText& informative_key) {
  looked_up(kErrorsStringTable, message_key, informative_key, "OK", "", false);
}

void ErrorAlertOnMainThread(const AlertText& message_key, const AlertText& informative_key) {
  ErrorAlert(message_key, informative_key);
}

int ErrorDialog(const AlertText& message_key, const AlertText& informative_key) {
  return looked_up(kErrorsStringTable, message_key, informative_key, "OK", "Cancel", false);
}

int AlertDialogWithDefaultCancelButton(const AlertText& message, const AlertText& informative,
                                       const AlertText& first_button, const AlertText& second_button) {
  return looked_up("", message, informative, first_button, second_button, true);
}

// With wait false this returns before the alert has been answered, perhaps before it shows.
void AlertOnMainThreadWait(const std::string& message, const std::string& informative,
                           const std::string& default_button, const std::string& alternate_button,
                           bool wait) {
  on_main_thread(unchanged(message, informative, default_button, alternate_button, false), wait);
}

void AlertOnMainThread(const std::string& message, const std::string& informative,
                       const std::string& default_button, const std::string& alternate_button) {
  AlertOnMainThreadWait(message, informative, default_button, alternate_button, true);
}

void AlertOnMainThreadWithDefalutCancelButton(const std::string& message,
                                              const std::string& informative,
                                              const std::string& default_button,
                                              const std::string& alternate_button) {
  // Differs from AlertOnMainThread only in the default button: the second one takes Return when
  // both titles are given.
  on_main_thread(unchanged(message, informative, default_button, alternate_button, true), true);
}

}  // namespace mirsk
