// stands in for: tv-app/receiver/core/arib_video_pes_handler.cpp
// The "CoreArib::PesHandler::AribVideo" core component until its module is written.
#include "tv-app/receiver/core/core_arib_factory.h"
#include "tv-app/receiver/core/standin_component.h"

CCoreComponentBase* CoreAribCreateAribVideoPesHandler(CCoreAribFactory*, CSectionServer*) {
  return CCoreStandinComponent::create(20, "CoreArib::PesHandler::AribVideo");
}
