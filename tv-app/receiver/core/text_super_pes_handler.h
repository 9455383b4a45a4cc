// The superimposed-text PES handler ("CoreArib::PesHandler::TextSuper", id 22): lists the
// private PES streams of the PMT (stream_type 0x06) meant for the receiver's prefecture; the
// default is tagged 0x38 or 0x88.
//
// Prefecture filter: code 0 lists every stream and 51 none. Codes 1 to 56 read the 7-byte BS
// prefecture bitmap of the stream's target region descriptor; any other code lies past the
// bitmap and lists the stream without reading it. The code takes effect at the next PMT.
#pragma once

#include "tv-app/receiver/core/core_media_pes_handlers.h"

class CCoreAribFactory;

typedef int32_t ePrefectureCode;

class ICoreTextSuperPesHandler : public ICoreCaptionPesHandler {
 public:
  virtual uint32_t setPrefectureCode(ePrefectureCode code) = 0;
  virtual uint32_t getPrefectureCode(ePrefectureCode* code) = 0;
};

class CTextSuperPesHandler : public CCoreCaptionPesHandler {
 public:
  static const CCoreComponentType s_componentType_;
  static CCoreComponentBase* create(CCoreAribFactory* factory, CSectionServer* server);

  uint32_t init() override;
  void release() override { delete this; }
  bool isRunning() override { return isStarted(); }
  // 0xC0050005 when a decoder is already held; then the caption layer's binding.
  uint32_t setPDLayer(IPDLayer* layer) override;
  uint32_t unsetPDLayer() override;
  bool isDefaultComponent(uint8_t tag) override { return tag == 0x38 || tag == 0x88; }
  IPDPesDecoder* getDecoder() override { return caption_decoder_; }
  bool isTargetPrefecture(const CPmt* pmt, LoopHandle* handle) override;
  uint32_t setPidListToRecorder(uint32_t count, uint16_t* pids) override;

  uint32_t setPrefectureCode(ePrefectureCode code);
  // 0xC0050005 for a null out.
  uint32_t getPrefectureCode(ePrefectureCode* code);

 private:
  explicit CTextSuperPesHandler(CSectionServer* server);
  ~CTextSuperPesHandler() override;

  ePrefectureCode prefecture_ = 0;  // getLock()
};
