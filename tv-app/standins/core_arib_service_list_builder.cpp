// stands in for: tv-app/receiver/core/arib_service_list_builder.cpp
// The "CoreArib::ServiceListBuilder" core component until its module is written.
#include "tv-app/receiver/core/core_arib_factory.h"
#include "tv-app/receiver/core/standin_component.h"

CCoreComponentBase* CoreAribCreateServiceListBuilder(CCoreAribFactory*, CSectionServer*) {
  return CCoreStandinComponent::create(12, "CoreArib::ServiceListBuilder");
}
