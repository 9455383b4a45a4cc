// stands in for: tv-app/ui/settings/agreement_view_controller.cpp
// The usage-agreement check: YES while "Persistent+DidShowAgreementKey" is not YES.
#include "platform/defaults/user_defaults.h"
#include "tv-app/shell/neighbours.h"

namespace mirsk {

bool AgreementViewControllerNeedsShowAgreement() {
  return !quarn::UserDefaults::standard().boolean("Persistent+DidShowAgreementKey");
}

}  // namespace mirsk
