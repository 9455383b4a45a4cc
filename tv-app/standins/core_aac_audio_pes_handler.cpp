// stands in for: tv-app/receiver/core/aac_audio_pes_handler.cpp
// The "CoreArib::PesHandler::AacAudio" core component until its module is written.
#include "tv-app/receiver/core/core_arib_factory.h"
#include "tv-app/receiver/core/standin_component.h"

CCoreComponentBase* CoreAribCreateAacAudioPesHandler(CCoreAribFactory*, CSectionServer*) {
  return CCoreStandinComponent::create(19, "CoreArib::PesHandler::AacAudio");
}
