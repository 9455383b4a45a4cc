/*
 * Constructs the affiliation search controller by passing its Control to FunctionController.
 */
#include "tv-app/model/function_controllers.h"

namespace mirsk {

AffiliationSearchController::AffiliationSearchController(Control* control) : FunctionController(control) {}

}  // namespace mirsk
