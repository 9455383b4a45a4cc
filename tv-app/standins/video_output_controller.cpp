// stands in for: tv-app/model/video_output_controller.cpp
// VideoOutputController, one of Control's function controllers: only what the base keeps (the control and
// the current model) until its module lands.
#include "tv-app/model/function_controllers.h"

namespace mirsk {

VideoOutputController::VideoOutputController(Control* control) : FunctionController(control) {}

}  // namespace mirsk
