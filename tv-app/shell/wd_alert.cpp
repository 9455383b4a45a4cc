#include "tv-app/shell/wd_alert.h"

#include <chrono>
#include <cstdio>

#include "platform/foundation/dispatch.h"
#include "platform/foundation/test_clock.h"
#include "platform/ui/alert.h"
#include "platform/ui/application.h"
#include "tv-app/shell/alerts.h"

namespace mirsk {

namespace {

// The deadline of the self-closing alert whose modal run is innermost on the main thread, -1
// while none runs. Main thread only; every run puts back the value it found.
int64_t g_enclosing_deadline_ms = -1;

}  // namespace

std::unique_ptr<WDAlert> WDAlert::alertWithMessageText(const std::string& message,
                                                       const std::string& default_button,
                                                       const std::string& alternate_button,
                                                       const std::string& other_button,
                                                       const std::string& informative) {
  quarn::ui::AlertContent content;
  content.message = message;
  content.informative = informative;
  for (const std::string* b : {&default_button, &alternate_button, &other_button}) {
    if (!b->empty()) content.buttons.push_back(*b);
  }
  return std::make_unique<WDAlert>(std::make_unique<quarn::ui::ModalAlert>(std::move(content)));
}

WDAlert::WDAlert(std::unique_ptr<quarn::ui::ModalAlert> alert) : alert_(std::move(alert)) {}

WDAlert::~WDAlert() { alertAbortThreadStop(); }

int WDAlert::runModalWithAbortTimeInterval(double seconds) {
  alertAbortThreadStart(seconds);
  quarn::DispatchQueue::main().sync([this] { runModal(); });
  return modalReturn_;
}

int WDAlert::runModal() {
  if (quarn::ui::Application::quitting()) {
    // The application is ending: the alert is not shown, as if its time were up.
    modalReturn_ = quarn::ui::kAlertAbortResponse;
    return modalReturn_;
  }
  const int64_t enclosing = g_enclosing_deadline_ms;
  {
    std::lock_guard<std::mutex> lock(lock_);
    // Without an abort thread the alert does not close by itself and bounds nothing above it.
    if (deadlineMs_ >= 0) {
      if (enclosing >= 0 && enclosing < deadlineMs_) deadlineMs_ = enclosing;
      g_enclosing_deadline_ms = deadlineMs_;
    }
  }
  wake_.notify_all();
  // A line for the log (and the process tests): the alert is on screen now.
  std::fprintf(stderr, "self-closing alert: shown\n");
  modalReturn_ = runModalWithNotification(*alert_);
  g_enclosing_deadline_ms = enclosing;
  return modalReturn_;
}

void WDAlert::alertAbortThreadStart(double seconds) {
  alertAbortThreadStop();
  {
    std::lock_guard<std::mutex> lock(lock_);
    abortTimerMustStopFlag_ = false;
    abortTimerRunningFlag_ = true;
    deadlineMs_ = quarn::test_clock::steady_ms() + static_cast<int64_t>(seconds * 1000);
  }
  thread_ = std::thread([this] { alertAbortThread(); });
}

void WDAlert::alertAbortThreadStop() {
  {
    std::lock_guard<std::mutex> lock(lock_);
    abortTimerMustStopFlag_ = true;
  }
  wake_.notify_all();
  if (thread_.joinable()) thread_.join();
}

void WDAlert::alertAbortThread() {
  std::unique_lock<std::mutex> lock(lock_);
  // Every 0.1 s: the time is up (the deadline may have been brought forward meanwhile), or a
  // stop was asked for; either ends this alert.
  while (!abortTimerMustStopFlag_ && quarn::test_clock::steady_ms() < deadlineMs_) {
    wake_.wait_for(lock, std::chrono::milliseconds(100));
  }
  abortTimerRunningFlag_ = false;
  lock.unlock();
  alert_->abort();
}

int runAlertMainWithAbortTimer(const std::string& message, const std::string& informative,
                               const std::string& default_button,
                               const std::string& alternate_button,
                               const std::string& other_button, double seconds) {
  auto alert = WDAlert::alertWithMessageText(message, default_button, alternate_button,
                                             other_button, informative);
  return alert->runModalWithAbortTimeInterval(seconds);
}

}  // namespace mirsk
