/*
 * Holds the state of the change-disc window in window_ and runs the wait in which the user swaps
 * the disc. Medium notifications store a result pair, selectDriveErr_ and selectResultType_, from
 * which the reload methods derive texts and buttons; changed() then passes window_ to the view and
 * the event log. changeDisc() blocks while pumping events until modalCode_ is no longer zero, and
 * the buttons and drive events call stop() with the code that becomes its result. Notices from the
 * drive observer's threads are posted to the main loop, so window_ changes there.
 */
#include "disc-writer/app/move/move_change_disc_controller.h"

#include <cstdio>

#include "disc-writer/app/move/qv_move_core_manager.h"
#include "disc-writer/app/ui/alerts.h"
#include "disc-writer/app/ui/drive_observer.h"
#include "disc-writer/app/ui/drive_state.h"
#include "disc-writer/app/util/app_utilities.h"
#include "disc-writer/base/clock/clock.h"
#include "platform/defaults/user_defaults.h"
#include "platform/foundation/notification_center.h"
#include "platform/foundation/run_loop.h"

namespace tolva {

namespace {

using namespace std::chrono_literals;

// Names both the stored preference and the entry handed to resumeMoveWithInfo().
constexpr const char* kFormatKey = "FORMAT";

// The localised text with its first "%d" (or "%@") replaced by the number; the table's text is
// never used as a format.
std::string withNumber(const std::string& key, int n) {
  std::string text = localizedString(key);
  // The marks are tried in this order, not by position: a text holding both "%@" and "%d" gets the
  // number at "%d". A text with no mark comes back unchanged.
  for (const char* mark : {"%d", "%@", "%ld"}) {
    const size_t at = text.find(mark);
    if (at != std::string::npos) return text.replace(at, std::string(mark).size(), std::to_string(n));
  }
  return text;
}

}  // namespace

// The observers capture this, so their ids are kept for the destructor to remove.
MoveChangeDiscController::MoveChangeDiscController(Environment env) : env_(env) {
  window_.finishedText = withNumber("MSG_MOVE_NUM_OF_FINISHED", 0);
  window_.formatOn = defaults().boolean(kFormatKey);
  auto add = [this](const char* name, std::function<void(const quarn::Value&)> fn) {
    observers_.push_back(
        center().add_observer(name, nullptr, [fn = std::move(fn)](const quarn::Notification& n) { fn(n.user_info); }));
  };
  add("QVMC_EVT_MEDIUM_INSERTED_NOTIFICATION", [this](const quarn::Value& info) {
    const quarn::Value* e = info.find("ERROR");
    const quarn::Value* r = info.find("RESULT");
    // A missing RESULT becomes 0, which isn't one of the values that enable resuming, so an
    // incomplete notification leaves the button off.
    selectDriveErr_ = e ? e->to_integer() : 0;
    selectResultType_ = r ? static_cast<int32_t>(r->to_integer()) : 0;
    mediumChanged();
  });
  add("QVMC_EVT_MEDIUM_EJECTED_NOTIFICATION", [this](const quarn::Value&) {
    window_.driveStateKey = "MSG_MOVE_DRIVE_STATE_NO_DISC";
    window_.driveStateText = localizedString(window_.driveStateKey);
    // Stored like the result of an insertion, so that later reloads, such as the one in format(),
    // see the ejection. Result 3 keeps the resume button off.
    selectDriveErr_ = 1;
    selectResultType_ = 3;
    mediumChanged();
  });
  add("QVMC_EVT_DRIVE_REMOVED_NOTIFICATION", [this](const quarn::Value&) {
    // Matters only during a wait; otherwise there is no changeDisc() call to end. The window is
    // updated before the alert, so it already shows the drive as gone while the alert is up.
    if (!window_.visible) return;
    window_.driveStateKey = "MSG_MOVE_DRIVE_STATE_NO_DRIVE";
    window_.driveStateText = localizedString(window_.driveStateKey);
    window_.driveText.clear();
    changed();
    ErrorAlert(std::string("ERR_MOVE_SELECTED_DRIVE_REMOVED"), std::string("ERR_MOVE_SELECTED_DRIVE_REMOVED_INFO"));
    stop(kMoveFailed);
  });
  // The drive observer and the selection report from their own threads: the window follows
  // on the main thread, without waiting.
  auto onMain = [](std::function<void()> fn) { quarn::RunLoop::main().post(std::move(fn)); };
  add(kDriveObserverUpdateWillStartNotification,
      [this, onMain](const quarn::Value&) { onMain([this] { waitingStart("MSG_MOVE_ENUMDRIVE"); }); });
  add(kSelectDriveWillStartNotification,
      [this, onMain](const quarn::Value&) { onMain([this] { waitingStart("MSG_MOVE_SELECTDRIVE"); }); });
  add(kDriveObserverUpdateDidEndNotification, [this, onMain](const quarn::Value&) { onMain([this] { waitingEnd(); }); });
  add(kSelectDriveDidEndNotification, [this, onMain](const quarn::Value&) { onMain([this] { waitingEnd(); }); });
}

MoveChangeDiscController::~MoveChangeDiscController() {
  for (auto id : observers_) center().remove_observer(id);
}

// This accessor and the two below fall back to the shared object when the environment leaves its
// pointer null.
QvMoveCoreManager& MoveChangeDiscController::bridge() {
  return env_.bridge ? *env_.bridge : QvMoveCoreManager::sharedInstance();
}
quarn::NotificationCenter& MoveChangeDiscController::center() {
  return env_.center ? *env_.center : quarn::NotificationCenter::default_center();
}
quarn::UserDefaults& MoveChangeDiscController::defaults() {
  return env_.defaults ? *env_.defaults : quarn::UserDefaults::standard();
}

// The view hears of every call, the log only of a change in key, resume or format. Hiding the
// window forgets the last entry, so the next opening is logged even if its state is the same.
void MoveChangeDiscController::changed() {
  if (env_.view) env_.view->changeDiscWindowChanged(window_);
  if (!env_.eventLog) return;
  if (!window_.visible) {
    logged_.reset();
    return;
  }
  quarn::Dictionary entry{{"key", window_.driveStateKey},
                          {"resume", window_.resumeEnabled},
                          {"format", window_.formatOn}};
  if (logged_ && *logged_ == entry) return;
  logged_ = entry;
  // Added after the copy was stored, since logged_ is compared with entries that don't have it
  // yet.
  entry.emplace("event", quarn::Value(std::string("change_disc_state")));
  env_.eventLog(entry);
}

// Returns only when the wait has ended, while events keep being handled inside the loop. For a
// resume it goes on to start the move again before returning.
int MoveChangeDiscController::changeDisc(const std::optional<std::string>& driveName, int movedDiscCount) {
  window_.finishedText = withNumber("MSG_MOVE_NUM_OF_FINISHED", movedDiscCount);
  window_.driveText = driveName.value_or("");
  // Reset before the window shows, or a code left from the previous wait would end this one at
  // once.
  modalCode_ = 0;
  window_.visible = true;
  changed();
  int code = 0;
  while ((code = modalCode_.load()) == 0) {
    if (env_.view)
      env_.view->pumpModal();
    else
      quarn::RunLoop::main().run_once(0);
    // Checked again after pumping, so that a code set by an event just handled skips the pause.
    if ((code = modalCode_.load()) != 0) break;
    tolva::sleep_for(100ms);
  }
  // Hidden before the code is acted on, so that a drive removed from here on no longer raises the
  // alert or a stop.
  window_.visible = false;
  changed();
  switch (code) {
    case kMoveCancelled: return kMoveCancelled;
    case kMoveFailed: return kMoveFailed;
    case kModalSessionAborted: return kMoveAborted;
    case kMoveChangeDisc:
      // Passes on the format choice as it stands when the wait ends, including changes made while
      // the window was open.
      if (env_.progress) env_.progress->resumeMoveWithInfo(quarn::Dictionary{{"FORMAT", window_.formatOn}});
      return kMoveChangeDisc;
    default: return kMoveChangeDisc;
  }
}

// If the check of the temporary path fails, the window stays open and the user can try again.
void MoveChangeDiscController::resumeMove() {
  if (env_.progress && env_.progress->checkMoveTempPath()) stop(kMoveChangeDisc);
}

// Only answer 1 ends the wait; after any other answer the window remains as it was.
void MoveChangeDiscController::cancel() {
  const int answer = AlertDialogWithDefaultCancelButton(localizedString("MSG_MOVE_CANCEL"),
                                                        localizedString("MSG_MOVE_CANCEL_INFO"),
                                                        localizedString("YES"), localizedString("NO"));
  if (answer == 1) stop(kMoveCancelled);
}

// changeDisc() turns this code into kMoveAborted, which lets its caller tell a lost device from a
// cancel.
void MoveChangeDiscController::deviceDisconnectedMain() {
  if (window_.visible) stop(kModalSessionAborted);
}

void MoveChangeDiscController::loadEjectDisc() { bridge().ejectDisc(); }

// The medium hasn't changed, so the pair from its last event is reused. The new choice is set
// before the reloads because state, button and free space all depend on it.
void MoveChangeDiscController::format(bool on) {
  window_.formatOn = on;
  defaults().set(kFormatKey, quarn::Value(on));
  reloadDriveState(selectDriveErr_, selectResultType_);
  reloadResumeMoveButton();
  updateDisplay();
}

// Formatting makes the whole disc available, so its full size counts then, and otherwise what is
// free. Without a window the 0 keeps resuming disabled.
uint64_t MoveChangeDiscController::emptyDiscBytes() {
  if (!env_.window) return 0;
  return format() ? env_.window->fullDiscBytes() : env_.window->freeDiscBytes();
}

void MoveChangeDiscController::updateDisplay() {
  if (env_.window && env_.window->isValidDisc()) {
    char text[64];
    // Divides by 1024 three times: 4700372992 bytes show as "4.38 GB".
    std::snprintf(text, sizeof text, "%.2f GB", static_cast<double>(emptyDiscBytes()) / 1024.0 / 1024.0 / 1024.0);
    window_.freeSpaceText = text;
  } else {
    window_.freeSpaceText.clear();
  }
  changed();
}

std::string MoveChangeDiscController::driveStateString(int64_t selectDriveErr, int32_t selectResultType) {
  DriveStateInput in;
  // Fixed at true because a removed drive is handled by its own observer, which sets the state key
  // directly.
  in.hasDrive = true;
  in.selectDriveErr = selectDriveErr;
  in.selectResultType = selectResultType;
  in.moveFormatType = env_.window ? env_.window->moveFormatType() : QVMC_FORMAT_BDAV_BD;
  in.mediaCode = bridge().getMediaInformation(&in.media);
  in.emptyDiscBytes = emptyDiscBytes();
  in.format = format();
  in.canAppendOne = env_.window && env_.window->canAppendOne();
  // The qualifier is needed: without it the name would find this member and not the free function
  // that applies the rules.
  return tolva::driveStateString(in);
}

void MoveChangeDiscController::reloadDriveState(int64_t selectDriveErr, int32_t selectResultType) {
  window_.driveStateKey = driveStateString(selectDriveErr, selectResultType);
  window_.driveStateText = localizedString(window_.driveStateKey);
  changed();
}

void MoveChangeDiscController::reloadResumeMoveButton() {
  const bool valid = env_.window && env_.window->isValidDisc();
  const bool append = env_.window && env_.window->canAppendOne();
  // All conditions must hold. With a valid disc, result 4 and space free, but no room for one more
  // recording, the button is off until formatting is chosen.
  window_.resumeEnabled = valid && (selectResultType_ == -1 || selectResultType_ == 4) && emptyDiscBytes() != 0 &&
                          (format() || append);
  changed();
}

void MoveChangeDiscController::reloadDiscType() {
  window_.discTypeText = env_.window ? env_.window->discTypeString() : std::string();
  changed();
}

void MoveChangeDiscController::reloadFormatCheckBox() {
  QVMC_MEDIA_INFO media{};
  const QVMC_Err code = bridge().getMediaInformation(&media);
  const FormatCheckBox box = formatCheckBoxState(code, media);
  window_.formatEnabled = box.enabled;
  // A disabled box dictates its value, which is also saved and so read by the next controller; an
  // enabled box leaves the user's choice alone.
  if (!box.enabled) {
    window_.formatOn = box.on;
    defaults().set(kFormatKey, quarn::Value(box.on));
  }
  changed();
}

// updateDisplay() comes last so that the free space follows the format choice
// reloadFormatCheckBox() has settled.
void MoveChangeDiscController::mediumChanged() {
  reloadDriveState(selectDriveErr_, selectResultType_);
  reloadResumeMoveButton();
  reloadDiscType();
  reloadFormatCheckBox();
  updateDisplay();
}

// Blocks resume and eject while the drives are being listed or selected. The key given here stays
// until a reload or a drive event sets another.
void MoveChangeDiscController::waitingStart(const std::string& key) {
  window_.resumeEnabled = false;
  window_.ejectEnabled = false;
  window_.spinning = true;
  window_.driveStateKey = key;
  window_.driveStateText = localizedString(key);
  changed();
}

void MoveChangeDiscController::waitingEnd() {
  // The resume button comes back without the resume rule; the next medium event applies it.
  window_.resumeEnabled = true;
  window_.ejectEnabled = true;
  window_.spinning = false;
  updateDisplay();
}

}  // namespace tolva
