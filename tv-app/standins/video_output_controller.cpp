// stands in for: tv-app/model/video_output_controller.cpp
// VideoOutputController, one of Control's function controllers: only what the base keeps (the control and
// the current model) until its module lands.
#include "tv-app/model/function_controllers.h"

namespace mirsk {

VideoOutputController::VideoOutputController(Control* control) : FunctionController(control) {}

// The value is kept; no surface reaches the engine yet.
uint32_t VideoOutputController::setVideoOutputPosition(int32_t position, bool isOneseg) {
  (isOneseg ? oneseg_ : fullseg_).store(position);
  return 0;
}

int32_t VideoOutputController::videoOutputPosition(bool isOneseg) const {
  return (isOneseg ? oneseg_ : fullseg_).load();
}

}  // namespace mirsk
