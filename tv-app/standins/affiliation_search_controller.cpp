// stands in for: tv-app/model/affiliation_search_controller.cpp
// AffiliationSearchController, one of Control's function controllers: only what the base keeps (the control and
// the current model) until its module lands.
#include "tv-app/model/function_controllers.h"

namespace mirsk {

AffiliationSearchController::AffiliationSearchController(Control* control) : FunctionController(control) {}

// No affiliation search runs yet.
bool AffiliationSearchController::isScanning() const { return false; }

}  // namespace mirsk
