// The change-disc window of a move that needs another disc. The move window asks whether it
// shows and forwards a disconnected drive to it. Main thread.
#pragma once

#include <memory>

#include "platform/foundation/value.h"

namespace tolva {

class MoveWindowController;
class QvMoveCoreManager;

class MoveChangeDiscController {
 public:
  MoveChangeDiscController(MoveWindowController& window, QvMoveCoreManager& bridge);
  ~MoveChangeDiscController();
  MoveChangeDiscController(const MoveChangeDiscController&) = delete;
  MoveChangeDiscController& operator=(const MoveChangeDiscController&) = delete;

  bool isShowingMoveChangeDiscWindow() const;
  // While the window shows, ends its modal run.
  void deviceDisconnectedMain(const quarn::Dictionary* info);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace tolva
