// The change-disc window: when a move has filled a disc and recordings remain, it shows how many
// discs are finished, the drive, the state of the disc now in the drive, its type and free
// space and a format check box, and runs modally until the user resumes on a new disc, cancels,
// or the drive goes away. Between moves it keeps following the medium events, so it opens with
// the latest state.
//
// Toolkit-free: the window is the state below, which a view shows and whose buttons it
// forwards to resumeMove(), cancel(), loadEjectDisc() and format(on); the modal run pumps the
// main run loop (or the view's toolkit) every 0.1 s on the disc writer's clock.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "disc-writer/app/move/move_progress_controller.h"

namespace quarn {
class NotificationCenter;
class UserDefaults;
}  // namespace quarn

namespace tolva {

struct ChangeDiscWindowState {
  bool visible = false;
  std::string finishedText;
  std::string driveText;
  std::string driveStateKey;  // the localisation key behind driveStateText
  std::string driveStateText;
  std::string discTypeText;
  std::string freeSpaceText = "0.00 GB";
  bool formatOn = false;
  bool formatEnabled = true;
  bool resumeEnabled = false;
  bool ejectEnabled = true;
  bool spinning = false;
};

class ChangeDiscView {
 public:
  virtual ~ChangeDiscView() = default;
  virtual void changeDiscWindowChanged(const ChangeDiscWindowState& state) = 0;
  // One pass of the modal run: delivers what is due on the main thread (the toolkit's events).
  virtual void pumpModal() = 0;
};

class MoveChangeDiscController : public ChangeDiscPrompt {
 public:
  struct Environment {
    QvMoveCoreManager* bridge = nullptr;          // null: the process's bridge
    MoveWindowFigures* window = nullptr;          // the move window's figures
    MoveProgressController* progress = nullptr;   // the move job it resumes
    quarn::NotificationCenter* center = nullptr;  // null: the default centre
    quarn::UserDefaults* defaults = nullptr;      // null: the disc writer's domain ("FORMAT")
    ChangeDiscView* view = nullptr;               // null: the main run loop is pumped
    // The disc writer's event log: while the window shows, each change of its drive state,
    // resume button or format check box.
    std::function<void(const quarn::Dictionary&)> eventLog;
  };

  explicit MoveChangeDiscController(Environment env);
  ~MoveChangeDiscController() override;
  MoveChangeDiscController(const MoveChangeDiscController&) = delete;
  MoveChangeDiscController& operator=(const MoveChangeDiscController&) = delete;

  // The progress controller, when it is made after this window.
  void setMoveProgressController(MoveProgressController* progress) { env_.progress = progress; }

  // Main thread: runs the window modally. 1001 cancelled, 1002 the drive was removed, 1003
  // resumed (after resumeMoveWithInfo of the progress controller), 1004 the device was
  // disconnected.
  int changeDisc(const std::optional<std::string>& driveName, int movedDiscCount) override;
  bool isShowingMoveChangeDiscWindow() const { return window_.visible; }
  const ChangeDiscWindowState& windowState() const { return window_; }

  // Buttons and check box.
  void resumeMove();
  void cancel();
  void loadEjectDisc();
  void format(bool on);
  // Forwarded by the move window: aborts the window while it shows.
  void deviceDisconnectedMain();

  bool format() const { return window_.formatOn; }
  uint64_t emptyDiscBytes();
  void updateDisplay();
  void reloadDriveState(int64_t selectDriveErr, int32_t selectResultType);
  std::string driveStateString(int64_t selectDriveErr, int32_t selectResultType);
  void reloadResumeMoveButton();
  void reloadDiscType();
  void reloadFormatCheckBox();

 private:
  void mediumChanged();
  void waitingStart(const std::string& key);
  void waitingEnd();
  void changed();
  void stop(int code) { modalCode_ = code; }
  QvMoveCoreManager& bridge();
  quarn::NotificationCenter& center();
  quarn::UserDefaults& defaults();

  Environment env_;
  ChangeDiscWindowState window_;
  std::vector<uint64_t> observers_;
  int64_t selectDriveErr_ = 0;
  int32_t selectResultType_ = 0;
  std::atomic<int> modalCode_{0};
  std::optional<quarn::Dictionary> logged_;  // the last state entry written while showing
};

}  // namespace tolva
