// stands in for: tv-app/receiver/core/arib_service_scanner.cpp
// The "CoreArib::ServiceScanner" core component until its module is written.
#include "tv-app/receiver/core/core_arib_factory.h"
#include "tv-app/receiver/core/standin_component.h"

CCoreComponentBase* CoreAribCreateServiceScanner(CCoreAribFactory*, CSectionServer*) {
  return CCoreStandinComponent::create(3, "CoreArib::ServiceScanner");
}
