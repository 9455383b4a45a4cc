// The AAC audio PES handler ("CoreArib::PesHandler::AacAudio", id 19): lists the AAC streams
// of the PMT (stream_type 0x0F ADTS and 0x11 LATM); the default is a stream tagged 0x10,
// 0x83, 0x85 or 0x90.
#pragma once

#include "tv-app/receiver/core/core_media_pes_handlers.h"

class CCoreAribFactory;

class CAacAudioPesHandler : public CCoreAudioPesHandler {
 public:
  static const CCoreComponentType s_componentType_;
  static CCoreComponentBase* create(CCoreAribFactory* factory, CSectionServer* server);

  void release() override { delete this; }
  bool isRunning() override { return isStarted(); }
  bool isDefaultComponent(uint8_t tag) override;
  bool isSupportedMediaType(VantorMediaType type) override;

 private:
  explicit CAacAudioPesHandler(CSectionServer* server);
  ~CAacAudioPesHandler() override = default;
};
