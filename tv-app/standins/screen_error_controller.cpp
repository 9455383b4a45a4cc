// stands in for: tv-app/model/screen_error_controller.cpp
// ScreenErrorController, one of Control's function controllers: the current error as it was
// last set (the engine's errors reach it with its module).
#include "tv-app/model/function_controllers.h"

namespace mirsk {

ScreenErrorController::ScreenErrorController(Control* control) : FunctionController(control) {}

std::optional<ScreenError> ScreenErrorController::currentError() const {
  std::lock_guard<std::mutex> g(errorLock_);
  return currentError_;
}

void ScreenErrorController::setCurrentError(std::optional<ScreenError> error) {
  std::lock_guard<std::mutex> g(errorLock_);
  currentError_ = std::move(error);
}

// No error list is kept here, so none is a no-contract error.
bool ScreenErrorController::isNoContract() const { return false; }

// Without a list the pushed error of the full segment becomes the one shown.
void ScreenErrorController::pushErrorWithMainCode(uint32_t mainCode, bool isFromOneseg) {
  if (!isFromOneseg) setCurrentError(ScreenError(mainCode));
}

}  // namespace mirsk
