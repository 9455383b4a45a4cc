// stands in for: tv-app/receiver/core/arib_ca_alternative.cpp
// The "CoreArib::CaAlternative" core component until its module is written.
#include "tv-app/receiver/core/core_arib_factory.h"
#include "tv-app/receiver/core/standin_component.h"

CCoreComponentBase* CoreAribCreateCaAlternative(CCoreAribFactory*, CSectionServer*) {
  return CCoreStandinComponent::create(13, "CoreArib::CaAlternative");
}
