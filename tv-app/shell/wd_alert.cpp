#include "tv-app/shell/wd_alert.h"

#include <chrono>

#include "platform/foundation/dispatch.h"
#include "platform/foundation/test_clock.h"
#include "platform/ui/alert.h"
#include "tv-app/shell/alerts.h"

namespace mirsk {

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
  modalReturn_ = runModalWithNotification(*alert_);
  return modalReturn_;
}

void WDAlert::alertAbortThreadStart(double seconds) {
  alertAbortThreadStop();
  {
    std::lock_guard<std::mutex> lock(lock_);
    abortTimerMustStopFlag_ = false;
    abortTimerRunningFlag_ = true;
  }
  thread_ = std::thread([this, seconds] { alertAbortThread(seconds); });
}

void WDAlert::alertAbortThreadStop() {
  {
    std::lock_guard<std::mutex> lock(lock_);
    abortTimerMustStopFlag_ = true;
  }
  wake_.notify_all();
  if (thread_.joinable()) thread_.join();
}

void WDAlert::alertAbortThread(double seconds) {
  const int64_t start = quarn::test_clock::steady_ms();
  const int64_t limit = static_cast<int64_t>(seconds * 1000);
  std::unique_lock<std::mutex> lock(lock_);
  // Every 0.1 s: the time is up, or a stop was asked for; either ends this alert.
  while (!abortTimerMustStopFlag_ && quarn::test_clock::steady_ms() - start < limit) {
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
