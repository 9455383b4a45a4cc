// The video PES handler ("CoreArib::PesHandler::AribVideo", id 20): lists the MPEG-1, MPEG-2
// and H.264 streams of the PMT (stream_type 0x01, 0x02, 0x1B); the default is the main video
// of a full-segment service (tag 0x00) or the one-segment video (tag 0x81).
#pragma once

#include "tv-app/receiver/core/core_media_pes_handlers.h"

class CCoreAribFactory;

class CAribVideoPesHandler : public CCoreVideoPesHandler {
 public:
  static const CCoreComponentType s_componentType_;
  static CCoreComponentBase* create(CCoreAribFactory* factory, CSectionServer* server);

  void release() override { delete this; }
  bool isRunning() override { return isStarted(); }
  bool isDefaultComponent(uint8_t tag) override { return tag == 0x00 || tag == 0x81; }
  bool isSupportedMediaType(VantorMediaType type) override;

 private:
  explicit CAribVideoPesHandler(CSectionServer* server);
  ~CAribVideoPesHandler() override = default;
};
