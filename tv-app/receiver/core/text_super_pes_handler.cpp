/*
 * Picks the superimposed-text streams that suit the receiver's prefecture, and connects the
 * caption handling to its decoder and recorder. Callers hold an interface object that forwards to
 * the component; the component's constructor hands the functions that make and destroy that object
 * to the base class. The decoder comes from the presentation layer in setPDLayer and is held until
 * unsetPDLayer or destruction releases it. The stored prefecture code steers isTargetPrefecture.
 */
#include "tv-app/receiver/core/text_super_pes_handler.h"

#include <new>

#include "tv-app/receiver/core/core_arib_factory.h"
#include "tv-app/receiver/sections/descriptors.h"

namespace {

class CTextSuperPesHandlerInterface
    : public CCorePesHandlerInterfaceOf<ICoreTextSuperPesHandler, CTextSuperPesHandler> {
 public:
  using CCorePesHandlerInterfaceOf::CCorePesHandlerInterfaceOf;
  uint32_t getLanguageInfo(VantorCaptionLanguage* languages, uint8_t* count) override {
    return component_->getLanguageInfo(languages, count);
  }
  uint32_t setNeedsDisplay(bool on) override { return component_->setNeedsDisplay(on); }
  uint32_t setCurrentLanguageByIndex(uint8_t index) override { return component_->setCurrentLanguageByIndex(index); }
  uint32_t setPrefectureCode(ePrefectureCode code) override { return component_->setPrefectureCode(code); }
  uint32_t getPrefectureCode(ePrefectureCode* code) override { return component_->getPrefectureCode(code); }
};

// The cast is unchecked; it holds because this function is registered only by the
// CTextSuperPesHandler constructor. Returns null when memory runs out.
ICoreComponentBase* createInterface(CCoreComponentBase* c) {
  return new (std::nothrow) CTextSuperPesHandlerInterface(static_cast<CTextSuperPesHandler*>(c));
}

uint32_t destroyInterface(ICoreComponentBase* i) {
  delete i;
  return 0;
}

constexpr ePrefectureCode kPrefectureNone = 51;  // no superimposed text is meant for it
constexpr ePrefectureCode kPrefectureLast = 56;  // the bitmap holds 56 prefectures

}  // namespace

const CCoreComponentType CTextSuperPesHandler::s_componentType_(0, 22, "CoreArib::PesHandler::TextSuper");

CCoreComponentBase* CoreAribCreateTextSuperPesHandler(CCoreAribFactory* factory, CSectionServer* server) {
  return CTextSuperPesHandler::create(factory, server);
}

CCoreComponentBase* CTextSuperPesHandler::create(CCoreAribFactory*, CSectionServer* server) {
  return new (std::nothrow) CTextSuperPesHandler(server);
}

CTextSuperPesHandler::CTextSuperPesHandler(CSectionServer* server)
    : CCoreCaptionPesHandler(s_componentType_, createInterface, destroyInterface,
                             static_cast<VantorMediaType>(0x06), server) {}

// Covers a handler destroyed while still bound; unsetPDLayer leaves null here, so the decoder is
// not released twice.
CTextSuperPesHandler::~CTextSuperPesHandler() {
  if (caption_decoder_ != nullptr) caption_decoder_->release();
}

// Every init goes back to code 0, which lists all streams, so a prefecture must be set after init
// to last.
uint32_t CTextSuperPesHandler::init() {
  prefecture_ = 0;
  return CCoreCaptionPesHandler::init();
}

uint32_t CTextSuperPesHandler::setPDLayer(IPDLayer* layer) {
  if (layer == nullptr) return kCoreEmptyArgument;
  // Refused before the query, so a held decoder is never overwritten without its release.
  if (caption_decoder_ != nullptr) return kPesMissing;
  IPDTextSuperDecoder* decoder = nullptr;
  // A failed query leaves the decoder null, yet the layer is still bound and the base class gives
  // the result.
  if (!core_failed(layer->queryIPDTextSuperDecoder(&decoder))) caption_decoder_ = decoder;
  return CCoreCaptionPesHandler::setPDLayer(layer);
}

uint32_t CTextSuperPesHandler::unsetPDLayer() {
  {
    // The lock covers only the release and the reset; it is dropped before the base class unbinds.
    CLLocker guard(getLock());
    if (caption_decoder_ != nullptr) caption_decoder_->release();
    caption_decoder_ = nullptr;
  }
  return CCoreCaptionPesHandler::unsetPDLayer();
}

bool CTextSuperPesHandler::isTargetPrefecture(const CPmt* pmt, LoopHandle* handle) {
  const ePrefectureCode code = prefecture_;
  if (code == 0) return true;
  // 51 lies inside the bitmap's range of 1 to 56, so it has to be caught before the lookup.
  if (code == kPrefectureNone) return false;
  if (code < 1 || code > kPrefectureLast) return true;
  CTargetRegionDescriptor descriptor;
  // From here on, whatever keeps the bitmap from being read lists the stream rather than hiding
  // it.
  if (pmt == nullptr || handle == nullptr || core_failed(pmt->getDescriptor(*handle, &descriptor))) return true;
  if (descriptor.getRegionSpecType() != 1) return true;
  uint32_t size = 0;
  const uint8_t* bitmap = descriptor.getBsPrefectureSpec(&size);
  // Code 56 reads byte 6, so exactly 7 bytes are required before indexing.
  if (bitmap == nullptr || size != 7) return true;
  const uint32_t bit = static_cast<uint32_t>(code - 1);
  // The highest bit comes first: code 13 gives bit 12, so byte 1 and mask 0x80 >> 4 = 0x08.
  return (bitmap[bit / 8] & (0x80u >> (bit % 8))) != 0;
}

uint32_t CTextSuperPesHandler::setPidListToRecorder(uint32_t count, uint16_t* pids) {
  return recorder_ != nullptr ? recorder_->setTextSuperPid(count, pids) : 0;
}

// Takes any value unchecked; isTargetPrefecture sorts out the ranges.
uint32_t CTextSuperPesHandler::setPrefectureCode(ePrefectureCode code) {
  CLLocker guard(getLock());
  prefecture_ = code;
  return 0;
}

uint32_t CTextSuperPesHandler::getPrefectureCode(ePrefectureCode* code) {
  if (code == nullptr) return kPesMissing;
  CLLocker guard(getLock());
  *code = prefecture_;
  return 0;
}
