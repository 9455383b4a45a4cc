// stands in for: tv-app/receiver/core/arib_service_data_storage.cpp
// The "CoreArib::ServiceDataStorage" core component until its module is written.
#include "tv-app/receiver/core/core_arib_factory.h"
#include "tv-app/receiver/core/standin_component.h"

CCoreComponentBase* CoreAribCreateServiceDataStorage(CCoreAribFactory*, CSectionServer*) {
  return CCoreStandinComponent::create(4, "CoreArib::ServiceDataStorage");
}
