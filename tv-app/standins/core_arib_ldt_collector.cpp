// stands in for: tv-app/receiver/core/arib_ldt_collector.cpp
// The "CoreArib::LdtCollector" core component until its module is written.
#include "tv-app/receiver/core/core_arib_factory.h"
#include "tv-app/receiver/core/standin_component.h"

CCoreComponentBase* CoreAribCreateLdtCollector(CCoreAribFactory*, CSectionServer*) {
  return CCoreStandinComponent::create(18, "CoreArib::LdtCollector");
}
