// stands in for: tv-app/model/screen_error_controller.cpp
// ScreenErrorController, one of Control's function controllers: only what the base keeps (the control and
// the current model) until its module lands.
#include "tv-app/model/function_controllers.h"

namespace mirsk {

ScreenErrorController::ScreenErrorController(Control* control) : FunctionController(control) {}

}  // namespace mirsk
