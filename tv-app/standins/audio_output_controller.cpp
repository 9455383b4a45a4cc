// stands in for: tv-app/model/audio_output_controller.cpp
// AudioOutputController, one of Control's function controllers: only what the base keeps (the control and
// the current model) until its module lands.
#include "tv-app/model/function_controllers.h"

namespace mirsk {

AudioOutputController::AudioOutputController(Control* control) : FunctionController(control) {}

}  // namespace mirsk
