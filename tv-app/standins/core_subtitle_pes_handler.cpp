// stands in for: tv-app/receiver/core/subtitle_pes_handler.cpp
// The "CoreArib::PesHandler::Subtitle" core component until its module is written.
#include "tv-app/receiver/core/core_arib_factory.h"
#include "tv-app/receiver/core/standin_component.h"

CCoreComponentBase* CoreAribCreateSubtitlePesHandler(CCoreAribFactory*, CSectionServer*) {
  return CCoreStandinComponent::create(21, "CoreArib::PesHandler::Subtitle");
}
