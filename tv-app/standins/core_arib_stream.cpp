// stands in for: tv-app/receiver/core/arib_stream.cpp
// The "CoreArib::Stream" core component until its module is written.
#include "tv-app/receiver/core/core_arib_factory.h"
#include "tv-app/receiver/core/standin_component.h"

CCoreComponentBase* CoreAribCreateStream(CCoreAribFactory*, CSectionServer*) {
  return CCoreStandinComponent::create(0, "CoreArib::Stream");
}
