// stands in for: tv-app/receiver/core/text_super_pes_handler.cpp
// The "CoreArib::PesHandler::TextSuper" core component until its module is written.
#include "tv-app/receiver/core/core_arib_factory.h"
#include "tv-app/receiver/core/standin_component.h"

CCoreComponentBase* CoreAribCreateTextSuperPesHandler(CCoreAribFactory*, CSectionServer*) {
  return CCoreStandinComponent::create(22, "CoreArib::PesHandler::TextSuper");
}
