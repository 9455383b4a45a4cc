// ScreenErrorController: the function controller that decides which reception or
// conditional-access error the player shows over the picture. It collects the errors the
// engine reports (the tuner's error states and the receiver's information messages, posted by
// ControlModel on the default notification centre) into one list ordered by priority,
// publishes the error to show as the observable currentError and tells whether any listed
// error is a no-contract error. E200, E204 and E210 leave the list five seconds after they
// were listed; with the "NTX-A220CW" tuner an update whose most important error is E202 is
// applied only when it has held for eight seconds. A channel selection, a segment change and
// the first displayed frame empty the list.
//
// The notifications arrive on the threads that post them. The list and the two computed values
// are guarded by the list lock; currentError is assigned after that lock is left, so its
// observers run without it (in the order the values were computed). Every timer runs on the
// scheduler given at creation (the main thread's in the product); a dismissal timer removes
// only the listing it was started for, never a newer error of the same code.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <optional>
#include <vector>

#include "platform/foundation/notification_center.h"
#include "platform/ui/observable.h"
#include "platform/ui/scheduler.h"
#include "tv-app/model/function_controller.h"
#include "tv-app/model/screen_error.h"

namespace mirsk {

inline constexpr const char* kTunerErrorStateUpdateNotification = "TunerErrorStateUpdateNotification";
inline constexpr const char* kWillChangeSegmentNotification = "WillChangeSegmentNotification";
// The tuner model whose E202 reports are held back.
inline constexpr const char* kDelayedE202TunerModel = "NTX-A220CW";

class ScreenErrorController : public FunctionController {
 public:
  using ErrorObserver = quarn::ui::Observable<std::optional<ScreenError>>::Observer;

  // Seconds a self-dismissing error stays listed, and an E202 report is held back.
  static constexpr double kDismissSeconds = 5.0;
  static constexpr double kDelayedE202Seconds = 8.0;

  explicit ScreenErrorController(Control* control, quarn::ui::Scheduler& scheduler = quarn::ui::Scheduler::main());
  ~ScreenErrorController() override;

  // Adds one error (nothing for an invalid code or a code already listed).
  void pushErrorWithMainCode(uint32_t mainCode, bool isFromOneseg);
  // Removes the errors of a code; currentError becomes the first one left, of any kind.
  void removeErrorWithMainCode(uint32_t mainCode);
  // Empties the list (spelt so).
  void removeAllErros();
  // Replaces the list by one error for each valid code, in priority order; none is ignored.
  void updateErrorsWithMainCodes(const std::optional<std::vector<uint32_t>>& mainCodes, bool isFromOneseg);
  // A report from the one-segment receiver is refused (0xEC21 and 0xEC22 above all); the
  // others are valid while the segment on view is the full one.
  bool isValidErrorCode(uint32_t mainCode, bool isFromOneseg) const;
  // E200, E204 and E210 dismiss themselves.
  static bool isSelfDismissing(uint32_t mainCode);

  // The error to show, or none.
  std::optional<ScreenError> currentError() const;
  // Set by the controller; observers are told after every assignment, equal values included.
  void setCurrentError(std::optional<ScreenError> error);
  int observeCurrentError(ErrorObserver fn);
  void removeCurrentErrorObserver(int id);
  // Whether the list held a no-contract error when it last changed by a push or an update.
  bool isNoContract() const { return isNoContract_.load(); }
  // The listed codes in list order.
  std::vector<uint32_t> errorCodes() const;

  // The notification handlers.
  void tunerErrorStateUpdated(const quarn::Notification& note);
  void receiverInformation(const quarn::Notification& note);

 private:
  struct Listed {
    ScreenError error;
    uint64_t serial;
    quarn::ui::Scheduler::TimerId timer;
  };

  // A listing of the code; a self-dismissing one's timer is started (list lock held).
  Listed makeListed(uint32_t mainCode);
  // Cancels the timers of listings that leave the list (list lock held).
  void dropListed(std::vector<Listed>& gone);
  // The first listed error that is not a no-contract error (list lock held).
  std::optional<ScreenError> errorToShowLocked() const;
  bool anyNonContractLocked() const;
  // Sorts the list, computes both values and hands the error to show to currentError.
  void publishSorted(std::unique_lock<std::mutex>& list);
  // Assigns currentError once the list lock is left, keeping the order of computation.
  void publish(std::unique_lock<std::mutex>& list, std::optional<ScreenError> error);
  // A dismissal timer fired: its listing leaves, if it is still listed.
  void dismiss(uint64_t serial);
  void cancelE202TimerLocked();
  bool tunerHoldsE202() const;

  quarn::ui::Scheduler& scheduler_;
  mutable std::mutex listLock_;
  std::vector<Listed> errors_;
  uint64_t nextSerial_ = 1;
  // Order of the values computed (list lock) and of the last one assigned (current lock).
  uint64_t computed_ = 0;
  uint64_t assigned_ = 0;
  quarn::ui::Scheduler::TimerId e202Timer_ = 0;
  uint64_t e202Generation_ = 0;
  std::atomic<bool> isNoContract_{false};
  // Guards currentError and its observers; re-entrant, so an observer may read it.
  mutable std::recursive_mutex currentLock_;
  quarn::ui::Observable<std::optional<ScreenError>> currentError_;
  std::vector<quarn::NotificationCenter::ObserverId> observers_;
};

}  // namespace mirsk
