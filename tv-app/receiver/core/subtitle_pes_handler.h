// The caption PES handler ("CoreArib::PesHandler::Subtitle", id 21): lists the private PES
// streams of the PMT (stream_type 0x06) as caption components, chooses the one tagged 0x30 or
// 0x87 by default, points the platform caption decoder at the current one and hands the
// caption PIDs to the recorder. Languages, display and language choice are the caption
// layer's (CCoreCaptionPesHandler).
#pragma once

#include "tv-app/receiver/core/core_media_pes_handlers.h"

class CCoreAribFactory;

class CSubtitlePesHandler : public CCoreCaptionPesHandler {
 public:
  static const CCoreComponentType s_componentType_;
  // Null when memory is short.
  static CCoreComponentBase* create(CCoreAribFactory* factory, CSectionServer* server);

  void release() override { delete this; }
  bool isRunning() override { return isStarted(); }
  // 0xC0050005 when a decoder is already held; else the layer's caption decoder (none when
  // the query fails), then the caption layer's binding.
  uint32_t setPDLayer(IPDLayer* layer) override;
  // Releases the decoder, then the caption layer's unbinding.
  uint32_t unsetPDLayer() override;
  bool isDefaultComponent(uint8_t tag) override { return tag == 0x30 || tag == 0x87; }
  IPDPesDecoder* getDecoder() override { return caption_decoder_; }
  uint32_t setPidListToRecorder(uint32_t count, uint16_t* pids) override;

 private:
  explicit CSubtitlePesHandler(CSectionServer* server);
  ~CSubtitlePesHandler() override;
};
