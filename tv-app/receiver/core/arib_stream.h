// The stream core component ("CoreArib::Stream", id 0): a thin bridge to the platform layer's
// streamer, which starts and stops the transport-stream flow. It holds the streamer while a
// platform layer is set and takes no lock of its own; the layer above calls it from one thread.
#pragma once

#include <stdint.h>

#include "tv-app/receiver/core/core_component.h"
#include "tv-app/receiver/platform/pd_devices.h"

class CCoreAribFactory;
class CSectionServer;

class ICoreAribStream : public ICoreComponentBase {
 public:
  virtual uint32_t start() = 0;
  virtual uint32_t stop() = 0;
};

class CCoreAribStream : public CCoreComponentBase {
 public:
  static const CCoreComponentType s_componentType_;
  static CCoreComponentBase* create(CCoreAribFactory* factory, CSectionServer* server);

  void release() override { delete this; }
  bool isRunning() override { return running_; }
  // Queries the streamer (none held when the query fails); 0.
  uint32_t setPDLayer(IPDLayer* layer) override;
  uint32_t unsetPDLayer() override;

  // 0xC0030008 without a streamer. start: running only when the streamer started; stop: not
  // running whatever the streamer answers. The streamer's result.
  uint32_t start();
  uint32_t stop();

 private:
  CCoreAribStream(CCoreAribFactory* factory, CSectionServer* server);
  ~CCoreAribStream() override;

  CCoreAribFactory* factory_;
  CSectionServer* server_;
  IPDStreamer* streamer_ = nullptr;
  bool running_ = false;
};
