// The move job: writes the move window's list of recordings onto the disc in the selected
// drive (and onto further discs when one is full). The move window hands it the list in its
// order and the move settings ("MOVE_FORMAT_TYPE", "DISC_TITLE", "VIDEO_BIT_RATE",
// "VIDEO_QUALITY", "FORMAT", "DRIVE_NAME"). Main thread.
#pragma once

#include <memory>
#include <vector>

#include "platform/foundation/value.h"

namespace tolva {

class MoveWindowController;
class QvMoveCoreManager;
class TSRecordedFile;

class MoveProgressController {
 public:
  // The job of `window` over `bridge`; both outlive it.
  MoveProgressController(MoveWindowController& window, QvMoveCoreManager& bridge);
  ~MoveProgressController();
  MoveProgressController(const MoveProgressController&) = delete;
  MoveProgressController& operator=(const MoveProgressController&) = delete;

  // Runs a whole move and returns when it has ended.
  void startMoveWithMoveContents(const std::vector<std::shared_ptr<TSRecordedFile>>& contents,
                                 const quarn::Dictionary& info);
  bool isMoving() const;
  bool isShowingMoveProgressWindow() const;
  // A disconnected drive ends the running move; `info` ("Message", "Info": keys of the
  // "Errors" table) names the alert, null none.
  void deviceDisconnectedMain(const quarn::Dictionary* info);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace tolva
