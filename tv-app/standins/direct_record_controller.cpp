// stands in for: tv-app/model/direct_record_controller.cpp
// DirectRecordController, one of Control's function controllers: only what the base keeps (the control and
// the current model) until its module lands.
#include "tv-app/model/function_controllers.h"

namespace mirsk {

DirectRecordController::DirectRecordController(Control* control) : FunctionController(control) {}

}  // namespace mirsk
