// stands in for: tv-app/model/channel_scan_controller.cpp
// ChannelScanController, one of Control's function controllers: only what the base keeps (the control and
// the current model) until its module lands.
#include "tv-app/model/function_controllers.h"

namespace mirsk {

ChannelScanController::ChannelScanController(Control* control) : FunctionController(control) {}

}  // namespace mirsk
