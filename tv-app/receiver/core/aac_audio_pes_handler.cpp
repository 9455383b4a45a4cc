/*
 * Builds the AAC audio component and supplies the two tests that make the shared audio PES handler
 * an AAC one: which media types it accepts and which tags count as default. The other behaviour
 * comes from CCoreAudioPesHandler, and callers reach it through an interface object that forwards
 * to the component.
 */
#include "tv-app/receiver/core/aac_audio_pes_handler.h"

#include <new>

#include "tv-app/receiver/core/core_arib_factory.h"

namespace {

class CAacAudioPesHandlerInterface : public CCorePesHandlerInterfaceOf<ICoreAudioPesHandler, CAacAudioPesHandler> {
 public:
  using CCorePesHandlerInterfaceOf::CCorePesHandlerInterfaceOf;
  uint32_t getAudioChannelInfo(VantorAudioChannelInfo* info) override { return component_->getAudioChannelInfo(info); }
  uint32_t setNeedsDisplay(bool on) override { return component_->setNeedsDisplay(on); }
  uint32_t setDualMono(VantorDualMonoMode mode) override { return component_->setDualMono(mode); }
};

// The downcast holds because the constructor below is what hands this function to the base, so c
// is a CAacAudioPesHandler.
ICoreComponentBase* createInterface(CCoreComponentBase* c) {
  return new (std::nothrow) CAacAudioPesHandlerInterface(static_cast<CAacAudioPesHandler*>(c));
}

uint32_t destroyInterface(ICoreComponentBase* i) {
  delete i;
  return 0;
}

}  // namespace

const CCoreComponentType CAacAudioPesHandler::s_componentType_(0, 19, "CoreArib::PesHandler::AacAudio");

CCoreComponentBase* CoreAribCreateAacAudioPesHandler(CCoreAribFactory* factory, CSectionServer* server) {
  return CAacAudioPesHandler::create(factory, server);
}

CCoreComponentBase* CAacAudioPesHandler::create(CCoreAribFactory*, CSectionServer* server) {
  return new (std::nothrow) CAacAudioPesHandler(server);
}

CAacAudioPesHandler::CAacAudioPesHandler(CSectionServer* server)
    : CCoreAudioPesHandler(s_componentType_, createInterface, destroyInterface, kMediaTypeNone, server) {}

// Takes a tag, not a stream type: 0x11 is an accepted type below, yet as a tag it gives false
// here.
bool CAacAudioPesHandler::isDefaultComponent(uint8_t tag) {
  return tag == 0x10 || tag == 0x83 || tag == 0x85 || tag == 0x90;
}

bool CAacAudioPesHandler::isSupportedMediaType(VantorMediaType type) {
  return type == static_cast<VantorMediaType>(0x0F) || type == static_cast<VantorMediaType>(0x11);
}
