// stands in for: tv-app/receiver/core/arib_eit_schedule_collector.cpp
// The "CoreArib::EitScheduleCollector" core component until its module is written.
#include "tv-app/receiver/core/core_arib_factory.h"
#include "tv-app/receiver/core/standin_component.h"

CCoreComponentBase* CoreAribCreateEitScheduleCollector(CCoreAribFactory*, CSectionServer*) {
  return CCoreStandinComponent::create(14, "CoreArib::EitScheduleCollector");
}
