/*
 * Binds the caption layer to stream_type 0x06 and to the platform's subtitle decoder and recorder
 * list. Calls from outside go through the interface object to the handler, which adds its own
 * decoder step and then lets the caption layer do the rest. A decoder is held from a successful
 * query in setPDLayer until unsetPDLayer or destruction.
 */
#include "tv-app/receiver/core/subtitle_pes_handler.h"

#include <new>

#include "tv-app/receiver/core/core_arib_factory.h"

namespace {

class CSubtitlePesHandlerInterface : public CCorePesHandlerInterfaceOf<ICoreCaptionPesHandler, CSubtitlePesHandler> {
 public:
  using CCorePesHandlerInterfaceOf::CCorePesHandlerInterfaceOf;
  uint32_t getLanguageInfo(VantorCaptionLanguage* languages, uint8_t* count) override {
    return component_->getLanguageInfo(languages, count);
  }
  uint32_t setNeedsDisplay(bool on) override { return component_->setNeedsDisplay(on); }
  uint32_t setCurrentLanguageByIndex(uint8_t index) override { return component_->setCurrentLanguageByIndex(index); }
};

ICoreComponentBase* createInterface(CCoreComponentBase* c) {
  return new (std::nothrow) CSubtitlePesHandlerInterface(static_cast<CSubtitlePesHandler*>(c));
}

uint32_t destroyInterface(ICoreComponentBase* i) {
  delete i;
  return 0;
}

}  // namespace

const CCoreComponentType CSubtitlePesHandler::s_componentType_(0, 21, "CoreArib::PesHandler::Subtitle");

CCoreComponentBase* CoreAribCreateSubtitlePesHandler(CCoreAribFactory* factory, CSectionServer* server) {
  return CSubtitlePesHandler::create(factory, server);
}

CCoreComponentBase* CSubtitlePesHandler::create(CCoreAribFactory*, CSectionServer* server) {
  return new (std::nothrow) CSubtitlePesHandler(server);
}

CSubtitlePesHandler::CSubtitlePesHandler(CSectionServer* server)
    : CCoreCaptionPesHandler(s_componentType_, createInterface, destroyInterface, static_cast<VantorMediaType>(0x06),
                             server) {}

CSubtitlePesHandler::~CSubtitlePesHandler() {
  if (caption_decoder_ != nullptr) caption_decoder_->release();
}

uint32_t CSubtitlePesHandler::setPDLayer(IPDLayer* layer) {
  if (layer == nullptr) return kCoreEmptyArgument;
  if (caption_decoder_ != nullptr) return kPesMissing;
  IPDSubtitleDecoder* decoder = nullptr;
  // A failed query does not fail the call: the pointer stays null, getDecoder then returns null,
  // and the result is whatever the caption layer's binding answers.
  if (!core_failed(layer->queryIPDSubtitleDecoder(&decoder))) caption_decoder_ = decoder;
  return CCoreCaptionPesHandler::setPDLayer(layer);
}

uint32_t CSubtitlePesHandler::unsetPDLayer() {
  {
    // The lock covers both release and clearing, so no other holder of it sees a released pointer.
    // The block ends before the caption layer's unbinding, which is therefore entered without this
    // guard.
    CLLocker guard(getLock());
    if (caption_decoder_ != nullptr) caption_decoder_->release();
    caption_decoder_ = nullptr;
  }
  return CCoreCaptionPesHandler::unsetPDLayer();
}

uint32_t CSubtitlePesHandler::setPidListToRecorder(uint32_t count, uint16_t* pids) {
  // Having no recorder counts as success.
  return recorder_ != nullptr ? recorder_->setSubtitlePid(count, pids) : 0;
}
