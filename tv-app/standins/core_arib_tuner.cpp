// stands in for: tv-app/receiver/core/arib_tuner.cpp
// The "CoreArib::Tuner" core component until its module is written.
#include "tv-app/receiver/core/core_arib_factory.h"
#include "tv-app/receiver/core/standin_component.h"

CCoreComponentBase* CoreAribCreateTuner(CCoreAribFactory*, CSectionServer*) {
  return CCoreStandinComponent::create(1, "CoreArib::Tuner");
}
