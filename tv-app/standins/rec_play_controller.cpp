// stands in for: tv-app/model/rec_play_controller.cpp
// RecPlayController, one of Control's function controllers: only what the base keeps (the control and
// the current model) until its module lands.
#include "tv-app/model/function_controllers.h"

namespace mirsk {

RecPlayController::RecPlayController(Control* control) : FunctionController(control) {}

}  // namespace mirsk
