// stands in for: tv-app/model/network_setting_controller.cpp
// NetworkSettingController, one of Control's function controllers: only what the base keeps (the control and
// the current model) until its module lands.
#include "tv-app/model/function_controllers.h"

namespace mirsk {

NetworkSettingController::NetworkSettingController(Control* control) : FunctionController(control) {}

}  // namespace mirsk
