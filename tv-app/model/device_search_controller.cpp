#include "tv-app/model/function_controllers.h"

#include "tv-app/model/control.h"
#include "tv-app/model/control_model.h"

namespace mirsk {

DeviceSearchController::DeviceSearchController(Control* control) : FunctionController(control) {}

void DeviceSearchController::selectTuner(const TunerDevice& device) {
  // Through Control, which logs the choice, when the controller belongs to one.
  if (Control* c = control()) {
    c->selectDevice(device);
  } else if (const ModelRef model = controlModel()) {
    model->selectDevice(device);
  }
}

}  // namespace mirsk
