// stands in for: tv-app/receiver/core/arib_board.cpp
// The "CoreArib::Board" core component until its module is written.
#include "tv-app/receiver/core/core_arib_factory.h"
#include "tv-app/receiver/core/standin_component.h"

CCoreComponentBase* CoreAribCreateBoard(CCoreAribFactory*, CSectionServer*) {
  return CCoreStandinComponent::create(17, "CoreArib::Board");
}
