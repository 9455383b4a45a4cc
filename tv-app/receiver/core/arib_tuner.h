// The tuner core component ("CoreArib::Tuner", id 1): a thin bridge to the platform layer's
// tuner. It holds the tuner while a platform layer is set and takes no lock of its own; the
// layer above calls it from one thread.
#pragma once

#include <stdint.h>

#include "tv-app/receiver/core/core_component.h"
#include "tv-app/receiver/platform/pd_tuner.h"
#include "tv-app/receiver/vantor/vantor_program_table.h"

class CCoreAribFactory;
class CSectionServer;
class CVantorChannel;

class ICoreAribTuner : public ICoreComponentBase {
 public:
  // Tunes to the channel record's physical frequency, transport stream id and service id.
  virtual uint32_t setChannel(VantorBroadcastType type, const CVantorChannel* channel, bool flag) = 0;
  // Nothing to do: the flow is started by the stream component. 0.
  virtual uint32_t start(void (*callback)(void*), void* context, uint32_t value) = 0;
  virtual uint32_t stop() = 0;
  virtual uint32_t getSignalIntensity(uint32_t* level) = 0;
  virtual uint32_t getSyncState(bool& locked) = 0;
};

class CCoreAribTuner : public CCoreComponentBase {
 public:
  static const CCoreComponentType s_componentType_;
  static CCoreComponentBase* create(CCoreAribFactory* factory, CSectionServer* server);

  void release() override { delete this; }
  bool isRunning() override { return false; }
  // Queries the tuner (none held when the query fails); 0.
  uint32_t setPDLayer(IPDLayer* layer) override;
  uint32_t unsetPDLayer() override;

  // 0xC0030008 without a tuner; otherwise the tuner's result.
  uint32_t setChannel(VantorBroadcastType type, const CVantorChannel* channel, bool flag);
  uint32_t getSignalIntensity(uint32_t* level);
  uint32_t getSyncState(bool& locked);

 private:
  CCoreAribTuner(CCoreAribFactory* factory, CSectionServer* server);
  ~CCoreAribTuner() override;

  CCoreAribFactory* factory_;
  CSectionServer* server_;
  IPDTuner* tuner_ = nullptr;
};
