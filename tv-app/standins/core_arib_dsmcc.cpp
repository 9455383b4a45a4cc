// stands in for: tv-app/receiver/core/arib_dsmcc.cpp
// The "CoreArib::Dsmcc" core component until its module is written.
#include "tv-app/receiver/core/core_arib_factory.h"
#include "tv-app/receiver/core/standin_component.h"

CCoreComponentBase* CoreAribCreateDsmcc(CCoreAribFactory*, CSectionServer*) {
  return CCoreStandinComponent::create(15, "CoreArib::Dsmcc");
}
