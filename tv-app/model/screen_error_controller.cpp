// The screen-error controller: the engine's reported errors as one list by priority, the error
// to show and the no-contract flag.
#include "tv-app/model/screen_error_controller.h"

#include <algorithm>

#include "tv-app/model/control.h"
#include "tv-app/model/rec_play_controller.h"
#include "tv-app/remote/product_name_manager.h"

namespace mirsk {

namespace {

constexpr const char* kVelmoraInformationTuner = "VelmoraInformation::TUNER";
// Marks a report that the controller's own timer delivers a second time, so that it is not held
// again.
constexpr const char* kDelayedE202Key = "DELAYED_E202";
constexpr uint32_t kE202 = 0xE202;

const quarn::Value* member(const quarn::Notification& note, const char* key) { return note.user_info.find(key); }

bool flag(const quarn::Notification& note, const char* key) {
  const quarn::Value* v = member(note, key);
  return v && v->to_bool();
}

// "MainCodes" as codes; none when absent or not an array.
std::optional<std::vector<uint32_t>> mainCodes(const quarn::Notification& note) {
  const quarn::Value* v = member(note, "MainCodes");
  // None and an empty array differ for the caller: none leaves the error list as it is, an empty
  // array clears it.
  if (!v || !v->array()) return std::nullopt;
  std::vector<uint32_t> codes;
  codes.reserve(v->array()->size());
  for (const quarn::Value& code : *v->array()) codes.push_back(static_cast<uint32_t>(code.to_integer()));
  return codes;
}

// Stable, so errors of equal priority keep their order of arrival: 0xE401, 0xE200, 0xE202 becomes
// 0xE202 (1), 0xE200 (3), 0xE401 (lowest).
template <typename T, typename Error>
void sortByPriority(std::vector<T>& list, Error error) {
  std::stable_sort(list.begin(), list.end(),
                   [&](const T& a, const T& b) { return error(a).priority() < error(b).priority(); });
}

// The first error of a sorted list that is not a no-contract error.
template <typename T, typename Error>
std::optional<ScreenError> firstShown(const std::vector<T>& list, Error error) {
  // With 0x8901 and 0xE401 listed, 0xE401 is shown although it ties with 0x8901 and came later; a
  // list of no-contract errors alone shows nothing.
  for (const T& item : list)
    if (!error(item).isNonContract()) return error(item);
  return std::nullopt;
}

// These two accessors let the sort and the search above work on listings and on bare errors alike.
constexpr auto ofListed = [](const auto& listed) -> const ScreenError& { return listed.error; };
constexpr auto itself = [](const ScreenError& error) -> const ScreenError& { return error; };

}  // namespace

// The callbacks capture this, so every observer id is kept for the destructor to remove.
ScreenErrorController::ScreenErrorController(Control* control, quarn::ui::Scheduler& scheduler)
    : FunctionController(control), scheduler_(scheduler) {
  auto& center = quarn::NotificationCenter::default_center();
  observers_.push_back(center.add_observer(kTunerErrorStateUpdateNotification, nullptr,
                                           [this](const quarn::Notification& n) { tunerErrorStateUpdated(n); }));
  for (const char* name : {kVelmoraInformationTuner, kVelmoraInformationCaution})
    observers_.push_back(
        center.add_observer(name, nullptr, [this](const quarn::Notification& n) { receiverInformation(n); }));
  for (const char* name : {kWillSelectChannelNotification, kWillChangeSegmentNotification,
                           kFirstFrameDisplayedNotification})
    observers_.push_back(center.add_observer(name, nullptr, [this](const quarn::Notification&) { removeAllErros(); }));
}

// The observers leave before the timers are cancelled, because a report handled afterwards could
// start a new timer that captures this.
ScreenErrorController::~ScreenErrorController() {
  auto& center = quarn::NotificationCenter::default_center();
  for (quarn::NotificationCenter::ObserverId id : observers_) center.remove_observer(id);
  std::lock_guard<std::mutex> list(listLock_);
  dropListed(errors_);
  cancelE202TimerLocked();
}

bool ScreenErrorController::isSelfDismissing(uint32_t code) { return code == 0xE200 || code == 0xE204 || code == 0xE210; }

// A report counts only when its source matches the segment on view. Without a Control the view
// reads as not one-seg, so one-seg reports are dropped.
bool ScreenErrorController::isValidErrorCode(uint32_t code, bool isFromOneseg) const {
  if (isFromOneseg && (code == 0xEC21 || code == 0xEC22)) return false;
  Control* owner = control();
  const bool onesegOnView = owner ? owner->getSegmentState() : false;
  return isFromOneseg == onesegOnView;
}

// The caller holds listLock_, which guards the serial counter and also keeps a dismissal from
// looking for the listing before it has been added. The timer remembers the serial rather than the
// code, since the same code may be listed anew before it fires.
ScreenErrorController::Listed ScreenErrorController::makeListed(uint32_t code) {
  Listed listed{ScreenError(code), nextSerial_++, 0};
  if (isSelfDismissing(code)) {
    const uint64_t serial = listed.serial;
    listed.timer = scheduler_.after(kDismissSeconds, [this, serial] { dismiss(serial); });
  }
  return listed;
}

// A listing must pass through here when it is discarded before its timer fires, or the timer would
// stay scheduled.
void ScreenErrorController::dropListed(std::vector<Listed>& gone) {
  for (Listed& listed : gone) scheduler_.cancel(listed.timer);
  gone.clear();
}

std::optional<ScreenError> ScreenErrorController::errorToShowLocked() const { return firstShown(errors_, ofListed); }

bool ScreenErrorController::anyNonContractLocked() const {
  return std::any_of(errors_.begin(), errors_.end(), [](const Listed& l) { return l.error.isNonContract(); });
}

// The flag and the error to show are worked out from the same list under one lock. The lock is
// released by the time this returns, so callers must not touch the list afterwards.
void ScreenErrorController::publishSorted(std::unique_lock<std::mutex>& list) {
  sortByPriority(errors_, ofListed);
  isNoContract_.store(anyNonContractLocked());
  publish(list, errorToShowLocked());
}

void ScreenErrorController::publish(std::unique_lock<std::mutex>& list, std::optional<ScreenError> error) {
  // The number is taken while the list is still locked, so numbers follow the order of the list
  // changes. The list is unlocked before the value is set, so an observer may call back into the
  // controller without blocking on listLock_. If change 5 reaches currentLock_ after change 6 has
  // been assigned, 5 < 6 and it is discarded.
  const uint64_t order = ++computed_;
  list.unlock();
  std::lock_guard<std::recursive_mutex> current(currentLock_);
  // A value computed later was assigned already: this one is stale.
  if (order < assigned_) return;
  assigned_ = order;
  currentError_.set(std::move(error));
}

// A code that is listed already changes nothing: its dismiss timer is not restarted and nothing is
// published.
void ScreenErrorController::pushErrorWithMainCode(uint32_t code, bool isFromOneseg) {
  if (!isValidErrorCode(code, isFromOneseg)) return;
  std::unique_lock<std::mutex> list(listLock_);
  for (const Listed& listed : errors_)
    if (listed.error.mainCode() == code) return;
  errors_.push_back(makeListed(code));
  publishSorted(list);
}

void ScreenErrorController::removeErrorWithMainCode(uint32_t code) {
  std::unique_lock<std::mutex> list(listLock_);
  std::vector<Listed> gone;
  // Stable, so the remaining errors stay in priority order and the front one is still the most
  // urgent.
  auto keep = std::stable_partition(errors_.begin(), errors_.end(),
                                    [code](const Listed& l) { return l.error.mainCode() != code; });
  // The removed listings are moved out before the erase because their timer ids are still needed
  // to cancel them.
  std::move(keep, errors_.end(), std::back_inserter(gone));
  errors_.erase(keep, errors_.end());
  dropListed(gone);
  // The first error left, of any kind; the no-contract flag stays as it was.
  std::optional<ScreenError> first;
  if (!errors_.empty()) first = errors_.front().error;
  // A held report is not in the list yet, so removing 0xE202 has to call off its timer as well, or
  // the error would appear later.
  if (code == kE202 && tunerHoldsE202()) cancelE202TimerLocked();
  publish(list, std::move(first));
}

// Runs when a channel is about to be selected, a segment is about to change or the first frame is
// displayed, so errors of the previous picture do not linger.
void ScreenErrorController::removeAllErros() {
  std::unique_lock<std::mutex> list(listLock_);
  dropListed(errors_);
  isNoContract_.store(false);
  if (tunerHoldsE202()) cancelE202TimerLocked();
  publish(list, std::nullopt);
}

// Replaces the whole list rather than merging: each valid code is listed afresh, so a repeated
// 0xE200 gets a new full dismiss time. Errors pushed one by one are replaced too.
void ScreenErrorController::updateErrorsWithMainCodes(const std::optional<std::vector<uint32_t>>& codes,
                                                      bool isFromOneseg) {
  if (!codes) return;
  std::unique_lock<std::mutex> list(listLock_);
  std::vector<Listed> fresh;
  for (uint32_t code : *codes)
    if (isValidErrorCode(code, isFromOneseg)) fresh.push_back(makeListed(code));
  // After the swap, fresh holds the old listings, and dropping it cancels their timers.
  errors_.swap(fresh);
  dropListed(fresh);
  sortByPriority(errors_, ofListed);
  isNoContract_.store(anyNonContractLocked());
  std::optional<ScreenError> shown = errorToShowLocked();
  // Nothing to show any more: a held E202 report is dropped.
  if (!shown && tunerHoldsE202()) cancelE202TimerLocked();
  publish(list, std::move(shown));
}

// The no-contract flag needs no update here, since the codes that dismiss themselves (0xE200,
// 0xE204, 0xE210) are not no-contract ones.
void ScreenErrorController::dismiss(uint64_t serial) {
  std::unique_lock<std::mutex> list(listLock_);
  auto it = std::find_if(errors_.begin(), errors_.end(), [serial](const Listed& l) { return l.serial == serial; });
  // The listing this timer was started for has left already; a newer one of the code stays.
  if (it == errors_.end()) return;
  errors_.erase(it);
  std::optional<ScreenError> first;
  if (!errors_.empty()) first = errors_.front().error;
  publish(list, std::move(first));
}

// Cancelling may come too late for a callback that has already begun and is waiting for listLock_.
// The raised generation makes that callback give up when it gets the lock. The caller holds
// listLock_.
void ScreenErrorController::cancelE202TimerLocked() {
  ++e202Generation_;
  scheduler_.cancel(std::exchange(e202Timer_, 0));
}

bool ScreenErrorController::tunerHoldsE202() const {
  return ProductNameManager::sharedInstance().connectedTunerModelName() == std::optional<std::string>(kDelayedE202TunerModel);
}

// On the tuner model that needs it, a report that would show 0xE202 is delayed; any other report
// goes straight to the list. A report of 0xE400 and 0xE202 is held as a whole, because 0xE202
// sorts first, and the list stays unchanged meanwhile.
void ScreenErrorController::tunerErrorStateUpdated(const quarn::Notification& note) {
  const std::optional<std::vector<uint32_t>> codes = mainCodes(note);
  if (tunerHoldsE202() && !flag(note, kDelayedE202Key)) {
    // Which error this report would show, every code taken as it comes.
    std::vector<ScreenError> probe;
    if (codes)
      for (uint32_t code : *codes) probe.emplace_back(code);
    sortByPriority(probe, itself);
    const std::optional<ScreenError> shown = firstShown(probe, itself);
    if (shown && shown->mainCode() == kE202) {
      // Held back: the same report comes again, marked, once it has held for eight seconds.
      quarn::Notification held = note;
      quarn::Dictionary info = held.user_info.dictionary() ? *held.user_info.dictionary() : quarn::Dictionary{};
      info[kDelayedE202Key] = 1;
      held.user_info = quarn::Value(std::move(info));
      std::lock_guard<std::mutex> list(listLock_);
      // Another such report during the wait replaces the held one and starts the wait over. The
      // generation is read after this call, so it belongs to the new timer.
      cancelE202TimerLocked();
      const uint64_t generation = e202Generation_;
      e202Timer_ = scheduler_.after(kDelayedE202Seconds, [this, generation, held = std::move(held)] {
        {
          // The lock is confined to this block because handling the held report locks listLock_
          // again, and a std::mutex cannot be locked twice by one thread.
          std::lock_guard<std::mutex> relock(listLock_);
          if (generation != e202Generation_) return;
          e202Timer_ = 0;
        }
        tunerErrorStateUpdated(held);
      });
      return;
    }
  }
  updateErrorsWithMainCodes(codes, flag(note, "isFromOneseg"));
}

void ScreenErrorController::receiverInformation(const quarn::Notification& note) {
  const quarn::Value* mainCode = member(note, "MainCode");
  if (!mainCode) return;
  const auto code = static_cast<uint32_t>(mainCode->to_integer());
  // Those arrive through the tuner's error states.
  if (IsSignalError(code) || IsConditionalAccessError(code)) return;
  // A missing "Action" counts as 0 and adds the error; any other value removes it. The one-seg
  // flag matters only when adding.
  const quarn::Value* action = member(note, "Action");
  if (action && action->to_integer() != 0)
    removeErrorWithMainCode(code);
  else
    pushErrorWithMainCode(code, flag(note, "isFromOneseg"));
}

// Returns a copy, so the caller keeps a consistent error after the lock is released.
std::optional<ScreenError> ScreenErrorController::currentError() const {
  std::lock_guard<std::recursive_mutex> current(currentLock_);
  return currentError_.get();
}

// Takes no order number, so the next published list change replaces this value.
void ScreenErrorController::setCurrentError(std::optional<ScreenError> error) {
  std::lock_guard<std::recursive_mutex> current(currentLock_);
  currentError_.set(std::move(error));
}

// The lock is recursive, so an observer may read the current error or change the observers on the
// thread that is setting the value.
int ScreenErrorController::observeCurrentError(ErrorObserver fn) {
  std::lock_guard<std::recursive_mutex> current(currentLock_);
  return currentError_.observe(std::move(fn));
}

void ScreenErrorController::removeCurrentErrorObserver(int id) {
  std::lock_guard<std::recursive_mutex> current(currentLock_);
  currentError_.remove(id);
}

// The codes come in list order, most urgent first, and include the no-contract errors that are not
// shown.
std::vector<uint32_t> ScreenErrorController::errorCodes() const {
  std::lock_guard<std::mutex> list(listLock_);
  std::vector<uint32_t> codes;
  for (const Listed& listed : errors_) codes.push_back(listed.error.mainCode());
  return codes;
}

}  // namespace mirsk
