// stands in for: tv-app/receiver/core/arib_record.cpp
// The "CoreArib::Record" core component until its module is written.
#include "tv-app/receiver/core/core_arib_factory.h"
#include "tv-app/receiver/core/standin_component.h"

CCoreComponentBase* CoreAribCreateRecord(CCoreAribFactory*, CSectionServer*) {
  return CCoreStandinComponent::create(9, "CoreArib::Record");
}
