// stands in for: tv-app/model/relay_station_search_controller.cpp
// RelayStatioinSearchController, one of Control's function controllers: only what the base keeps (the control and
// the current model) until its module lands.
#include "tv-app/model/function_controllers.h"

namespace mirsk {

RelayStatioinSearchController::RelayStatioinSearchController(Control* control) : FunctionController(control) {}

}  // namespace mirsk
