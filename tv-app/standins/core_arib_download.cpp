// stands in for: tv-app/receiver/core/arib_download.cpp
// The "CoreArib::Download" core component until its module is written.
#include "tv-app/receiver/core/core_arib_factory.h"
#include "tv-app/receiver/core/standin_component.h"

CCoreComponentBase* CoreAribCreateDownload(CCoreAribFactory*, CSectionServer*) {
  return CCoreStandinComponent::create(16, "CoreArib::Download");
}
