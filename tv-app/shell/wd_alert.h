// WDAlert: a modal alert that closes itself when the user has not answered within a given
// time, so an unattended application is not held by a dialog. An abort thread watches the
// time (on the process's monotonic clock, the test clock under QUARN_TEST_CLOCK) and aborts
// this alert only: another modal window begun meanwhile stays. An abort that comes before the
// alert's run makes the run end at once. The abort thread is joined when it is stopped.
//
// Self-closing alerts opened while another one runs on the main thread (a second link-loss or
// caution reaction, run by the main loop inside the first alert's modal run) stack above it,
// and the one below can end only once those above have: each therefore closes no later than
// the one below it, so a stream of them cannot hold the first beyond its time. Once the
// application is quitting, a self-closing alert is not shown at all: nobody would answer it,
// and it would only hold up the end.
#pragma once

#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace quarn::ui {
class ModalAlert;
}

namespace mirsk {

class WDAlert {
 public:
  // Classic layout: default, alternate and other button in that order (empty = none); the
  // informative text is shown literally.
  static std::unique_ptr<WDAlert> alertWithMessageText(const std::string& message,
                                                       const std::string& default_button,
                                                       const std::string& alternate_button,
                                                       const std::string& other_button,
                                                       const std::string& informative);
  explicit WDAlert(std::unique_ptr<quarn::ui::ModalAlert> alert);
  ~WDAlert();
  WDAlert(const WDAlert&) = delete;
  WDAlert& operator=(const WDAlert&) = delete;

  // Starts the abort thread, runs the alert on the main thread and waits for it (at once when
  // called on the main thread); the alert's response (-1001 when it closed itself).
  int runModalWithAbortTimeInterval(double seconds);
  // Runs the alert through runModalWithNotification (main thread); stores the response.
  int runModal();
  void alertAbortThreadStart(double seconds);
  // Asks the abort thread to end (it aborts the alert as it goes) and joins it.
  void alertAbortThreadStop();

 private:
  void alertAbortThread();

  std::unique_ptr<quarn::ui::ModalAlert> alert_;
  std::mutex lock_;
  std::condition_variable wake_;
  bool abortTimerMustStopFlag_ = false;
  bool abortTimerRunningFlag_ = false;
  int modalReturn_ = 0;
  // When the abort thread ends the alert (the test clock's steady milliseconds); guarded by
  // lock_, lowered to the time of the self-closing alert below this one when there is one; -1
  // before the abort thread has been started.
  int64_t deadlineMs_ = -1;
  std::thread thread_;
};

// The entry point: WDAlert with these texts, run with the abort time.
int runAlertMainWithAbortTimer(const std::string& message, const std::string& informative,
                               const std::string& default_button,
                               const std::string& alternate_button,
                               const std::string& other_button, double seconds);

}  // namespace mirsk
