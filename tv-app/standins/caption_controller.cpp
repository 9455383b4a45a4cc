// stands in for: tv-app/model/caption_controller.cpp
// CaptionController, one of Control's function controllers: only what the base keeps (the control and
// the current model) until its module lands.
#include "tv-app/model/function_controllers.h"

namespace mirsk {

CaptionController::CaptionController(Control* control) : FunctionController(control) {}

// The caption choices are not kept yet.
void CaptionController::loadSavedSettings() {}

}  // namespace mirsk
