// stands in for: tv-app/model/device_search_controller.cpp
// DeviceSearchController, one of Control's function controllers: only what the base keeps (the control and
// the current model) until its module lands.
#include "tv-app/model/function_controllers.h"

namespace mirsk {

DeviceSearchController::DeviceSearchController(Control* control) : FunctionController(control) {}

}  // namespace mirsk
