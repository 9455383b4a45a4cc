// stands in for: disc-writer/app/move/move_progress_controller.cpp
// The move job and its change-disc window: no move runs; a start says the move failed.
#include "disc-writer/app/move/move_change_disc_controller.h"
#include "disc-writer/app/move/move_errors.h"
#include "disc-writer/app/move/move_progress_controller.h"
#include "disc-writer/app/ui/alerts.h"

namespace tolva {

struct MoveProgressController::Impl {};

MoveProgressController::MoveProgressController(MoveWindowController&, QvMoveCoreManager&) {}
MoveProgressController::~MoveProgressController() = default;

void MoveProgressController::startMoveWithMoveContents(const std::vector<std::shared_ptr<TSRecordedFile>>&,
                                                       const quarn::Dictionary&) {
  ErrorAlert(kErrMoveFailed, kErrMoveFailedStartFailInfo);
}

bool MoveProgressController::isMoving() const { return false; }
bool MoveProgressController::isShowingMoveProgressWindow() const { return false; }
void MoveProgressController::deviceDisconnectedMain(const quarn::Dictionary*) {}

struct MoveChangeDiscController::Impl {};

MoveChangeDiscController::MoveChangeDiscController(MoveWindowController&, QvMoveCoreManager&) {}
MoveChangeDiscController::~MoveChangeDiscController() = default;
bool MoveChangeDiscController::isShowingMoveChangeDiscWindow() const { return false; }
void MoveChangeDiscController::deviceDisconnectedMain(const quarn::Dictionary*) {}

}  // namespace tolva
